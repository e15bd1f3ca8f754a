#!/usr/bin/python3
"""Lists the labelled faces of a data kit for the contour trainer, one face a line:

  IMAGE  MIRROR  LEFT TOP SIDE  X0 Y0 ... X94 Y94  IDENTITY

IMAGE is the photo's absolute path; MIRROR 1 means the trainer flips the photo left to right and
the points are already those of the mirrored face (contour95.mirror95: partners swapped, brows
resampled). The box is where the library's detector frames the face: the square in which the
default outline's mean shape best covers the contour (least squares), replaced by the detector's
own upright box of the face where one matches it, and moved and scaled by the median relation of
the matched boxes to their squares where none does (the relation differs much between photo
sources, so each matched face keeps its own box).

  prep.py KIT SPLIT [--no-mirror] [--detections FILE] [--folds K,...] > LIST.tsv
  prep.py KIT SPLIT --photos [--folds K,...] > PHOTOS.txt

--photos lists the split's photos (absolute paths, one a line) to hand to sp-detect; FILE is
sp-detect's output on them (IMAGE LEFT TOP RIGHT BOTTOM ORIENTATION). Without --detections the
boxes are the fitted squares themselves. The relation found is reported on stderr. --folds keeps
the photos whose faces all come from sources of those folds (source_fold in the manifest): a model
trained so is measured on the training sources of the other folds (eval_outline.py --fold).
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


UPRIGHT = 1      # sp-detect's orientation code of an upright face
MATCH_REACH = 0.3  # a detection belongs to the nearest square whose centre is this close (of its side)


def read_detections(path):
    """{absolute image path: [(cx, cy, side), ...]} of the upright detections of sp-detect's output,
    read as the search reads a host's face (left, top and a width of right - left + 1)."""
    dets = {}
    with open(path) as f:
        for line in f:
            w = line.split()
            if len(w) != 6 or int(w[5]) != UPRIGHT:
                continue
            left, top, right, bottom = (float(v) for v in w[1:5])
            side = right - left + 1
            dets.setdefault(w[0], []).append((left + side / 2, top + (bottom - top + 1) / 2, side))
    return dets


def detector_relation(squares, dets):
    """Each fitted square's (dx, dy, ratio) to the detection matched to it (the detector's centre
    minus the square's, over the square's side, and its side over the square's), None where no
    detection matches; and the median relation of the matched ones.
    squares: [(image, (left, top, side)), ...]."""
    each = []
    for image, (left, top, side) in squares:
        cx, cy = left + side / 2, top + side / 2
        best = None
        for dcx, dcy, dside in dets.get(image, []):
            dist = np.hypot(dcx - cx, dcy - cy) / side
            if dist < MATCH_REACH and (best is None or dist < best[0]):
                best = (dist, (dcx - cx) / side, (dcy - cy) / side, dside / side)
        each.append(None if best is None else best[1:])
    rows = [r for r in each if r is not None]
    if not rows:
        sys.exit("prep.py: no detection matches a labelled face")
    rel = np.median(np.asarray(rows), axis=0)
    return each, (float(rel[0]), float(rel[1]), float(rel[2]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kit")
    ap.add_argument("split")
    ap.add_argument("--no-mirror", action="store_true")
    ap.add_argument("--detections")
    ap.add_argument("--photos", action="store_true")
    ap.add_argument("--folds", help="keep the photos whose faces all come from sources of these folds")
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
    if a.folds is not None:
        folds = {int(k) for k in a.folds.split(",")}
        # A photo that shows anyone of another fold (a group put together from several sources)
        # is left out whole.
        other = {d["image"] for d in faces if d.get("source_fold") not in folds}
        faces = [d for d in faces if d["image"] not in other]
    if a.photos:
        for image in sorted({d["image"] for d in faces}):
            print(os.path.join(kit, image))
        return
    relations = [(0.0, 0.0, 1.0)] * len(faces)
    if a.detections:
        squares = [(os.path.join(kit, d["image"]), mean_square(np.asarray(d["contour95"], np.float64)))
                   for d in faces]
        each, median = detector_relation(squares, read_detections(a.detections))
        relations = [median if r is None else r for r in each]
        print("detector boxes on %d of %d faces, median side %.4f of the fitted square, centre %+.4f across "
              "and %+.4f down (of the side)" % (sum(r is not None for r in each), len(faces), median[2],
                                                 median[0], median[1]), file=sys.stderr)
    for d, (dx, dy, ratio) in zip(faces, relations):
        p = np.asarray(d["contour95"], np.float64)
        variants = [(0, p)]
        if not a.no_mirror:
            variants.append((1, c95.mirror95(p, widths[d["image"]])))
        for mirror, q in variants:
            left, top, side = mean_square(q)
            # the mirrored photo's detector box is the mirror of the photo's: its shift across flips
            cx = left + side / 2 + (-dx if mirror else dx) * side
            cy = top + side / 2 + dy * side
            side *= ratio
            left, top = cx - side / 2, cy - side / 2
            pts = " ".join("%.2f %.2f" % (x, y) for x, y in q)
            print("%s\t%d\t%d %d %d\t%s\t%s" % (os.path.join(kit, d["image"]), mirror, round(left), round(top),
                                                 round(side), pts, d["identity"]))


if __name__ == "__main__":
    main()
