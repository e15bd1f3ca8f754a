"""The 95-point face contour of the library and the mappings of teacher
landmarks onto it.

Point order (image coordinates, x to the right, y down; "left" means the
left side of the picture):
  0-18  face outline, from the left temple at eye level down round the chin
        (9) and up to the right temple
  19-28 left brow: 19 outer end, 20-23 upper edge inwards, 24 inner end,
        25-28 lower edge back outwards
  29-38 right brow: 29 inner end, 30-33 upper edge outwards, 34 outer end,
        35-38 lower edge back inwards
  39-50 left eye: 39 outer corner, 40-44 upper lid, 45 inner corner,
        46-50 lower lid back to the outer corner
  51-62 right eye: 51 inner corner, 52-56 upper lid, 57 outer corner,
        58-62 lower lid back to the inner corner
  63-74 nose: 63 top of the left side of the bridge, down the left side to
        the left wing (66, 67), under the nostrils (68, 69), up the right side
        to 74 at the top of the bridge
  75-94 mouth: 75 left corner, 76-80 upper lip outer edge, 81 right corner,
        82-86 lower lip outer edge back, 87 inner left corner, 88-90 upper
        lip inner edge, 91 inner right corner, 92-94 lower lip inner edge
"""

import math

import numpy as np

# Mean face shape: relative x (fraction of the face rectangle's width) and y
# (fraction of its height) of every point, as the library places it.
MEAN95 = np.array([
    (0.082511, 0.301725), (0.081832, 0.422636), (0.088127, 0.535598), (0.105435, 0.649108),
    (0.13779, 0.755536), (0.187716, 0.846852), (0.251203, 0.921153), (0.32454, 0.980215),
    (0.410829, 1.022014), (0.510659, 1.038195), (0.61064, 1.022186), (0.697164, 0.98057),
    (0.770739, 0.921683), (0.834473, 0.847475), (0.884626, 0.756215), (0.917115, 0.649706),
    (0.934499, 0.53604), (0.940851, 0.422905), (0.940283, 0.301811), (0.187459, 0.21988),
    (0.243704, 0.175273), (0.302379, 0.167289), (0.36167, 0.17721), (0.391133, 0.195813),
    (0.420596, 0.214415), (0.388765, 0.216253), (0.356933, 0.218091), (0.300193, 0.213252),
    (0.246756, 0.215404), (0.600398, 0.214241), (0.659577, 0.17707), (0.718945, 0.167145),
    (0.77776, 0.17517), (0.805944, 0.197498), (0.834128, 0.219826), (0.804373, 0.21753),
    (0.774618, 0.215234), (0.721043, 0.213085), (0.664196, 0.217917), (0.236892, 0.310143),
    (0.256316, 0.295709), (0.27574, 0.281275), (0.318812, 0.271262), (0.361204, 0.281796),
    (0.380243, 0.296682), (0.399281, 0.311567), (0.379599, 0.319219), (0.359917, 0.32687),
    (0.317941, 0.332023), (0.276619, 0.327341), (0.256756, 0.319406), (0.622007, 0.311471),
    (0.641075, 0.296585), (0.660142, 0.281699), (0.702575, 0.271168), (0.745676, 0.2812),
    (0.765134, 0.295639), (0.784592, 0.310077), (0.764682, 0.318691), (0.744771, 0.327304),
    (0.703386, 0.331985), (0.66137, 0.326793), (0.641689, 0.319132), (0.462152, 0.289308),
    (0.457749, 0.367113), (0.445482, 0.439576), (0.398478, 0.489254), (0.397041, 0.558696),
    (0.479899, 0.583084), (0.540759, 0.583086), (0.623915, 0.558634), (0.622466, 0.489186),
    (0.575323, 0.439639), (0.563158, 0.367099), (0.558888, 0.289283), (0.334151, 0.715585),
    (0.390739, 0.688742), (0.447218, 0.676776), (0.510525, 0.676754), (0.573958, 0.676781),
    (0.630642, 0.688764), (0.687345, 0.71565), (0.633354, 0.766606), (0.578084, 0.79458),
    (0.510498, 0.805551), (0.442977, 0.794528), (0.387838, 0.766507), (0.378751, 0.720469),
    (0.444605, 0.708583), (0.510565, 0.709225), (0.576658, 0.708597), (0.64269, 0.720513),
    (0.578281, 0.745126), (0.510562, 0.752766), (0.442989, 0.74511),
], dtype=np.float64)
assert MEAN95.shape == (95, 2)

