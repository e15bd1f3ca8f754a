#!/usr/bin/python3
"""Where the library's face boxes sit against the square in which the default outline's mean shape
best covers each labelled face (least squares over the 95 points: x = left + side * X,
y = top + side * Y), on the real photos of a kit split and their turned copies, from the
detections that eval_classes.py wrote (DIR/ours.txt and DIR/turned/).

  box_offsets.py --kit WORK/kit --split train --dir DIR

Prints, as the median over the split's people (one person's video frames would outweigh the
others), the box centre's offset towards the chin and across the face and the box side, each over
the square's side; faces rolled by more than 10 degrees are left out. outputShift and outputScale
of the table set are chosen from these.
"""
import argparse
import json
import os
import sys

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "datakit"))
sys.path.insert(0, HERE)
import contour95 as c95  # noqa: E402
import eval_classes as E  # noqa: E402
import evalcore as ec  # noqa: E402

CHIN = {0: (0, 1), 90: (-1, 0), 180: (0, -1), 270: (1, 0)}


def outline_square(p):
    a = np.zeros((190, 3))
    b = np.zeros(190)
    a[:95, 0] = 1
    a[:95, 2] = c95.MEAN95[:, 0]
    b[:95] = p[:, 0]
    a[95:, 1] = 1
    a[95:, 2] = c95.MEAN95[:, 1]
    b[95:] = p[:, 1]
    x, y, s = np.linalg.lstsq(a, b, rcond=None)[0]
    return x + s / 2, y + s / 2, s


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kit", required=True)
    ap.add_argument("--split", default="train")
    ap.add_argument("--dir", required=True)
    a = ap.parse_args()
    kit, out = os.path.abspath(a.kit), os.path.abspath(a.dir)
    preds = ec.read_detections(os.path.join(out, "ours.txt"))
    faces = {}
    for line in open(os.path.join(kit, "manifest.jsonl")):
        e = json.loads(line)
        if (e["kind"] == "face" and e["split"] == a.split and not e["flags"] and "synth_from" not in e
                and abs(e["roll"]) < 10 and "val_small/" not in e["image"]):
            faces.setdefault(e["image"], []).append(e)
    per = {}
    for name, fs in faces.items():
        w, h = Image.open(os.path.join(kit, name)).size
        for deg in E.TURNS:
            pname = name if deg == 0 else os.path.join(out, "turned", str(deg), name)
            for f in fs:
                cx, cy, s = outline_square(np.asarray(f["contour95"], np.float64))
                t = E.turn_box([cx, cy, cx, cy], deg, w, h)
                g = E.turn_box(f["box"], deg, w, h)
                dets = preds.get(pname, [])
                best = max(dets, key=lambda d: ec.iou(g, d[:4]), default=None)
                if best is None or ec.iou(g, best[:4]) < 0.4:
                    continue
                dx = (best[0] + best[2]) / 2.0 - t[0]
                dy = (best[1] + best[3]) / 2.0 - t[1]
                cxn, cyn = CHIN[deg]
                per.setdefault(f["identity"], []).append(
                    ((dx * cxn + dy * cyn) / s, (dx * cyn - dy * cxn) / s, (best[2] - best[0] + 1) / s))
    rows = []
    for ident, v in sorted(per.items()):
        m = np.median(np.asarray(v), 0)
        rows.append(m)
        print("%-24s %5d faces: towards the chin %+.3f, across %+.3f, side %.3f" % (ident, len(v), *m))
    m = np.median(np.asarray(rows), 0)
    print("median over %d people: towards the chin %+.4f, across %+.4f, side %.4f" % (len(rows), *m))
    return 0


if __name__ == "__main__":
    sys.exit(main())
