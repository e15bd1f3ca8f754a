#!/usr/bin/python3
"""Do the library's faces depend on which decoder made the pixels? The JPEG photos of a kit split
(and, with --turns, the same photos turned by lossless JPEG transforms) are searched twice by
sp-detect: once from the JPEG file (the library's own decoder) and once from a PNG of the same
file decoded by libjpeg (through PIL; the two decoders differ by a level here and there). The
faces of the two runs are paired per photo.

  decoder_stability.py --kit WORK/kit --sp-detect BUILD/bin/sp-detect --out DIR
                       [--split val|train|holdout] [--turns] [--tolerance 2] [--sp-args "..."]

Two faces are the same when their orientation codes are equal and every edge of the boxes lies
within the tolerance, in pixels of the detector's working image (the photo shrunk to at most 240
pixels on its long side; 2 by default, so about 8 photo pixels on a 1,000-pixel photo). Prints
the counts, the share of photos whose faces are the same, and every photo that differs.
"""

import argparse
import os
import subprocess
import sys

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "datakit"))
import evalcore as ec  # noqa: E402

WORKING_SIDE = 240.0
TRANSFORMS = {0: None, 90: "90", 180: "180", 270: "270"}


def same_faces(a, b, tol):
    """Pairs the faces of two runs on one photo; -> (paired, only in a, only in b, code changes).
    a and b: lists of [l, t, r, b, code]; tol in photo pixels."""
    left = list(b)
    paired = codes = 0
    only_a = []
    for f in a:
        best = None
        for g in left:
            d = max(abs(f[i] - g[i]) for i in range(4))
            if d <= tol and (best is None or d < best[0]):
                best = (d, g)
        if best is None:
            only_a.append(f)
            continue
        left.remove(best[1])
        if best[1][4] != f[4]:
            codes += 1
        else:
            paired += 1
    return paired, only_a, left, codes


def run(sp_detect, images, cwd, args):
    res = subprocess.run([sp_detect] + args + images, cwd=cwd, capture_output=True, text=True)
    if res.returncode != 0:
        raise SystemExit("sp-detect failed: " + res.stderr[-2000:])
    out = {}
    for line in res.stdout.splitlines():
        p = line.split()
        if not p:
            continue
        out.setdefault(p[0], [])
        if len(p) >= 6:
            out[p[0]].append([int(v) for v in p[1:6]])
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kit", required=True)
    ap.add_argument("--sp-detect", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--split", default="val", choices=("val", "train", "holdout"))
    ap.add_argument("--turns", action="store_true")
    ap.add_argument("--tolerance", type=float, default=2.0)
    ap.add_argument("--sp-args", default="")
    a = ap.parse_args()
    kit = os.path.abspath(a.kit)
    out = os.path.abspath(a.out)
    truth = ec.read_detect_truth(os.path.join(kit, "detect_truth_%s.jsonl" % a.split))
    jpegs, pngs, tol = [], [], {}
    for name in sorted(truth):
        if not name.lower().endswith(".jpg"):
            continue
        for deg in (TRANSFORMS if a.turns else (0,)):
            if deg == 0:
                jpg = os.path.join(kit, name)
            else:
                # The JPEG turned without decoding: the same coefficients, so both decoders see
                # the same photo turned.
                jpg = os.path.join(out, "turned", str(deg), name)
                if not os.path.exists(jpg):
                    os.makedirs(os.path.dirname(jpg), exist_ok=True)
                    subprocess.run(["jpegtran", "-rotate", TRANSFORMS[deg], "-outfile", jpg,
                                    os.path.join(kit, name)], check=True)
            png = os.path.join(out, "libjpeg", str(deg), name[:-4] + ".png")
            if not os.path.exists(png):
                os.makedirs(os.path.dirname(png), exist_ok=True)
                Image.open(jpg).convert("RGB").save(png)
            w, h = Image.open(png).size
            jpegs.append(jpg)
            pngs.append(png)
            tol[jpg] = a.tolerance * max(w, h) / WORKING_SIDE if max(w, h) > WORKING_SIDE else a.tolerance
    args = a.sp_args.split()
    lib = run(os.path.abspath(a.sp_detect), jpegs, kit, args)
    ref = run(os.path.abspath(a.sp_detect), pngs, kit, args)
    n_lib = sum(len(lib.get(j, [])) for j in jpegs)
    n_ref = sum(len(ref.get(p, [])) for p in pngs)
    same_photos = paired = codes = missing = added = 0
    diffs = []
    for j, p in zip(jpegs, pngs):
        fa, fb = lib.get(j, []), ref.get(p, [])
        pr, only_a, only_b, cc = same_faces(fa, fb, tol[j])
        paired += pr
        codes += cc
        missing += len(only_b)
        added += len(only_a)
        if not only_a and not only_b and not cc:
            same_photos += 1
        else:
            diffs.append((os.path.relpath(j, kit), fa, fb))
    print("%s split of %s: %d JPEG photos%s; tolerance %g working pixels.\n" % (
        a.split, kit, len(jpegs), " (upright and turned by lossless transforms)" if a.turns else "", a.tolerance))
    print("| | photos | faces, library's decoder | faces, libjpeg | same face | other orientation | "
          "only with libjpeg | only with the library's decoder | photos with the same faces |")
    print("|---|---|---|---|---|---|---|---|---|")
    print("| %s | %d | %d | %d | %d | %d | %d | %d | %s |" % (
        a.split, len(jpegs), n_lib, n_ref, paired, codes, missing, added,
        ec.fmt(same_photos / float(len(jpegs)) if jpegs else None)))
    if diffs:
        print("\nPhotos whose faces differ (library's decoder / libjpeg):")
        for name, fa, fb in diffs:
            print("  %s: %s / %s" % (name, fa, fb))
    return 0


if __name__ == "__main__":
    sys.exit(main())
