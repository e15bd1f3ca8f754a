#!/usr/bin/python3
"""Lists the labelled faces of a data kit for the contour trainer, one face a line:

  IMAGE  MIRROR  LEFT TOP SIDE  X0 Y0 ... X94 Y94  IDENTITY

IMAGE is the photo's absolute path; MIRROR 1 means the trainer flips the photo left to right and
the points are already those of the mirrored face (contour95.mirror95: partners swapped, brows
resampled). The box is the square in which the default outline's mean shape best covers the
contour (least squares), which is where the library's detector frames a face.

  prep.py KIT SPLIT [--no-mirror] > LIST.tsv
"""
import argparse
import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "datakit"))
import contour95 as c95  # noqa: E402


def mean_square(p):
    """(left, top, side) of the least-squares fit x = left + side * X, y = top + side * Y."""
    a = np.zeros((190, 3))
    b = np.zeros(190)
    a[:95, 0] = 1
    a[:95, 2] = c95.MEAN95[:, 0]
    b[:95] = p[:, 0]
    a[95:, 1] = 1
    a[95:, 2] = c95.MEAN95[:, 1]
    b[95:] = p[:, 1]
    sol = np.linalg.lstsq(a, b, rcond=None)[0]
    return sol


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kit")
    ap.add_argument("split")
    ap.add_argument("--no-mirror", action="store_true")
    a = ap.parse_args()
    kit = os.path.abspath(a.kit)
    widths = {}
    faces = []
    with open(os.path.join(kit, "manifest.jsonl")) as f:
        for line in f:
            d = json.loads(line)
            if d["kind"] == "image":
                widths[d["image"]] = d["width"]
            elif d["kind"] == "face" and d["split"] == a.split and not d.get("flags"):
                faces.append(d)
    for d in faces:
        p = np.asarray(d["contour95"], np.float64)
        variants = [(0, p)]
        if not a.no_mirror:
            variants.append((1, c95.mirror95(p, widths[d["image"]])))
        for mirror, q in variants:
            left, top, side = mean_square(q)
            pts = " ".join("%.2f %.2f" % (x, y) for x, y in q)
            print("%s\t%d\t%d %d %d\t%s\t%s" % (os.path.join(kit, d["image"]), mirror, round(left), round(top),
                                                 round(side), pts, d["identity"]))


if __name__ == "__main__":
    main()
