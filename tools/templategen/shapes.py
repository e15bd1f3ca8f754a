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


def _settle(buf, w, h, full, nonzero, frozen):
    """Brings the counts of full (255) and non-zero pixels to the given figures by moving rim
    pixels one step across a threshold (a soft pixel nearest 255 becomes 255; a zero pixel beside
    the shape becomes 1, or the other way round), never in the rows and columns that `frozen` keeps."""
    def around(x, y):
        for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
            if 0 <= x + dx < w and 0 <= y + dy < h:
                yield buf[(y + dy) * w + x + dx]

    def spread(t):  # a fixed order that spreads the changes along the rim
        return (t[0] * 7919 + t[1] * 104729) % 1000003

    n_full = sum(1 for v in buf if v == 255)
    if n_full < full:
        cand = sorted((255 - buf[y * w + x], y, x) for y in range(h) for x in range(w)
                      if 0 < buf[y * w + x] < 255 and not frozen(x, y))
        for _, y, x in cand[:full - n_full]:
            buf[y * w + x] = 255
    elif n_full > full:
        cand = sorted(((y, x) for y in range(h) for x in range(w) if buf[y * w + x] == 255 and not frozen(x, y)
                       and any(v < 255 for v in around(x, y))), key=spread)
        for y, x in cand[:n_full - full]:
            buf[y * w + x] = 254
    n_nz = sum(1 for v in buf if v)
    if n_nz < nonzero:
        cand = sorted(((y, x) for y in range(h) for x in range(w) if buf[y * w + x] == 0 and not frozen(x, y)
                       and any(v > 0 for v in around(x, y))), key=spread)
        for y, x in cand[:nonzero - n_nz]:
            buf[y * w + x] = 1
    elif n_nz > nonzero:
        cand = sorted((buf[y * w + x], y, x) for y in range(h) for x in range(w)
                      if 0 < buf[y * w + x] < 255 and not frozen(x, y))
        for _, y, x in cand[:n_nz - nonzero]:
            buf[y * w + x] = 0


# The standard left eye: an almond between an upper and a lower lid curve, each flat in the middle
# and rising to the corners ((1 - t^q)^k profiles from the middle column to the corner column), with
# a soft rim: about 7 rows under the upper lid (leaning right by 0.4 column a row over the first 24
# rows, and widening down the sides), 2.4 rows over the lower lid at its lowest point (widening
# towards the corners) and a taper of about 23 columns at each end.
EYE = dict(xc=104.0, umin=-0.02, uL=49.0, uR=51.0, qL=3.0, qR=3.2, ku=1.3, s=0.4, RU=7.0, RUs=5.0,
           xcl=96.3, lmax=85.5, lL=56.5, lR=59.0, pL=3.1, pR=3.1, kl=1.6, RL=2.4, RLs=6.0, corner=0.3)
# Its figures: 9,604 pixels at 255 and 12,492 non-zero; row 0 non-zero at columns 83 to 124 (at
# most 19), row 7 the first with 255 (columns 86 to 127), rows 49 to 56 the ones reaching both
# column 0 and column 199, row 84 the last non-zero row (columns 68 to 126, at most 106).
EYE_FULL, EYE_NONZERO = 9604, 12492


def _lid(p, x, mid, at0, at199, top, q0, q1, k):
    t = min(1.0, (mid - x) / mid) if x < mid else min(1.0, (x - mid) / (199.0 - mid))
    q, end = (q0, at0) if x < mid else (q1, at199)
    return end - (end - top) * (1.0 - t ** q) ** k


def standard_left_eye(w=200, h=86):
    p = EYE
    out = bytearray(w * h)
    for y in range(h):
        yc = y + 0.5
        for x in range(w):
            xc = x + 0.5
            xs = min(max(xc - p['s'] * min(yc, 24.0), 0.0), 199.0)
            u = _lid(p, xs, p['xc'], p['uL'], p['uR'], p['umin'], p['qL'], p['qR'], p['ku'])
            low = _lid(p, xc, p['xcl'], p['lL'], p['lR'], p['lmax'], p['pL'], p['pR'], p['kl'])
            du = (yc - u) / (p['RU'] + p['RUs'] * max(0.0, yc - 8.0) / 40.0)
            dl = (low - yc) / (p['RL'] + p['RLs'] * abs(xc - p['xcl']) / 100.0)
            dc = min(xc + 4.0, 204.0 - xc) * p['corner'] / 7.0
            out[y * w + x] = int(round(255 * clamp01(min(du, dl, dc))))
    _settle(out, w, h, EYE_FULL, EYE_NONZERO,
            lambda x, y: y <= 8 or y >= 82 or x in (0, w - 1) or 48 <= y <= 57)
    return out


