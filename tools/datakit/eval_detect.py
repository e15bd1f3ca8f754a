#!/usr/bin/python3
"""Face detection score: recall and precision at IoU >= 0.4, mean IoU of the
matched faces, split by face width under and from 40 pixels.

  eval_detect.py TRUTH PRED [--min-iou 0.4] [--json] [--name NAME] [--ms T]

TRUTH: the data kit's detect_truth_*.jsonl, a face label file or folder of
them (samples/), or detection text lines. PRED: detection text lines
"IMAGE LEFT TOP RIGHT BOTTOM ORIENTATION" (what sp-detect prints); a line
with IMAGE alone stands for an image with no detection. Formats in
evalcore.py. Exit status 2 on a malformed file.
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
    ap.add_argument("--min-iou", type=float, default=0.4)
    ap.add_argument("--json", action="store_true", help="print the scores as one JSON object")
    ap.add_argument("--name", default=None, help="detector name for the table row")
    ap.add_argument("--ms", type=float, default=None, help="mean time per image to show in the row")
    a = ap.parse_args(argv)
    try:
        truth = ec.read_detect_truth(a.truth)
        preds = ec.read_detections(a.pred)
    except (ec.FormatError, OSError, KeyError) as e:
        print("eval_detect: %s" % e, file=sys.stderr)
        return 2
    s = ec.score_detections(truth, preds, a.min_iou)
    if a.name:
        s["name"] = a.name
    if a.ms is not None:
        s["ms_per_image"] = a.ms
    if a.json:
        print(json.dumps(s))
        return 0
    print("images %d (IoU >= %.2f)%s" % (s["images"], a.min_iou,
                                          ", %d predicted images not in the truth" % len(s["unknown_images"])
                                          if s["unknown_images"] else ""))
    print("%-6s %6s %8s %6s %7s %9s %8s" % ("faces", "truth", "detected", "false", "recall", "precision", "mean IoU"))
    for c in ("small", "large", "all"):
        v = s[c]
        print("%-6s %6d %8d %6d %7s %9s %8s" % (c, v["truth"], v["detected"], v["false"], ec.fmt(v["recall"]),
                                               ec.fmt(v["precision"]), ec.fmt(v["mean_iou"])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
