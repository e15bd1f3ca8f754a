"""Shapes of the eye and lip templates: eye shadow and glitter, liner and lash strokes, a lip shape and a
colour lip tattoo.

Every template is drawn for the left eye (the eye on the picture's left: outer corner on the left) from
a few analytic curves through its key points; nothing is traced or copied. Stroke templates are white
(255) with dark strokes, shadow and glitter templates are 0 where nothing goes and up to 255 where the
colour is full. Strokes are drawn with 4 x 4 samples per pixel.
"""
import math
import random

from shapes import clamp01, lagrange3


def smoothstep(e0, e1, x):
    t = clamp01((x - e0) / (e1 - e0))
    return t * t * (3 - 2 * t)


def to_bytes(values):
    return bytearray(int(round(255 * clamp01(v))) for v in values)


def stroke_bytes(dark):
    """White template with the given darkness (0..1) per pixel."""
    return bytearray(255 - int(round(255 * clamp01(v))) for v in dark)


# ---- Eye shadow and glitter: two key points, the template's corners (outer, inner) ----

SHADOW_W, SHADOW_H = 256, 176
SHADOW_KEYS = [(48, 108), (208, 108)]
_SA, _SB = SHADOW_KEYS
_S_UPPER = (128, 63)   # upper-lid middle in the standard eye's proportions
_S_LOWER = (128, 133)  # lower-lid middle


def _outerness(x, a, b):
    """0 at the inner corner b, 1 at the outer corner a (and beyond it)."""
    return clamp01((b[0] - x) / float(b[0] - a[0]))


def _shadow_parts(x, y):
    """The parts of an eye shadow at template pixel centre (x, y): lid wash, crease, outer wing, lower
    smudge and inner highlight, each 0..1."""
    xc = min(max(x, _SA[0]), _SB[0])
    upper = lagrange3(_SA, _S_UPPER, _SB, xc)
    out = _outerness(x, _SA, _SB)
    d = upper - y  # height above the upper lid
    inner_fade = 1.0 - smoothstep(_SB[0] - 26, _SB[0] + 6, x)
    outer_fade = smoothstep(_SA[0] - 12, _SA[0] + 2, x)
    top = 38 + 22 * out  # the wash reaches higher toward the outer corner
    lid = smoothstep(-5, 4, d) * (1 - smoothstep(top * 0.45, top, d)) * inner_fade * outer_fade
    crease = smoothstep(-4, 5, d) * (1 - smoothstep(top * 0.55, top * 1.05, d)) * smoothstep(0.25, 0.85, out)
    crease *= outer_fade
    # Wing: a soft tapered blade from the outer corner, up and out.
    ax, ay = _SA[0] + 6, _SA[1] - 8
    ux, uy = -0.82, -0.57
    along = (x - ax) * ux + (y - ay) * uy
    across = abs(-(x - ax) * uy + (y - ay) * ux)
    half = 3.0 + 17.0 * (1 - clamp01(along / 48.0))
    wing = 0.85 * smoothstep(-10, 6, along) * (1 - smoothstep(half * 0.35, half * 1.2, across))
    wing *= 1 - smoothstep(18, 48, along)
    lower = lagrange3(_SA, _S_LOWER, _SB, xc)
    e = y - lower
    smudge = smoothstep(-3, 1.5, e) * (1 - smoothstep(4, 10, e)) * out ** 1.5 * outer_fade
    hi = smoothstep(-3, 3, d) * (1 - smoothstep(8, 20, d)) * smoothstep(_SB[0] - 50, _SB[0] - 18, x) * inner_fade
    return lid, crease, wing, smudge, hi


def eye_shadow_planes():
    """One-plane soft shadow, and three planes: lid wash, outer crease with wing and lower smudge,
    inner highlight."""
    soft, wash, outer, light = [], [], [], []
    for y in range(SHADOW_H):
        for x in range(SHADOW_W):
            lid, crease, wing, smudge, hi = _shadow_parts(x + 0.5, y + 0.5)
            soft.append(max(0.85 * lid, crease, wing, 0.7 * smudge))
            wash.append(0.8 * lid)
            outer.append(max(crease, wing, 0.8 * smudge))
            light.append(hi)
    return to_bytes(soft), [to_bytes(wash), to_bytes(outer), to_bytes(light)]


GLITTER_W, GLITTER_H = 104, 72
GLITTER_KEYS = [(20, 44), (84, 44)]


