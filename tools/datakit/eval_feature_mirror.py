#!/usr/bin/python3
"""Left against right: the feature base's eye corners and eye centres per eye, on the photos and on
their left-right mirrored copies.

  eval_feature_mirror.py --kit WORK/kit --tool BUILD/bin/sp-features-ideal --work TMP
                         [--split train] [--table eye=FILE]

For the upright faces of the split (those eval_features.py scores, from the kit's box) it runs
`sp-features-ideal` on the photos and on mirrored copies (written as PNG into TMP; box and teacher
contour mirrored with x -> width - 1 - x and the contour's left and right points swapped), and prints
per eye the signed error of the eye-centre engine's centres ("centres") and of the corners from the
library's own search ("own") and from the true eye centres ("ideal_eyes"): the share within 0.10
of the inter-ocular distance, the mean error, and the median error outward (away from the other
eye along the teacher's eye line) and downward (across it), over the inter-ocular distance.

The mirror test: in the mirrored photo the image-left eye is the original's image-right eye, so
each eye is seen once by the first eye's steps and once by the second's. A left-right symmetric
system gives both the same error; the paired rows print, for the same eye, the error through the
first eye's steps minus the error through the second's (outward, over the inter-ocular distance),
and how many faces give the same point to the pixel.
"""

import argparse
import math
import os
import statistics
import subprocess

from eval_feature_ideal import parse_runs, truth_line
from eval_features import LIMIT, load_faces, mean_pt

CORNERS = ["F0", "F3", "F4", "F7"]  # the tool's first four corners, in its order
REF = {"F0": 39, "F3": 45, "F4": 51, "F7": 57}
RUNS = ["centres", "own", "ideal_eyes"]
PARTNER = {"F0": "F7", "F3": "F4", "F4": "F3", "F7": "F0"}


def mirror_face(f, path):
    """The face of the photo mirrored left-right (written to path by the caller)."""
    from contour95 import MIRROR95
    w = f["width"]
    b, c = f["box"], f["contour"]
    return {"path": path, "box": [w - 1 - b[2], b[1], w - 1 - b[0], b[3]], "width": w, "height": f["height"],
            "contour": [(w - 1 - c[MIRROR95[i]][0], c[MIRROR95[i]][1]) for i in range(95)]}


def signed_errors(contour, runs):
    """Per (run, corner): (outward, downward, distance) over the inter-ocular distance. The run
    "centres" holds the engine's left centre in F0 and F3 and its right one in F4 and F7; they are
    scored against the teacher's eye centres."""
    le, re = mean_pt(contour[39:51]), mean_pt(contour[51:63])
    iod = math.hypot(re[0] - le[0], re[1] - le[1])
    ux, uy = (re[0] - le[0]) / iod, (re[1] - le[1]) / iod
    out = {}
    for r in RUNS:
        for j, n in enumerate(CORNERS):
            left = n in ("F0", "F3")
            t = (le if left else re) if r == "centres" else contour[REF[n]]
            dx, dy = runs[r][j][0] - t[0], runs[r][j][1] - t[1]
            along = (dx * ux + dy * uy) / iod
            out[(r, n)] = (-along if left else along, (dy * ux - dx * uy) / iod, math.hypot(dx, dy) / iod)
    return out


def run_tool(tool, extra, faces, lst):
    """The tool's runs per face (None where it gave no line), in the order of faces."""
    order = sorted(range(len(faces)), key=lambda i: faces[i]["path"])
    with open(lst, "w") as out:
        for i in order:
            out.write(truth_line(faces[i]) + "\n")
    by_path = parse_runs(subprocess.run([tool] + extra + [lst], stdout=subprocess.PIPE, text=True).stdout.splitlines())
    res, seen = [None] * len(faces), {}
    for i in order:
        p = faces[i]["path"]
        k = seen.get(p, 0)
        seen[p] = k + 1
        got = by_path.get(p, [])
        res[i] = got[k] if k < len(got) else None
    return res


def per_eye_table(errs, title):
    print(title)
    print("| run | point | within 0.10 | mean | median outward | median downward |")
    print("|---|---|---|---|---|---|")
    for r in RUNS:
        for n in (["F0", "F7"] if r == "centres" else CORNERS):
            v = [e[(r, n)] for e in errs if e is not None]
            name = {"F0": "left", "F7": "right"}[n] if r == "centres" else n
            print("| %s | %s | %.3f | %.3f | %.3f | %.3f |" % (
                r, name, sum(a[2] <= LIMIT for a in v) / len(v), statistics.mean(a[2] for a in v),
                statistics.median(a[0] for a in v), statistics.median(a[1] for a in v)))


def paired_table(orig, mirr):
    pairs = [(a, b) for a, b in zip(orig, mirr) if a is not None and b is not None]
    print("Mirror test (%d faces): the same eye through the first eye's steps minus through the second's" % len(pairs))
    print("| run | eye | within 0.10 first, second | outward difference median, mean | same pixel |")
    print("|---|---|---|---|---|")
    for r in RUNS:
        for first in (["F0"] if r == "centres" else ["F0", "F3"]):
            second = PARTNER[first]
            for eye, first_in_mirror in (("original's right", True), ("original's left", False)):
                # The original's right eye meets the first eye's steps in the mirrored photo and the
                # second eye's in the original; the original's left eye the other way round.
                d, same, w1, w2 = [], 0, 0, 0
                for a, b in pairs:
                    e1 = (b if first_in_mirror else a)[(r, first)]
                    e2 = (a if first_in_mirror else b)[(r, second)]
                    d.append(e1[0] - e2[0])
                    same += abs(e1[0] - e2[0]) < 1e-9 and abs(e1[1] - e2[1]) < 1e-9
                    w1 += e1[2] <= LIMIT
                    w2 += e2[2] <= LIMIT
                print("| %s | %s, %s | %.3f, %.3f | %.4f, %.4f | %d |" % (
                    r, eye, first + "/" + second, w1 / len(pairs), w2 / len(pairs), statistics.median(d),
                    statistics.mean(d), same))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--kit", required=True)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--split", default="train")
    ap.add_argument("--table", help="eye=FILE: another open-eye table")
    args = ap.parse_args()
    from PIL import Image
    faces = load_faces(args.kit, args.split)
    for f in faces:
        f["path"] = os.path.join(args.kit, f["image"])
    os.makedirs(os.path.join(args.work, "mirrored"), exist_ok=True)
    mirrored = []
    for f in faces:
        dst = os.path.join(args.work, "mirrored", f["image"].replace("/", "_") + ".png")
        if not os.path.exists(dst):
            Image.open(f["path"]).convert("RGB").transpose(Image.Transpose.FLIP_LEFT_RIGHT).save(dst)
        mirrored.append(mirror_face(f, dst))
    extra = ["--table", args.table] if args.table else []
    errs = []
    for fs, name in ((faces, "photos"), (mirrored, "mirrored")):
        runs = run_tool(args.tool, extra, fs, os.path.join(args.work, "list_%s.txt" % name))
        errs.append([signed_errors(f["contour"], r) if r else None for f, r in zip(fs, runs)])
    per_eye_table(errs[0], "Photos of the %s split (%d faces)" % (args.split, len(faces)))
    per_eye_table(errs[1], "Mirrored photos (the image-left eye is the original's image-right eye)")
    paired_table(errs[0], errs[1])
    return 0


if __name__ == "__main__":
    main()
