"""Turns teacher outputs into face labels (the records of the label files
and of the data kit's manifest)."""

import json
import os

import numpy as np

import contour95 as c95

HERE = os.path.dirname(os.path.abspath(__file__))
ANCHORS_PATH = os.path.join(HERE, "dlib68_anchors.json")

# A HOG detection under this score is not taken as a face (the detector's
# weak hits are mostly clothing and background texture).
MIN_DLIB_SCORE = 0.3
# Faces whose two teachers differ by more than this (mean distance over the
# inter-ocular distance) are flagged "teachers_disagree" and left out of the
# training and validation sets.
MAX_DISAGREEMENT = 0.10


def load_anchors(path=ANCHORS_PATH):
    with open(path) as f:
        return np.array(json.load(f)["anchors"], np.float64)


def save_anchors(anchors, count, path=ANCHORS_PATH):
    with open(path, "w") as f:
        json.dump({"about": "dlib's 68 points placed in the frame of the 95-point mean shape "
                            "(x over the face rectangle's width, y over its height); built by "
                            "build_kit.sh from the Procrustes mean of %d faces" % count,
                   "anchors": [[round(float(x), 6), round(float(y), 6)] for x, y in anchors]},
                  f, indent=0)
        f.write("\n")


def group_errors(a95, b95):
    """Mean point distance over the inter-ocular distance of b, per group and
    overall."""
    a = np.asarray(a95, np.float64)
    b = np.asarray(b95, np.float64)
    iod = max(c95.inter_ocular(b), 1e-6)
    d = np.linalg.norm(a - b, axis=1) / iod
    out = {g: float(d[idx].mean()) for g, idx in c95.GROUPS.items()}
    out["overall"] = float(d.mean())
    return out


def rnd(p, nd=1):
    return [[round(float(x), nd), round(float(y), nd)] for x, y in np.asarray(p)]


def face_label(pts68, anchors, teacher_box=None, score=None, mesh95=None, mesh_pts=None):
    """One face's label from dlib's 68 points and, when the mesh teacher saw
    the face, its 95 points mapped from the mesh."""
    p68 = np.asarray(pts68, np.float64).reshape(68, 2)
    from_dlib = c95.dlib_to_95(p68, anchors)
    roll, yaw = c95.roll_yaw_68(p68)
    flags = []
    agreement = None
    if mesh95 is not None:
        m95 = np.asarray(mesh95, np.float64)
        agreement = {k: round(v, 4) for k, v in group_errors(m95, from_dlib).items()}
        # Where both teachers saw the face the label is their mean: their
        # errors are independent, so the mean is closer than either.
        p95 = 0.5 * (m95 + from_dlib)
        source = "mean"
        if agreement["overall"] > MAX_DISAGREEMENT:
            flags.append("teachers_disagree")
    else:
        p95 = from_dlib
        source = "dlib68"
    if abs(yaw) > 35:
        flags.append("turned")
    face = {
        "box": c95.box_from_95(p95, roll),
        "contour95": rnd(p95),
        "contour95_from": source,
        "dlib68": rnd(p68, 0),
        "roll": round(roll, 1),
        "yaw": round(yaw, 1),
        "iod": round(c95.inter_ocular(p95), 1),
        "agreement": agreement,
        "flags": flags,
    }
    if teacher_box is not None:
        face["teacher_box"] = [int(v) for v in teacher_box]
    if score is not None:
        face["teacher_score"] = round(float(score), 3)
    if mesh95 is not None:
        face["dlib95"] = rnd(from_dlib)
        face["mesh95"] = rnd(mesh95)
    return face