def glitter_plane(seed=27):
    """Sparse soft sparkles over the lid, denser toward the lid's middle; drawn at the size of an eye in
    a photo (64 pixels from corner to corner), so that the engine's placement neither drops nor smears
    them."""
    rnd = random.Random(seed)
    scale = (GLITTER_KEYS[1][0] - GLITTER_KEYS[0][0]) / float(_SB[0] - _SA[0])
    out = [0.0] * (GLITTER_W * GLITTER_H)
    placed = 0
    while placed < 70:
        # A point of the shadow template's lid, carried into the glitter frame.
        sx, sy = rnd.uniform(_SA[0] - 6, _SB[0] - 6), rnd.uniform(20, 112)
        if rnd.random() > _shadow_parts(sx, sy)[0]:
            continue
        x = GLITTER_KEYS[0][0] + (sx - _SA[0]) * scale
        y = GLITTER_KEYS[0][1] + (sy - _SA[1]) * scale
        placed += 1
        r = rnd.uniform(0.45, 0.8)
        peak = rnd.uniform(0.6, 1.0)
        for py in range(int(y - 2), int(y + 3)):
            for px in range(int(x - 2), int(x + 3)):
                if 0 <= px < GLITTER_W and 0 <= py < GLITTER_H:
                    d2 = (px + 0.5 - x) ** 2 + (py + 0.5 - y) ** 2
                    v = peak * math.exp(-d2 / (2 * r * r))
                    out[py * GLITTER_W + px] = max(out[py * GLITTER_W + px], v)
    return to_bytes(out)


def mark_plane():
    """Asymmetric test shadow: one solid mark at the upper outer lid, nothing else."""
    out = []
    for y in range(SHADOW_H):
        for x in range(SHADOW_W):
            inside = 44 <= x < 92 and 40 <= y < 72
            out.append(1.0 if inside else 0.0)
    return to_bytes(out)


# ---- Stroke rasteriser: soft discs stamped along curves, 4 x 4 samples per pixel ----

class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.dark = [0.0] * (w * h)

    def stamp(self, cx, cy, r, opacity):
        """Darkens the disc of radius r at (cx, cy) (coverage from 4 x 4 samples, kept as a maximum)."""
        x0, x1 = max(0, int(cx - r - 1)), min(self.w - 1, int(cx + r + 1))
        y0, y1 = max(0, int(cy - r - 1)), min(self.h - 1, int(cy + r + 1))
        r2 = r * r
        for py in range(y0, y1 + 1):
            for px in range(x0, x1 + 1):
                hits = 0
                for sy in range(4):
                    for sx in range(4):
                        dx, dy = px + (sx + 0.5) / 4 - cx, py + (sy + 0.5) / 4 - cy
                        hits += dx * dx + dy * dy <= r2
                if hits:
                    i = py * self.w + px
                    self.dark[i] = max(self.dark[i], opacity * hits / 16.0)

    def blur(self, sigma):
        """Softens the strokes with a separable Gaussian, so that a template sampled at a smaller size
        keeps its strokes whole."""
        k = [math.exp(-i * i / (2 * sigma * sigma)) for i in range(-2, 3)]
        total = sum(k)
        k = [v / total for v in k]
        for horizontal in (True, False):
            src, dst = self.dark, [0.0] * (self.w * self.h)
            for y in range(self.h):
                for x in range(self.w):
                    acc = 0.0
                    for j, kv in enumerate(k):
                        xx, yy = (x + j - 2, y) if horizontal else (x, y + j - 2)
                        xx, yy = min(max(xx, 0), self.w - 1), min(max(yy, 0), self.h - 1)
                        acc += kv * src[yy * self.w + xx]
                    dst[y * self.w + x] = acc
            self.dark = dst

    def curve(self, pts, r0, r1, o0, o1):
        """A quadratic Bezier curve through control points pts, radius and opacity going from (r0, o0)
        at its start to (r1, o1) at its end, stamped every quarter pixel."""
        (x0, y0), (x1, y1), (x2, y2) = pts
        length = math.hypot(x1 - x0, y1 - y0) + math.hypot(x2 - x1, y2 - y1)
        n = max(2, int(length * 4))
        for i in range(n + 1):
            t = i / float(n)
            a, b, c = (1 - t) ** 2, 2 * t * (1 - t), t * t
            self.stamp(a * x0 + b * x1 + c * x2, a * y0 + b * y1 + c * y2, r0 + (r1 - r0) * t, o0 + (o1 - o0) * t)

    def triangle(self, p, q, r, opacity):
        """Darkens the triangle p, q, r (coverage from 4 x 4 samples, kept as a maximum)."""
        def side(a, b, x, y):
            return (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0])
        sign = 1 if side(p, q, r[0], r[1]) > 0 else -1
        x0, x1 = max(0, int(min(p[0], q[0], r[0]))), min(self.w - 1, int(max(p[0], q[0], r[0])) + 1)
        y0, y1 = max(0, int(min(p[1], q[1], r[1]))), min(self.h - 1, int(max(p[1], q[1], r[1])) + 1)
        for py in range(y0, y1 + 1):
            for px in range(x0, x1 + 1):
                hits = 0
                for sy in range(4):
                    for sx in range(4):
                        x, y = px + (sx + 0.5) / 4, py + (sy + 0.5) / 4
                        hits += (sign * side(p, q, x, y) >= 0 and sign * side(q, r, x, y) >= 0 and
                                 sign * side(r, p, x, y) >= 0)
                if hits:
                    i = py * self.w + px
                    self.dark[i] = max(self.dark[i], opacity * hits / 16.0)