GROUPS = {
    "outline": list(range(0, 19)),
    "brows": list(range(19, 39)),
    "eyes": list(range(39, 63)),
    "nose": list(range(63, 75)),
    "mouth": list(range(75, 95)),
}
# Mirror partner of each point (left and right swapped). The outline, eyes,
# nose and mouth are sampled symmetrically, so their partners are exact. The
# two brows are not: each brow is walked from its end on the picture's left
# along the upper edge to the right end and back along the lower edge, with
# the same spacing, so the right brow is the left one moved across rather
# than mirrored (23 sits near the left brow's inner end, 33 near the right
# brow's outer end). Their partners below are the structural ones (ends to
# ends, upper edge to upper edge); mirror95() resamples the brows.
def _mirror_table():
    m = {}
    for i in range(19):
        m[i] = 18 - i
    m.update({19: 34, 20: 33, 21: 32, 22: 31, 23: 30, 24: 29, 25: 38, 26: 37, 27: 36, 28: 35})
    m.update({39: 57, 40: 56, 41: 55, 42: 54, 43: 53, 44: 52, 45: 51, 46: 62, 47: 61, 48: 60, 49: 59, 50: 58})
    m.update({63: 74, 64: 73, 65: 72, 66: 71, 67: 70, 68: 69})
    m.update({75: 81, 76: 80, 77: 79, 78: 78, 82: 86, 83: 85, 84: 84, 87: 91, 88: 90, 89: 89, 92: 94, 93: 93})
    for k, v in list(m.items()):
        m[v] = k
    return [m[i] for i in range(95)]


MIRROR95 = _mirror_table()
# Brows: (first end, upper edge in walk order, second end, lower edge in walk order).
BROWS95 = ((19, [20, 21, 22, 23], 24, [25, 26, 27, 28]), (29, [30, 31, 32, 33], 34, [35, 36, 37, 38]))
LEFT_EYE95 = list(range(39, 51))
RIGHT_EYE95 = list(range(51, 63))

# Lines to draw a contour: (first, last, closed).
POLYLINES95 = [(0, 18, False), (19, 28, True), (29, 38, True), (39, 50, True), (51, 62, True),
               (63, 74, False), (75, 86, True), (87, 94, True)]
POLYLINES68 = [(0, 16, False), (17, 21, False), (22, 26, False), (27, 30, False), (31, 35, False),
               (36, 41, True), (42, 47, True), (48, 59, True), (60, 67, True)]

# dlib's 68 points that name the same place as a point of the 95 (mouth
# outer and inner edges point for point, the four eye corners).
DLIB_SAME = {36: 39, 39: 45, 42: 51, 45: 57}
DLIB_SAME.update({48 + k: 75 + k for k in range(20)})


def axis_fracs(points95, a95, b95):
    """Fraction of each 95 point along the mean shape's axis a -> b."""
    m = MEAN95
    a, b = m[a95], m[b95]
    ab = b - a
    return [float(np.dot(m[i] - a, ab) / np.dot(ab, ab)) for i in points95]


def along_axis(line, a, b, fracs):
    """Points of a polyline at the given fractions of the axis a -> b: each
    vertex gets its projected fraction, and the polyline is interpolated
    between the vertices that bracket the wanted fraction."""
    line = np.asarray(line, np.float64)
    ab = b - a
    u = np.array([np.dot(p - a, ab) / np.dot(ab, ab) for p in line])
    # Keep the projected fractions increasing so that interpolation is defined.
    u = np.maximum.accumulate(u)
    out = []
    for f in fracs:
        if f <= u[0]:
            out.append(line[0])
            continue
        if f >= u[-1]:
            out.append(line[-1])
            continue
        j = int(np.searchsorted(u, f, side="right")) - 1
        j = min(max(j, 0), len(u) - 2)
        du = u[j + 1] - u[j]
        t = 0.0 if du <= 1e-9 else (f - u[j]) / du
        out.append(line[j] + t * (line[j + 1] - line[j]))
    return out


