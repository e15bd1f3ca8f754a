#!/usr/bin/python3
"""Contour error: mean point distance over the inter-ocular distance (eye
centres: means of points 39-50 and 51-62 of the truth), per group (outline,
brows, eyes, nose, mouth) and overall, with the median and the share of faces
whose overall error exceeds 0.10.

  eval_contour.py TRUTH PRED [--fail-at 0.10] [--json] [--keep-flagged]

TRUTH and PRED: JSON lines {"image": I, "contour95": [[x, y] * 95]} (one face
a line; the data kit's contour_*.jsonl), lines {"image": I, "faces":
[{"contour95": ...}]}, or face label files / a folder of them (samples/).
Faces are paired per image by nearest centre (within one inter-ocular
distance). The mouth is also scored on the faces whose truth has an open mouth
(inner lips at least 0.10 of the mouth's width apart). Formats in evalcore.py.
Exit status 2 on a malformed file.
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import evalcore as ec  # noqa: E402


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("truth")
    ap.add_argument("pred")
    ap.add_argument("--fail-at", type=float, default=0.10)
    ap.add_argument("--json", action="store_true")
    ap.add_argument("--keep-flagged", action="store_true", help="score flagged truth faces too")
    a = ap.parse_args(argv)
    try:
        truth = ec.read_contours(a.truth, a.keep_flagged)
        preds = ec.read_contours(a.pred, True)
    except (ec.FormatError, OSError, KeyError) as e:
        print("eval_contour: %s" % e, file=sys.stderr)
        return 2
    s = ec.score_contours(truth, preds, a.fail_at)
    if a.json:
        print(json.dumps(s))
        return 0
    print("faces %d scored, %d without a prediction; failures (overall > %.2f): %s" %
          (s["faces"], s["missing"], a.fail_at, ec.fmt(s["failure_rate"])))
    print("%-8s %7s %7s" % ("group", "mean", "median"))
    for g in ec.GROUP_ORDER:
        print("%-8s %7s %7s" % (g, ec.fmt(s[g]["mean"], 4), ec.fmt(s[g]["median"], 4)))
    print("mouth of the %d open mouths (inner lips %.2f of the width apart or more): %s %s" %
          (s["open_faces"], ec.OPEN_MOUTH, ec.fmt(s["mouth_open"]["mean"], 4), ec.fmt(s["mouth_open"]["median"], 4)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