# ---- Eye liner: three key points (outer corner, lid middle, inner corner) ----
# The liner is placed without shrinking first, so it is drawn at the size of an eye in a photo (64
# pixels from corner to corner) with softened edges.

LINER_UPPER_W, LINER_UPPER_H = 96, 40
LINER_UPPER_KEYS = [(16, 30), (48, 12), (80, 30)]
LINER_LOWER_W, LINER_LOWER_H = 96, 28
LINER_LOWER_KEYS = [(16, 8), (48, 18), (80, 8)]


def liner_upper():
    """A line along the upper lid, thin at the inner corner, widening toward the outer corner and ending
    in a wing that carries its upper edge up and out."""
    a, m, b = LINER_UPPER_KEYS
    c = Canvas(LINER_UPPER_W, LINER_UPPER_H)

    def width(x):
        return 0.8 + 2.0 * _outerness(x, a, b) ** 1.3

    x = b[0] - 1.5
    while x >= a[0] + 3:
        w = width(x)
        c.stamp(x, lagrange3(a, m, b, x) - w * 0.5 + 0.4, w * 0.6, 0.95)
        x -= 0.125
    # Wing: from the stroke's top edge and the outer corner to a tip up and out.
    xe = a[0] + 8.0
    top = (xe, lagrange3(a, m, b, xe) - width(xe) * 1.1 + 0.4)
    corner = (a[0] + 2.5, lagrange3(a, m, b, a[0] + 2.5) + 0.3)
    tip = (a[0] - 9.0, a[1] - 10.0)
    c.triangle(top, corner, tip, 0.95)
    c.blur(0.6)
    return stroke_bytes(c.dark)


def liner_lower():
    """A soft line under the outer two thirds of the lower lid, fading toward the inner corner."""
    a, m, b = LINER_LOWER_KEYS
    c = Canvas(LINER_LOWER_W, LINER_LOWER_H)
    x = b[0] - 12.0
    while x >= a[0] + 1:
        out = _outerness(x, a, b)
        c.stamp(x, lagrange3(a, m, b, x) + 0.5, 0.5 + 0.6 * out, 0.3 + 0.5 * out)
        x -= 0.125
    c.blur(0.6)
    return stroke_bytes(c.dark)


# ---- Eye lashes: three key points, drawn large (the engine shrinks them to the eye) ----

LASH_UPPER_W, LASH_UPPER_H = 512, 224
LASH_UPPER_KEYS = [(80, 180), (256, 96), (432, 180)]
LASH_LOWER_W, LASH_LOWER_H = 512, 128
LASH_LOWER_KEYS = [(80, 28), (256, 76), (432, 28)]


def _lashes(canvas, keys, count, downwards, base_len, extra_len, width, opacity, seed):
    a, m, b = keys
    rnd = random.Random(seed)
    for i in range(count):
        u = (i + 0.5 + rnd.uniform(-0.3, 0.3)) / count
        x = a[0] + 6 + (b[0] - a[0] - 20) * u
        out = _outerness(x, a, b)
        y = lagrange3(a, m, b, x)
        slope = (lagrange3(a, m, b, x + 1) - lagrange3(a, m, b, x - 1)) / 2
        # Away from the eye, normal to the lid, leaning toward the outer corner.
        nx, ny = (slope, -1.0) if not downwards else (-slope, 1.0)
        norm = math.hypot(nx, ny)
        nx, ny = nx / norm, ny / norm
        lean = math.radians(8 + 38 * out ** 1.2) * (1 if downwards else -1)
        dx, dy = nx * math.cos(lean) - ny * math.sin(lean), nx * math.sin(lean) + ny * math.cos(lean)
        length = (base_len + extra_len * out ** 0.9) * rnd.uniform(0.82, 1.1) * (0.55 + 0.45 * smoothstep(0, 0.25, u))
        curl = math.radians(22 + 10 * out) * (1 if downwards else -1)
        tx, ty = dx * math.cos(curl) - dy * math.sin(curl), dx * math.sin(curl) + dy * math.cos(curl)
        p0 = (x, y)
        p1 = (x + dx * length * 0.55, y + dy * length * 0.55)
        p2 = (p1[0] + tx * length * 0.5, p1[1] + ty * length * 0.5)
        canvas.curve([p0, p1, p2], width, 0.45, opacity, opacity * 0.7)