def mirror95(p95, width):
    """The contour of the same face in the picture mirrored left to right
    (x -> width - 1 - x): points swapped with their partners and each brow
    resampled at the mean shape's places along its own edges."""
    p = np.asarray(p95, np.float64)
    r = np.stack([width - 1 - p[:, 0], p[:, 1]], axis=1)[MIRROR95]
    out = r.copy()
    for a, upper, b, lower in BROWS95:
        # After the swap the brow's ends are right but its edge points still
        # carry the other brow's spacing, in reverse: rebuild both edges as
        # polylines from end a to end b and resample them.
        up_line = [r[a]] + [r[i] for i in upper] + [r[b]]
        lo_line = [r[a]] + [r[i] for i in lower][::-1] + [r[b]]
        for idx, line in ((upper, up_line), (lower, lo_line)):
            for i, q in zip(idx, along_axis(line, r[a], r[b], axis_fracs(idx, a, b))):
                out[i] = q
    return out


def inter_ocular(p95):
    """Distance between the two eye centres of a 95-point contour."""
    p = np.asarray(p95, dtype=np.float64)
    return float(np.linalg.norm(p[LEFT_EYE95].mean(0) - p[RIGHT_EYE95].mean(0)))


def similarity_fit(src, dst):
    """Least-squares similarity (scale, rotation, shift) taking src to dst;
    returns a function applying it."""
    src = np.asarray(src, np.float64)
    dst = np.asarray(dst, np.float64)
    ms, md = src.mean(0), dst.mean(0)
    a, b = src - ms, dst - md
    den = (a ** 2).sum()
    c = (a * b).sum() / den
    s = (a[:, 0] * b[:, 1] - a[:, 1] * b[:, 0]).sum() / den
    m = np.array([[c, -s], [s, c]])
    return lambda p: (np.asarray(p, np.float64) - ms) @ m.T + md


def _nearest_on_polyline(p, poly):
    best, bd = None, 1e18
    for i in range(len(poly) - 1):
        a, b = poly[i], poly[i + 1]
        ab = b - a
        t = float(np.clip(np.dot(p - a, ab) / max(np.dot(ab, ab), 1e-12), 0.0, 1.0))
        q = a + t * ab
        d = float(np.sum((p - q) ** 2))
        if d < bd:
            best, bd = q, d
    return best


def build_dlib_anchors(shapes68):
    """Places dlib's 68 points in the frame of the mean shape.

    shapes68: list of (68, 2) arrays from many faces. Their Procrustes mean is
    aligned to MEAN95 by the points with the same meaning; then the points
    with the same meaning take the mean shape's exact places, the jaw is put
    onto the mean outline, and each eye's lid points are carried over in that
    eye's own corner-to-corner frame.
    """
    shapes = [np.asarray(s, np.float64) for s in shapes68]
    ref = shapes[0]
    for _ in range(5):
        al = [similarity_fit(s, ref)(s) for s in shapes]
        ref = np.mean(al, axis=0)
    keys = sorted(DLIB_SAME)
    f = similarity_fit(ref[keys], MEAN95[[DLIB_SAME[k] for k in keys]])
    anc = f(ref)
    for k, v in DLIB_SAME.items():
        anc[k] = MEAN95[v]
    outline = MEAN95[0:19]
    for k in range(17):
        anc[k] = _nearest_on_polyline(anc[k], outline)
    aligned_ref = f(ref)
    for (c0, c1, lids) in ((36, 39, (37, 38, 40, 41)), (42, 45, (43, 44, 46, 47))):
        g = similarity_fit(aligned_ref[[c0, c1]], anc[[c0, c1]])
        for k in lids:
            anc[k] = g(aligned_ref[k])
    return anc


