#!/usr/bin/python3
"""How far the feature base's eye and mouth corner steps get when handed ideal inputs.

  eval_feature_ideal.py --kit WORK/kit --tool BUILD/bin/sp-features-ideal --work TMP [--split val]
                        [--json OUT.json]

For the upright faces of the split (those eval_features.py scores, from the kit's box) it hands
`sp-features-ideal` the teacher's eye centres (means of 39-50 and 51-62), nose (mean of 66, 67,
70, 71; its ends the outermost columns of 63-74) and mouth box (bounding box of 75-94), and prints
per corner group the share within 0.10 of the inter-ocular distance and the mean error for:
the library's own search; the eight-point refinement from the true eye centres; the fallback
corners that refinement places from the eye centres alone (a quarter of the eye distance out from
each centre, the inner ones 0.3 and 0.7 of the span), from the true centres ("fallback") and from
the eye-centre engine's own centres ("own_fallback"); the mouth corner step from a region framed
around the true mouth; the same step from the box expected below the true nose. Last, the share
of the engine's own eye centres within 0.10 of the true ones.
"""

import argparse
import json
import math
import os
import subprocess

from eval_features import LIMIT, load_faces, mean_pt

REF = {"F0": 39, "F3": 45, "F4": 51, "F7": 57, "F8": 75, "F10": 81}
ORDER = ["F0", "F3", "F4", "F7", "F8", "F10"]
GROUPS = [("eye corners", ["F0", "F3", "F4", "F7"]), ("outer eye F0 F7", ["F0", "F7"]),
          ("inner eye F3 F4", ["F3", "F4"]), ("mouth corners", ["F8", "F10"])]
RUNS = ["own", "ideal_eyes", "fallback", "own_fallback", "ideal_mouth", "nose_mouth"]


def truth_line(f):
    c = f["contour"]
    le, re = mean_pt(c[39:51]), mean_pt(c[51:63])
    nose = mean_pt([c[i] for i in (66, 67, 70, 71)])
    nx = [p[0] for p in c[63:75]]
    mx, my = [p[0] for p in c[75:95]], [p[1] for p in c[75:95]]
    vals = [le[0], le[1], re[0], re[1], nose[0], nose[1], min(nx), max(nx), min(mx), min(my), max(mx), max(my)]
    b = f["box"]
    return "%s %d %d %d %d %s" % (f["path"], b[0], b[1], b[2], b[3], " ".join("%.2f" % v for v in vals))


def fallback(le, re):
    """The refinement's corners placed from the eye centres alone (integer steps left out)."""
    dx, dy = re[0] - le[0], re[1] - le[1]
    L, R, T, B = le[0] - dx / 4, re[0] + dx / 4, le[1] - dy / 4, re[1] + dy / 4
    S = R - L
    return {"F0": (L, T), "F3": (L + 0.3 * S, (T + B) / 2), "F4": (L + 0.7 * S, (T + B) / 2), "F7": (R, B)}


def parse_runs(lines):
    """The tool's lines by photo, in order: per face a dict of run name -> the six corners."""
    by_path = {}
    for line in lines:
        t = line.split()
        runs, i = {}, 1
        while i < len(t):
            runs[t[i]] = [(int(t[i + 1 + 2 * k]), int(t[i + 2 + 2 * k])) for k in range(6)]
            i += 13
        by_path.setdefault(t[0], []).append(runs)
    return by_path


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kit", required=True)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--split", default="val")
    ap.add_argument("--json")
    args = ap.parse_args()
    faces = load_faces(args.kit, args.split)
    for f in faces:
        f["path"] = os.path.join(args.kit, f["image"])
    faces.sort(key=lambda f: f["path"])
    os.makedirs(args.work, exist_ok=True)
    lst = os.path.join(args.work, "ideal_%s.txt" % args.split)
    with open(lst, "w") as out:
        for f in faces:
            out.write(truth_line(f) + "\n")
    res = subprocess.run([args.tool, lst], stdout=subprocess.PIPE, text=True).stdout.splitlines()
    by_path = parse_runs(res)
    errs = {r: {k: [] for k in ORDER} for r in RUNS}
    seen, centre_err = {}, []
    for f in faces:
        k = seen.get(f["path"], 0)
        seen[f["path"]] = k + 1
        got = by_path.get(f["path"], [])
        if k >= len(got):
            continue
        runs = got[k]
        c = f["contour"]
        le, re = mean_pt(c[39:51]), mean_pt(c[51:63])
        iod = math.hypot(re[0] - le[0], re[1] - le[1])
        runs["fallback"] = [fallback(le, re).get(n, (0, 0)) for n in ORDER]
        own_c = runs["centres"]
        runs["own_fallback"] = [fallback(own_c[0], own_c[3]).get(n, (0, 0)) for n in ORDER]
        for name, (a, t) in (("left", (own_c[0], le)), ("right", (own_c[3], re))):
            centre_err.append(math.hypot(a[0] - t[0], a[1] - t[1]) / iod)
        for r in RUNS:
            for j, n in enumerate(ORDER):
                if (r in ("fallback", "own_fallback") and n in ("F8", "F10")) or \
                        (r in ("ideal_mouth", "nose_mouth") and n not in ("F8", "F10")):
                    continue
                p, q = runs[r][j], c[REF[n]]
                errs[r][n].append(math.hypot(p[0] - q[0], p[1] - q[1]) / iod)
    table = {}
    print("faces %d, measured %d" % (len(faces), len(errs["own"]["F0"])))
    print("%-16s %s" % ("", " ".join("%-20s" % r for r in RUNS)))
    for name, keys in GROUPS:
        cells = []
        for r in RUNS:
            v = [e for k in keys for e in errs[r][k]]
            if v:
                share, mean = sum(e <= LIMIT for e in v) / len(v), sum(v) / len(v)
                table.setdefault(name, {})[r] = [share, mean]
                cells.append("%.3f, %.3f" % (share, mean))
            else:
                cells.append("-")
        print("%-16s %s" % (name, " ".join("%-20s" % c for c in cells)))
    if centre_err:
        print("eye-centre engine: centres within 0.10 %.3f, mean error %.3f" %
              (sum(e <= LIMIT for e in centre_err) / len(centre_err), sum(centre_err) / len(centre_err)))
    if args.json:
        with open(args.json, "w") as out:
            json.dump(table, out, indent=1)


if __name__ == "__main__":
    main()