def lash_upper():
    """Curled upper lashes, longer toward the outer corner, on a dark lash line."""
    a, m, b = LASH_UPPER_KEYS
    c = Canvas(LASH_UPPER_W, LASH_UPPER_H)
    x = float(a[0])
    while x <= b[0] - 6:
        out = _outerness(x, a, b)
        c.stamp(x, lagrange3(a, m, b, x) - 2.5, 3.0 + 2.0 * out, 0.9)
        x += 0.5
    _lashes(c, LASH_UPPER_KEYS, 64, False, 34, 56, 2.6, 0.95, 7)
    return stroke_bytes(c.dark)


def lash_lower():
    """Short, sparse lower lashes, only on the outer two thirds."""
    a, m, b = LASH_LOWER_KEYS
    c = Canvas(LASH_LOWER_W, LASH_LOWER_H)
    _lashes(c, [a, m, (b[0] - 110, lagrange3(a, m, b, b[0] - 110))], 22, True, 14, 22, 1.7, 0.75, 11)
    return stroke_bytes(c.dark)


# ---- Lips: six key points (corner, top, corner, bottom, inner upper, inner lower) ----

LIP_W, LIP_H = 140, 112
LIP_KEYS = [(1, 54), (70, 14), (139, 54), (70, 106), (70, 56), (70, 64)]


def _lip_value(x, y):
    """Full lips around a closed-to-slightly-open mouth: 1 on the lips with soft rims, 0 elsewhere,
    with the inner share (0 at the rim, 1 at the mouth line) for shading."""
    cx, half = 70.0, 69.5
    t = (x - cx) / half
    s = max(0.0, 1.0 - t * t)
    bow = 4.0 * math.exp(-((abs(t) - 0.2) / 0.11) ** 2)  # the peaks of the upper lip
    top = 54.0 - 42.0 * s ** 0.7 - bow + 2.0 * math.exp(-(t / 0.06) ** 2)
    bottom = 56.0 + 50.0 * s ** 0.8
    ti = (x - cx) / 58.0
    si = max(0.0, 1.0 - abs(ti) ** 2.0)
    itop = 59.0 - 3.0 * si ** 0.6
    ibot = 59.0 + 5.0 * si ** 0.6
    outer = clamp01(min(y - top, bottom - y) / 3.5)
    opening = clamp01(min(y - itop, ibot - y) / 1.5) if si > 0 else 0.0
    v = outer * (1.0 - opening)
    if y < 60:
        depth = clamp01((y - top) / max(1.0, itop - top))
    else:
        depth = clamp01((bottom - y) / max(1.0, bottom - ibot))
    return v, depth


def lip_shape():
    return to_bytes(_lip_value(x + 0.5, y + 0.5)[0] for y in range(LIP_H) for x in range(LIP_W))


_RIM, _CENTRE = (168, 70, 98), (182, 112, 128)  # hard light: above 128 a channel lightens, below darkens


def _ombre(depth):
    k = smoothstep(0.0, 0.9, depth)
    return [_RIM[i] + (_CENTRE[i] - _RIM[i]) * k for i in range(3)]


def lip_tattoo_ombre():
    """Colour tattoo (RGB triples) over the whole template: deep berry at the lips' rim and beyond,
    fading to a light rose toward the mouth line. No corner is neutral grey, so the engine matches
    the template's lip thicknesses to the face's and keeps the colour inside the lip mask."""
    out = bytearray()
    for y in range(LIP_H):
        for x in range(LIP_W):
            v, depth = _lip_value(x + 0.5, y + 0.5)
            out += bytes(int(round(c)) for c in _ombre(depth * v))
    return out


def lip_tattoo_rim():
    """The same ombre on the lips only, on a neutral grey ground (128, which leaves the picture as it
    is): the engine places it as drawn and fades it only inside the mouth opening."""
    out = bytearray()
    for y in range(LIP_H):
        for x in range(LIP_W):
            v, depth = _lip_value(x + 0.5, y + 0.5)
            out += bytes(int(round(128 + (c - 128) * v)) for c in _ombre(depth))
    return out