def tps_fit(src, dst, reg=1e-6):
    """Thin-plate spline taking src points exactly (up to reg) to dst points;
    returns a function applying it."""
    src = np.asarray(src, np.float64)
    dst = np.asarray(dst, np.float64)
    n = len(src)

    def kernel(a, b):
        d2 = np.sum((a[:, None, :] - b[None, :, :]) ** 2, axis=2)
        with np.errstate(divide="ignore", invalid="ignore"):
            k = 0.5 * d2 * np.log(d2)
        k[d2 <= 0] = 0.0
        return k

    k = kernel(src, src) + reg * np.eye(n)
    p = np.hstack([np.ones((n, 1)), src])
    a = np.zeros((n + 3, n + 3))
    a[:n, :n] = k
    a[:n, n:] = p
    a[n:, :n] = p.T
    b = np.zeros((n + 3, 2))
    b[:n] = dst
    w = np.linalg.solve(a, b)

    def apply(q):
        q = np.asarray(q, np.float64)
        return kernel(q, src) @ w[:n] + np.hstack([np.ones((len(q), 1)), q]) @ w[n:]

    return apply


def dlib_to_95(pts68, anchors):
    """95-point contour of one face from dlib's 68 points."""
    pts68 = np.asarray(pts68, np.float64)
    p = tps_fit(anchors, pts68)(MEAN95)
    p[0:19] = normalise_outline(p[0:19], p)
    return p


def _mean_outline_fracs():
    o = MEAN95[0:19]
    cum = np.concatenate([[0.0], np.cumsum(np.linalg.norm(np.diff(o, axis=0), axis=1))])
    return cum / cum[-1]


OUTLINE_FRACS = _mean_outline_fracs()
# The mean outline's ends lie this far below the line through the outer eye
# corners, as a fraction of the chin's distance below that line (negative:
# a little above it).
OUTLINE_END_LEVEL = (MEAN95[[0, 18], 1].mean() - MEAN95[[39, 57], 1].mean()) / \
    (MEAN95[9, 1] - MEAN95[[39, 57], 1].mean())


def resample_polyline(poly, fracs):
    poly = np.asarray(poly, np.float64)
    cum = np.concatenate([[0.0], np.cumsum(np.linalg.norm(np.diff(poly, axis=0), axis=1))])
    tot = cum[-1]
    return np.array([[np.interp(f * tot, cum, poly[:, 0]), np.interp(f * tot, cum, poly[:, 1])] for f in fracs])


def cut_at_level(poly, level, normal):
    """Part of a polyline (running from above the line down and back up)
    below the line through 'level' with the downward normal 'normal'; the ends
    are interpolated onto the line. A polyline whose ends lie below the line
    is first extended along its end segments."""
    poly = np.asarray(poly, np.float64)
    h = (poly - level) @ normal
    pts = list(poly)
    if h[0] > 0:
        d = poly[0] - poly[1]
        dn = float(np.dot(d, normal))
        pts.insert(0, poly[0] + d * (h[0] / -dn + 1.0) if dn < -1e-9 else poly[0] - normal * (h[0] + 1.0))
    if h[-1] > 0:
        d = poly[-1] - poly[-2]
        dn = float(np.dot(d, normal))
        pts.append(poly[-1] + d * (h[-1] / -dn + 1.0) if dn < -1e-9 else poly[-1] - normal * (h[-1] + 1.0))
    poly = np.array(pts)
    h = (poly - level) @ normal
    first = next((i for i in range(len(h)) if h[i] >= 0), 0)
    last = next((i for i in range(len(h) - 1, -1, -1) if h[i] >= 0), len(h) - 1)
    out = list(poly[first:last + 1])
    if first > 0 and h[first - 1] < 0:
        t = h[first - 1] / (h[first - 1] - h[first])
        out.insert(0, poly[first - 1] + t * (poly[first] - poly[first - 1]))
    if last < len(h) - 1 and h[last + 1] < 0:
        t = h[last] / (h[last] - h[last + 1])
        out.append(poly[last] + t * (poly[last + 1] - poly[last]))
    return np.array(out)


