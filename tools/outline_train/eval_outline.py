#!/usr/bin/python3
"""Scores the library's contours on a data kit split: runs an sp-outline binary on every photo of
the split's contour truth (many photos per process, as a host loads them), in mode 0 and mode 1,
and scores them with the kit's eval_contour.py beside the default outline's mean shape placed in
the same detected boxes.

  eval_outline.py --kit WORK/kit --sp-outline BUILD/bin/sp-outline --out DIR [--split val]
                  [--modes 0,1] [--real]

--real keeps only the kit's own photos (no synthesised ones). Writes DIR/mode0.jsonl,
DIR/mode1.jsonl, DIR/meanbox.jsonl (eval_contour's format) and prints the scores.
"""
import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "datakit"))
import contour95 as c95  # noqa: E402
import evalcore as ec  # noqa: E402


def run(binary, mode, images, chunk=40):
    lines = []
    for i in range(0, len(images), chunk):
        p = subprocess.run([binary, "--mode", str(mode)] + images[i:i + chunk], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
        lines += [json.loads(x) for x in p.stdout.splitlines() if x.strip()]
    return lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kit", required=True)
    ap.add_argument("--sp-outline", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--split", default="val")
    ap.add_argument("--modes", default="0,1")
    ap.add_argument("--real", action="store_true")
    a = ap.parse_args()
    kit = os.path.abspath(a.kit)
    os.makedirs(a.out, exist_ok=True)
    truth_path = os.path.join(kit, "contour_truth_%s.jsonl" % a.split)
    truth = [json.loads(x) for x in open(truth_path)]
    if a.real:
        truth = [t for t in truth if "/synth/" not in t["image"]]
        truth_path = os.path.join(a.out, "truth.jsonl")
        with open(truth_path, "w") as f:
            for t in truth:
                f.write(json.dumps(t) + "\n")
    images = sorted({os.path.join(kit, t["image"]) for t in truth})
    for mode in [int(m) for m in a.modes.split(",")]:
        out = run(a.sp_outline, mode, images)
        pred = os.path.join(a.out, "mode%d.jsonl" % mode)
        with open(pred, "w") as f:
            for o in out:
                f.write(json.dumps({"image": o["image"], "contour95": o["points"]}) + "\n")
        if mode == min(int(m) for m in a.modes.split(",")):
            with open(os.path.join(a.out, "meanbox.jsonl"), "w") as f:
                for o in out:
                    l, t, r, b = o["box"]
                    w, h = r - l + 1, b - t + 1
                    pts = [[l + w * x, t + h * y] for x, y in c95.MEAN95]
                    f.write(json.dumps({"image": o["image"], "contour95": pts}) + "\n")
        s = ec.score_contours(ec.read_contours(truth_path), ec.read_contours(pred, True), 0.10)
        print("mode %d: %s" % (mode, json.dumps({k: (v if not isinstance(v, dict) else {kk: round(vv, 4) for kk, vv in v.items()}) for k, v in s.items()})))
    s = ec.score_contours(ec.read_contours(truth_path), ec.read_contours(os.path.join(a.out, "meanbox.jsonl"), True), 0.10)
    print("mean shape in the box: %s" % json.dumps({k: (v if not isinstance(v, dict) else {kk: round(vv, 4) for kk, vv in v.items()}) for k, v in s.items()}))


if __name__ == "__main__":
    main()
