#!/usr/bin/python3
"""Where the library's face boxes sit in each face's own upright frame, by orientation code and by
the face's roll, on a kit split and its turned copies, from the detections that eval_classes.py
wrote (DIR/ours.txt and DIR/turned/).

  rolled_box_offsets.py --kit WORK/kit --split val --dir DIR

Each labelled face's 95 points are fitted by the default outline's mean shape under a similarity
(place, size and turn): the face's square is the mean shape's unit square so placed, its side s,
its axis the mean shape's way down turned with it. A detection belongs to the face when its centre
lies within s / 2 of the square's centre (the nearest; a box moved off its face still counts,
where the IoU match would drop it). Prints the median (and quartiles) of the box centre's offset
towards the chin and across the face (to the face's right as the photo shows it), and of the box
side, each over s; and the same offsets over the inter-ocular distance. Groups: the found code's
kind (upright frontal or turned, codes 1 to 4; rolled, codes 5 to 12), and the face's roll from
its nearest quarter turn.
"""
import argparse
import json
import math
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
from eval_features import turn_point  # noqa: E402


def similarity_square(p):
    """-> (centre x, centre y, side, angle in degrees) of the mean shape's unit square fitted to the
    points p by least squares: p = [[a, -b], [b, a]] m + t."""
    m = c95.MEAN95 - 0.5
    n = len(m)
    a = np.zeros((2 * n, 4))
    a[:n, 0] = m[:, 0]
    a[:n, 1] = -m[:, 1]
    a[:n, 2] = 1
    a[n:, 0] = m[:, 1]
    a[n:, 1] = m[:, 0]
    a[n:, 3] = 1
    b = np.concatenate([p[:, 0], p[:, 1]])
    ca, sb, tx, ty = np.linalg.lstsq(a, b, rcond=None)[0]
    return tx, ty, math.hypot(ca, sb), math.degrees(math.atan2(sb, ca))


def roll_bin(angle):
    """The face's roll from its nearest quarter turn, in degrees, binned."""
    r = (angle + 45) % 90 - 45
    for lo, hi, name in ((-50, -20, "roll < -20"), (-20, -10, "-20..-10"), (-10, 10, "-10..10"),
                         (10, 20, "10..20"), (20, 50, "roll > 20")):
        if lo <= r < hi:
            return name
    return "?"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kit", required=True)
    ap.add_argument("--split", default="val")
    ap.add_argument("--dir", required=True)
    ap.add_argument("--rows", help="also write one JSON line per matched face here")
    a = ap.parse_args()
    kit, out = os.path.abspath(a.kit), os.path.abspath(a.dir)
    preds = ec.read_detections(os.path.join(out, "ours.txt"))
    faces = {}
    for line in open(os.path.join(kit, "manifest.jsonl")):
        e = json.loads(line)
        if e["kind"] == "face" and e["split"] == a.split and not e["flags"] and "val_small/" not in e["image"]:
            faces.setdefault(e["image"], []).append(e)
    groups = {}
    rows = []
    for name, fs in sorted(faces.items()):
        w, h = Image.open(os.path.join(kit, name)).size
        for q, deg in enumerate(E.TURNS):
            pname = name if deg == 0 else os.path.join(out, "turned", str(deg), name)
            dets = preds.get(pname, [])
            for f in fs:
                p = np.asarray([turn_point(v, q, w, h) for v in f["contour95"]], np.float64)
                cx, cy, s, ang = similarity_square(p)
                if s <= 0:
                    continue
                best, bd = None, 0.5 * s
                for d in dets:
                    dd = math.hypot((d[0] + d[2]) / 2.0 - cx, (d[1] + d[3]) / 2.0 - cy)
                    if dd < bd:
                        best, bd = d, dd
                if best is None:
                    continue
                code = int(best[4]) if len(best) > 4 else 0
                kind = "rolled codes 5-12" if 5 <= code <= 12 else "codes 1-4"
                t = math.radians(ang)
                down, right = (-math.sin(t), math.cos(t)), (math.cos(t), math.sin(t))
                dx = (best[0] + best[2]) / 2.0 - cx
                dy = (best[1] + best[3]) / 2.0 - cy
                along = (dx * down[0] + dy * down[1]) / s
                across = (dx * right[0] + dy * right[1]) / s
                side = (best[2] - best[0] + 1) / s
                iod = ec.inter_ocular(p.tolist())
                g = (kind, roll_bin(ang - 90 * q))
                v = (along, across, side, along * s / iod, across * s / iod)
                groups.setdefault(g, []).append(v)
                groups.setdefault((kind, "all"), []).append(v)
                rows.append({"image": pname, "code": code, "roll": round(((ang - 90 * q) + 45) % 90 - 45, 1),
                             "along": round(along, 4), "across": round(across, 4), "side": round(side, 4),
                             "synth": "synth_from" in f})
    if a.rows:
        with open(a.rows, "w") as o:
            for r in rows:
                o.write(json.dumps(r) + "\n")
    print("| found as | face's roll | faces | towards the chin / s | across / s | side / s | "
          "towards the chin / iod |")
    print("|---|---|---|---|---|---|---|")
    for g in sorted(groups):
        v = np.asarray(groups[g])
        q1, md, q3 = np.percentile(v, [25, 50, 75], axis=0)
        print("| %s | %s | %d | %+.3f (%+.3f, %+.3f) | %+.3f | %.3f (%.3f, %.3f) | %+.3f |" % (
            g[0], g[1], len(v), md[0], q1[0], q3[0], md[1], md[2], q1[2], q3[2], md[3]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