def normalise_outline(outline, p95):
    """Puts a face outline (a polyline from the left side round the chin to
    the right side) into the mean shape's convention: it ends at the level
    the mean outline ends at relative to the outer eye corners (39, 57) and
    the chin, and its 19 points lie at the mean outline's arc-length
    fractions."""
    outline = np.asarray(outline, np.float64)
    e_left, e_right = p95[39], p95[57]
    axis = e_right - e_left
    normal = np.array([-axis[1], axis[0]]) / max(float(np.linalg.norm(axis)), 1e-9)
    if normal[1] < 0:
        normal = -normal
    eye_mid = (e_left + e_right) / 2.0
    chin = outline[len(outline) // 2] if len(outline) == 19 else outline[np.argmax((outline - eye_mid) @ normal)]
    level = eye_mid + OUTLINE_END_LEVEL * float(np.dot(chin - eye_mid, normal)) * normal
    return resample_polyline(cut_at_level(outline, level, normal), OUTLINE_FRACS)


def roll_yaw_68(pts68):
    """In-plane roll (degrees, positive when the right eye is lower than the
    left one in the picture) and a yaw estimate (degrees, positive when the
    nose is turned towards the picture's right) from dlib's 68 points."""
    p = np.asarray(pts68, np.float64)
    le, re = p[36:42].mean(0), p[42:48].mean(0)
    d = re - le
    roll = math.degrees(math.atan2(d[1], d[0]))
    c, s = math.cos(-math.radians(roll)), math.sin(-math.radians(roll))
    rot = np.array([[c, -s], [s, c]])
    q = (p - p.mean(0)) @ rot.T
    span = q[16, 0] - q[0, 0]
    r = (q[30, 0] - q[0, 0]) / span if abs(span) > 1e-6 else 0.5
    yaw = math.degrees(math.asin(float(np.clip(2.0 * r - 1.0, -1.0, 1.0))))
    return roll, yaw


def box_from_95(p95, roll_deg=0.0):
    """The face rectangle [left, top, right, bottom] (inclusive, integers) in
    which the library's mean shape best covers this contour: the contour is
    turned upright by its roll, a rectangle is fitted per axis by least squares
    (x = left + width * X, y = top + height * Y) and put back axis-aligned
    around the same centre."""
    p = np.asarray(p95, np.float64)
    cen = p.mean(0)
    c, s = math.cos(-math.radians(roll_deg)), math.sin(-math.radians(roll_deg))
    q = (p - cen) @ np.array([[c, -s], [s, c]]).T
    ax = np.vstack([np.ones(95), MEAN95[:, 0]]).T
    ay = np.vstack([np.ones(95), MEAN95[:, 1]]).T
    (x0, w), _, _, _ = np.linalg.lstsq(ax, q[:, 0], rcond=None)
    (y0, h), _, _, _ = np.linalg.lstsq(ay, q[:, 1], rcond=None)
    # Centre of the fitted rectangle, turned back into the picture.
    cx, cy = x0 + w / 2.0, y0 + h / 2.0
    c2, s2 = math.cos(math.radians(roll_deg)), math.sin(math.radians(roll_deg))
    ccx = cen[0] + c2 * cx - s2 * cy
    ccy = cen[1] + s2 * cx + c2 * cy
    left = int(round(ccx - w / 2.0))
    top = int(round(ccy - h / 2.0))
    return [left, top, left + int(round(w)) - 1, top + int(round(h)) - 1]


def place_mean(box):
    """The mean shape placed in an inclusive box [l, t, r, b], as the library
    places it (before its point factors)."""
    l, t, r, b = box
    w, h = r - l + 1, b - t + 1
    return np.stack([l + np.trunc(np.float32(w) * MEAN95[:, 0].astype(np.float32)),
                     t + np.trunc(np.float32(h) * MEAN95[:, 1].astype(np.float32))], axis=1)
