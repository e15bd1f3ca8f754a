"""Shapes drawn by the template generator: the standard eye and lip masks and the blush gradients.

Every shape is a soft 8-bit mask computed from a few analytic curves; nothing is traced or copied.
"""
import math


def clamp01(v):
    return 0.0 if v < 0 else 1.0 if v > 1 else v


def lagrange3(p0, p1, p2, x):
    (x0, y0), (x1, y1), (x2, y2) = p0, p1, p2
    return (y0 * (x - x1) * (x - x2) / ((x0 - x1) * (x0 - x2)) +
            y1 * (x - x0) * (x - x2) / ((x1 - x0) * (x1 - x2)) +
            y2 * (x - x0) * (x - x1) / ((x2 - x0) * (x2 - x1)))


def standard_left_eye(w=200, h=86):
    """Almond of the visible eye between two lid curves through the four reference points, with a soft
    rim of about eight pixels."""
    corner_a, upper, corner_b, lower = (-4, 52), (102, -2), (200, 60), (94, 88)
    ramp = 7.5
    out = bytearray(w * h)
    for x in range(w):
        u = lagrange3(corner_a, upper, corner_b, x + 0.5) + 1.5
        l = lagrange3(corner_a, lower, corner_b, x + 0.5) - 0.5
        for y in range(h):
            yc = y + 0.5
            d = min(yc - u, l - yc)
            # Rounder corners: the rim also follows the distance to the two corners along the lid line.
            dx = min(x + 0.5 - corner_a[0], corner_b[0] - x - 0.5)
            d = min(d, dx * 0.55)
            out[y * w + x] = int(round(255 * clamp01(d / ramp)))
    return out


def standard_lip(w=120, h=100):
    """Ring of lips around an open mouth: outer contour between the corners and the top and bottom
    reference points, inner opening between the inner reference points; soft rims."""
    cx, half = 59.5, 61.0
    out = bytearray(w * h)
    for x in range(w):
        t = (x + 0.5 - cx) / half
        s = max(0.0, 1.0 - abs(t) ** 2.2)
        bow = 3.0 * math.exp(-((abs(t) - 0.22) / 0.12) ** 2)  # the two peaks of the upper lip
        top = 36.0 - 30.0 * s ** 0.55 - bow
        bottom = 40.0 + 53.0 * s ** 0.6
        ti = (x + 0.5 - cx) / 44.0
        si = max(0.0, 1.0 - abs(ti) ** 2.0)
        itop = 51.0 - 13.0 * si ** 0.6
        ibot = 51.0 + 15.0 * si ** 0.6
        for y in range(h):
            yc = y + 0.5
            outer = clamp01(min(yc - top, bottom - yc) / 9.0)
            opening = clamp01(min(yc - itop, ibot - yc) / 6.0) if si > 0 else 0.0
            v = outer * (1.0 - opening)
            out[y * w + x] = int(round(255 * v))
    return out


def blush_plane(w, h, cx, cy, rx, ry, angle_deg, power=1.6):
    """A soft elliptical cheek gradient: 255 at the centre falling smoothly to 0 at the rim."""
    a = math.radians(angle_deg)
    ca, sa = math.cos(a), math.sin(a)
    out = bytearray(w * h)
    for y in range(h):
        for x in range(w):
            dx, dy = x + 0.5 - cx, y + 0.5 - cy
            u = (ca * dx + sa * dy) / rx
            v = (-sa * dx + ca * dy) / ry
            r = math.sqrt(u * u + v * v)
            val = 0.0 if r >= 1 else (1 - r * r) ** power
            out[y * w + x] = int(round(255 * val))
    return out


def stats(buf):
    return sum(1 for b in buf if b == 255), sum(1 for b in buf if b)


if __name__ == "__main__":
    e = standard_left_eye()
    print("eye full/nonzero", stats(e))
    l = standard_lip()
    print("lip full/nonzero", stats(l))
    w = 200
    print("eye row0 max", max(e[0:w]), "row 7 full cols", [x for x in range(w) if e[7 * w + x] == 255][:1],
          [x for x in range(w) if e[7 * w + x] == 255][-1:])
    print("eye row 52 nonzero", [x for x in range(w) if e[52 * w + x]][:1], [x for x in range(w) if e[52 * w + x]][-1:])
    print("eye row 84 max", max(e[84 * w:85 * w]))
    w = 120
    print("lip row 52 >=128", [x for x in range(w) if l[52 * w + x] >= 128])
    print("lip centre col <128 rows", [y for y in range(100) if l[y * w + 59] < 128 and 20 < y < 80])
    print("lip row 8 >=128", [x for x in range(w) if l[8 * w + x] >= 128][:1], [x for x in range(w) if l[8 * w + x] >= 128][-1:])
    print("lip rows nonzero at col 0", [y for y in range(100) if l[y * w]][:1], [y for y in range(100) if l[y * w]][-1:])
    print("lip last nonzero row", max(y for y in range(100) if any(l[y * w:(y + 1) * w])))