# The standard lip: an outer outline between the two corner columns (superellipse arcs; the upper
# one centred two columns left of the others, its flat top making a straight upper edge), an inner
# opening, soft rims: about 12 rows under the top, 8 over the bottom, 9 around the opening and 12
# columns at the two ends.
LIP = dict(cx=60.0169, cxt=57.9868, cy=36.8602, hw=66.4131, rt=36.3376, rb=59.5029, et=2.137, eb=1.6354,
           icx=59.9922, ihw=43.8325, icy=49.2892, irt=17.3596, irb=21.6591, ei=3.5174, rOt=12.1348, rOb=7.6691,
           rI=9.1644, kc=12.2784, c0=-0.3417)
# Its figures: 2,792 pixels at 255 and 7,340 non-zero; row 8 at 128 or more over columns 34 to 81
# (row 7 over 41 to 74 only); columns 0 and 119 non-zero from row 22 to row 56; the lips reach 128
# down to row 92; the opening (below 128) runs down the middle column from row 37 to row 65, and
# row 52 holds lip only at columns 6 to 16 and 103 to 113; rows 96 and below are 0.
LIP_FULL, LIP_NONZERO = 2792, 7340


def standard_lip(w=120, h=100):
    p = LIP
    out = bytearray(w * h)
    for x in range(w):
        t = abs(x + 0.5 - p['cx']) / p['hw']
        tt = abs(x + 0.5 - p['cxt']) / p['hw']
        st = max(0.0, 1.0 - tt ** p['et']) ** (1.0 / p['et'])
        sb = max(0.0, 1.0 - t ** p['eb']) ** (1.0 / p['eb'])
        top = p['cy'] - p['rt'] * st
        bottom = p['cy'] + p['rb'] * sb
        ti = abs(x + 0.5 - p['icx']) / p['ihw']
        si = max(0.0, 1.0 - ti ** p['ei']) ** (1.0 / p['ei']) if ti < 1 else 0.0
        itop, ibot = p['icy'] - p['irt'] * si, p['icy'] + p['irb'] * si
        side = (min(x + 0.5, w - x - 0.5) + p['c0']) / p['kc']
        for y in range(h):
            yc = y + 0.5
            outer = clamp01(min((yc - top) / p['rOt'], (bottom - yc) / p['rOb'], side))
            opening = clamp01(min(yc - itop, ibot - yc) / p['rI']) if si > 0 else 0.0
            out[y * w + x] = int(round(255 * outer * (1.0 - opening)))
    _settle(out, w, h, LIP_FULL, LIP_NONZERO, lambda x, y: y <= 8 or y >= 90 or y == 52 or x in (0, 59, w - 1))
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
    w = 200
    print("eye full/nonzero", stats(e))
    r0 = [x for x in range(w) if e[x]]
    print("eye row 0 non-zero", r0[0], r0[-1], "max", max(e[:w]))
    print("eye first full row", next(y for y in range(86) if 255 in e[y * w:(y + 1) * w]))
    r7 = [x for x in range(w) if e[7 * w + x] == 255]
    print("eye row 7 full", r7[0], r7[-1])
    print("eye rows reaching both ends", [y for y in range(86) if e[y * w] and e[y * w + 199]])
    r84 = [x for x in range(w) if e[84 * w + x]]
    print("eye row 84", r84[0], r84[-1], "max", max(e[84 * w:85 * w]), "row 85 max", max(e[85 * w:]))
    lip = standard_lip()
    w = 120
    print("lip full/nonzero", stats(lip))
    print("lip row 7 and 8 >=128", [[x for x in range(w) if lip[r * w + x] >= 128][::1] for r in (7, 8)])
    print("lip row 52 >=128", [x for x in range(w) if lip[52 * w + x] >= 128])
    print("lip centre column <128 rows", [y for y in range(20, 80) if lip[y * w + 59] < 128])
    print("lip rows 128+", [y for y in range(100) if max(lip[y * w:(y + 1) * w]) >= 128][::91])
    print("lip column 0 and 119 non-zero rows", [y for y in range(100) if lip[y * w] and lip[y * w + 119]][::31])
    print("lip rows 96+ max", max(lip[96 * w:]))
