"""Maps the 478-point face mesh of the second teacher onto the 95-point
contour (order in contour95.py).

Eyes, brows and lips are resampled along the mesh's own lid, brow and lip
lines at the places the mean shape gives (each point's fraction along the
corner-to-corner axis of its feature); the outline is the mesh's silhouette
from the eye-line level on the left round the chin to the same level on
the right, resampled by the mean outline's arc-length fractions; the nose is
picked point for point (see NOSE).
"""

import numpy as np

import contour95 as c95

SILHOUETTE = [10, 338, 297, 332, 284, 251, 389, 356, 454, 323, 361, 288, 397, 365, 379, 378, 400,
              377, 152, 148, 176, 149, 150, 136, 172, 58, 132, 93, 234, 127, 162, 21, 54, 103, 67, 109]

# Feature lines: (corner A, corner B, first line from A to B, second line from
# A to B), and the 95 points (A, first line's inner points, B, second line's
# inner points in the 95's own order).
LEFT_EYE = (33, 133, [33, 246, 161, 160, 159, 158, 157, 173, 133],
            [33, 7, 163, 144, 145, 153, 154, 155, 133])
RIGHT_EYE = (362, 263, [362, 398, 384, 385, 386, 387, 388, 466, 263],
             [362, 382, 381, 380, 374, 373, 390, 249, 263])
LEFT_BROW = (46, 55, [46, 70, 63, 105, 66, 107, 55], [46, 53, 52, 65, 55])
RIGHT_BROW = (285, 276, [285, 336, 296, 334, 293, 300, 276], [285, 295, 282, 283, 276])
LIPS_OUT = (61, 291, [61, 185, 40, 39, 37, 0, 267, 269, 270, 409, 291],
            [61, 146, 91, 181, 84, 17, 314, 405, 321, 375, 291])
LIPS_IN = (78, 308, [78, 191, 80, 81, 82, 13, 312, 311, 310, 415, 308],
           [78, 95, 88, 178, 87, 14, 317, 402, 318, 324, 308])

# 95 index -> mesh index for the nose: mirror pairs of mesh points chosen as
# the ones lying closest (median over the kit's faces, in inter-ocular units)
# to where the mean shape's nose points fall on the faces: the bridge's sides
# at the inner eye corners (193, 417), the sides of the nose (188, 412;
# 236, 456), the wings (209, 429; 64, 294) and the nostrils' lower edge
# (242, 462).
NOSE = {63: 193, 64: 188, 65: 236, 66: 209, 67: 64, 68: 242,
        69: 462, 70: 294, 71: 429, 72: 456, 73: 412, 74: 417}


_axis_fracs = c95.axis_fracs
_along = c95.along_axis


def _feature(m, spec, a95, b95, first95, second95, out):
    ia, ib, l1, l2 = spec
    a, b = m[ia], m[ib]
    out[a95], out[b95] = a, b
    for idx, line in ((first95, l1), (second95, l2)):
        pts = _along(m[line], a, b, _axis_fracs(idx, a95, b95))
        for i, p in zip(idx, pts):
            out[i] = p


def mesh_to_95(mesh):
    """95-point contour from the mesh's points ((478, 2) or flat list)."""
    m = np.asarray(mesh, np.float64).reshape(-1, 2)
    out = np.zeros((95, 2))
    _feature(m, LEFT_EYE, 39, 45, [40, 41, 42, 43, 44], [50, 49, 48, 47, 46], out)
    _feature(m, RIGHT_EYE, 51, 57, [52, 53, 54, 55, 56], [62, 61, 60, 59, 58], out)
    _feature(m, LEFT_BROW, 19, 24, [20, 21, 22, 23], [28, 27, 26, 25], out)
    _feature(m, RIGHT_BROW, 29, 34, [30, 31, 32, 33], [38, 37, 36, 35], out)
    _feature(m, LIPS_OUT, 75, 81, [76, 77, 78, 79, 80], [86, 85, 84, 83, 82], out)
    _feature(m, LIPS_IN, 87, 91, [88, 89, 90], [94, 93, 92], out)
    for i, j in NOSE.items():
        out[i] = m[j]
    # Outline: the silhouette from the forehead down the picture's left side,
    # round the chin (152) and up the right side, put into the mean shape's
    # convention (ends at the eye line, points at the mean's arc fractions).
    sil = m[SILHOUETTE]
    start = SILHOUETTE.index(10)
    ring = np.concatenate([sil[start:], sil[:start]])
    poly = ring[::-1]
    if poly[len(poly) // 4, 0] > poly[3 * len(poly) // 4, 0]:
        poly = ring
    out[0:19] = c95.normalise_outline(poly, out)
    return out


def match_mesh(rec, box):
    """The mesh face of a teacher record that best overlaps a box (inclusive
    [l, t, r, b]); its 95 points, or None when no mesh face overlaps."""
    best, bi = None, 0.0
    for f in rec.get("faces", []):
        b = f["box"]
        iw = min(b[2], box[2]) - max(b[0], box[0]) + 1
        ih = min(b[3], box[3]) - max(b[1], box[1]) + 1
        if iw <= 0 or ih <= 0:
            continue
        inter = iw * ih
        area = (b[2] - b[0] + 1) * (b[3] - b[1] + 1) + (box[2] - box[0] + 1) * (box[3] - box[1] + 1) - inter
        iou = inter / area
        if iou > bi:
            best, bi = f, iou
    if best is None or bi < 0.2:
        return None
    return mesh_to_95(best["mesh"])
