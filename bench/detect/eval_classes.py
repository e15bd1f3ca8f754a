#!/usr/bin/python3
"""Face detection by class of photo on a kit split, upright and turned by 90, 180 and 270 degrees,
for the library (sp-detect) and, with --baselines, OpenCV's haarcascade_frontalface_alt2 and dlib's
HOG detector on the same photos; prints Markdown tables.

  eval_classes.py --kit WORK/kit --sp-detect BUILD/bin/sp-detect --out DIR [--split val|train|holdout]
                  [--sp-args "..."] [--baselines] [--teacher WORK/bin/teacher_dlib] [--min-frac 12]
                  [--fold N] [--jobs N]

The photos are the split's (the widened kit's synthesised ones included) and their copies turned
clockwise by 90, 180 and 270 degrees (written once into DIR/turned, exact pixel turns). A face
counts when its box is at least 1/12 (--min-frac) of the photo's long side; smaller ones become
ignored boxes. Classes: the synthesising operation of a photo (kit/images/synth/*_OP.jpg: grey,
cast, lowlight, blur, roll, edge, small, group), "real" for the kit's photos, "real_small" for
its shrunken validation copies, "faceless" for photos without faces (false detections only).
Recall and precision at IoU >= 0.4 (evalcore), and for the library the share of found faces with
the orientation code of their turn (codes 1, 5, 12 upright; 3, 10, 11 turned 90 degrees
clockwise; 4, 8, 9 at 180; 2, 6, 7 at 270). --jobs N runs N sp-detect processes at once, each on
a contiguous share of the photos (the same detections; ms / photo is their mean).
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "datakit"))
import baselines as bl  # noqa: E402
import evalcore as ec  # noqa: E402

TURNS = (0, 90, 180, 270)
CODES = {0: {1, 5, 12}, 90: {3, 10, 11}, 180: {4, 8, 9}, 270: {2, 6, 7}}


def turn_box(b, deg, w, h):
    """A box of a w x h photo in the photo turned clockwise by deg."""
    l, t, r, bt = b
    if deg == 90:
        return [h - 1 - bt, l, h - 1 - t, r]
    if deg == 180:
        return [w - 1 - r, h - 1 - bt, w - 1 - l, h - 1 - t]
    if deg == 270:
        return [t, w - 1 - r, bt, w - 1 - l]
    return list(b)


def turned_copy(im, name, out, deg):
    """The photo `name` of the kit (opened as `im`) turned clockwise by deg, written once as
    OUT/turned/DEG/NAME (exact pixel turns; JPEG quality 95 for a .jpg): its path, `name` itself
    for 0 degrees."""
    if deg == 0:
        return name
    rel = os.path.join(out, "turned", "%d" % deg, name)
    if not os.path.exists(rel):
        os.makedirs(os.path.dirname(rel), exist_ok=True)
        op = {90: Image.ROTATE_270, 180: Image.ROTATE_180, 270: Image.ROTATE_90}[deg]
        tim = im.transpose(op)
        if rel.endswith(".jpg"):
            tim.save(rel, quality=95)
        else:
            tim.save(rel)
    return rel


def photo_class(name, truth):
    m = re.search(r"images/synth/[a-z]+/\d+_([a-z]+)\.jpg$", name)
    if m:
        return m.group(1)
    if not truth["boxes"] and not truth["ignore"]:
        return "faceless"
    return "real_small" if "val_small/" in name else "real"


def build_set(kit, split, out, min_frac, fold=None):
    """-> ({image: truth}, {image: (class, turn)}) over the split (only the photos of training fold
    `fold` when given) and its turned copies."""
    truth0 = ec.read_detect_truth(os.path.join(kit, "detect_truth_%s.jsonl" % split))
    if fold is not None:
        import sources  # noqa: E402 (tools/datakit, on the path above)
        rows = [json.loads(line) for line in open(os.path.join(kit, "manifest.jsonl"))]
        keep = sources.images_of_fold(rows, fold)
        truth0 = {k: v for k, v in truth0.items() if k in keep}
    truth, meta = {}, {}
    for name in sorted(truth0):
        t = truth0[name]
        cls = photo_class(name, t)
        im = Image.open(os.path.join(kit, name))
        w, h = im.size
        limit = max(w, h) / float(min_frac)
        boxes = [b for b in t["boxes"] if b[2] - b[0] + 1 >= limit]
        ignore = t["ignore"] + [b for b in t["boxes"] if b[2] - b[0] + 1 < limit]
        for deg in TURNS:
            rel = turned_copy(im, name, out, deg)
            truth[rel] = {"boxes": [turn_box(b, deg, w, h) for b in boxes],
                          "ignore": [turn_box(b, deg, w, h) for b in ignore]}
            meta[rel] = (cls, deg)
    return truth, meta


def score_by(truth, preds, meta, key):
    groups = {}
    for name in truth:
        groups.setdefault(key(meta[name]), []).append(name)
    out = {}
    for g, names in sorted(groups.items()):
        sub = {n: truth[n] for n in names}
        out[g] = ec.score_detections(sub, {n: preds.get(n, []) for n in names})["all"]
    out["all"] = ec.score_detections(truth, {n: preds.get(n, []) for n in truth})["all"]
    return out


def codes_right(truth, preds, meta):
    """Share of the library's matched faces whose orientation code fits the photo's turn."""
    right = found = 0
    for name, t in truth.items():
        dets = preds.get(name, [])
        for g in t["boxes"]:
            best = max(dets, key=lambda d: ec.iou(g, d[:4]), default=None)
            if best is None or ec.iou(g, best[:4]) < 0.4:
                continue
            found += 1
            right += len(best) > 4 and best[4] in CODES[meta[name][1]]
    return right / found if found else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kit", required=True)
    ap.add_argument("--sp-detect", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--split", default="val", choices=("val", "train", "holdout"))
    ap.add_argument("--sp-args", default="")
    ap.add_argument("--baselines", action="store_true")
    ap.add_argument("--teacher")
    ap.add_argument("--min-frac", type=float, default=12.0)
    ap.add_argument("--fold", type=int, help="only the photos of this training fold (0, 1 or 2)")
    ap.add_argument("--json")
    ap.add_argument("--jobs", type=int, default=1, help="sp-detect runs at once, each on a share of the photos")
    a = ap.parse_args()
    kit = os.path.abspath(a.kit)
    out = os.path.abspath(a.out)
    os.makedirs(out, exist_ok=True)
    truth, meta = build_set(kit, a.split, out, a.min_frac, a.fold)
    images = sorted(truth)
    ours = os.path.join(out, "ours.txt")
    # The photos in `jobs` contiguous shares, one sp-detect each at once; lines kept in photo order.
    jobs = max(1, min(a.jobs, len(images)))
    step = (len(images) + jobs - 1) // jobs if images else 1
    # Each run writes into files of its own: through pipes read one run after the other, the later
    # runs would stop once their pipe filled and wait for the earlier ones.
    files = [(tempfile.TemporaryFile("w+"), tempfile.TemporaryFile("w+")) for _ in range(0, len(images), step)]
    procs = [subprocess.Popen([os.path.abspath(a.sp_detect), "--time"] + a.sp_args.split() + images[i:i + step],
                              cwd=kit, stdout=files[k][0], stderr=files[k][1], text=True)
             for k, i in enumerate(range(0, len(images), step))]
    texts, times = [], []
    for i, p in enumerate(procs):
        p.wait()
        stdout, stderr = (f.seek(0) or f.read() for f in files[i])
        if p.returncode != 0:
            raise SystemExit("sp-detect failed: " + stderr[-2000:])
        texts.append(stdout)
        ms = re.search(r"ms_per_image ([0-9.]+)", stderr)
        if ms:
            times.append((float(ms.group(1)), len(images[i * step:(i + 1) * step])))
    open(ours, "w").write("".join(texts))
    mean_ms = sum(t * n for t, n in times) / sum(n for _, n in times) if times else float("nan")
    runs = [("ours", ec.read_detections(ours), mean_ms)]
    if a.baselines:
        for name, fn in (("OpenCV alt2", lambda p, ims: bl.run_opencv(kit, ims, bl.HAAR, p)),
                         ("dlib HOG", lambda p, ims: bl.run_dlib(kit, ims, a.teacher or os.path.join(
                             os.path.dirname(kit), "bin", "teacher_dlib"), p, tempfile.mkdtemp(prefix="dlib_")))):
            p = os.path.join(out, name.split()[0].lower() + ".txt")
            if not os.path.exists(p):
                fn(p, images)
            runs.append((name, ec.read_detections(p), float("nan")))
    by_class = {r[0]: score_by(truth, r[1], meta, lambda m: m[0]) for r in runs}
    by_turn = {r[0]: score_by(truth, r[1], meta, lambda m: "upright" if m[1] == 0 else "turned") for r in runs}
    print("%s split of %s, upright and turned copies: %d photos; faces of at least 1/%g of the long side.\n"
          % (a.split, kit, len(images), a.min_frac))
    # By class: every photo, then the upright photos alone (the baselines search upright faces
    # only) and the turned copies alone.
    tables = [("upright and turned", lambda m: m[0], None),
              ("upright", lambda m: m[0], 0),
              ("turned by 90, 180 and 270 degrees", lambda m: m[0], 1)]
    out_tables = {}
    for title, key, turned in tables:
        sub = {n: t for n, t in truth.items() if turned is None or (meta[n][1] != 0) == bool(turned)}
        scores = {r[0]: score_by(sub, r[1], meta, key) for r in runs}
        out_tables[title] = scores
        print("Photos %s:\n" % title)
        print("| class | faces | " + " | ".join("%s recall | %s precision" % (r[0], r[0]) for r in runs) + " |")
        print("|---|---|" + "---|---|" * len(runs))
        for c in sorted(scores["ours"]):
            cells = []
            for r in runs:
                s = scores[r[0]][c]
                cells += [ec.fmt(s["recall"]), "%s (%d false)" % (ec.fmt(s["precision"]), s["false"])]
            print("| %s | %d | %s |" % (c, scores["ours"][c]["truth"], " | ".join(cells)))
        print()
    for turn in ("upright", "turned"):
        cells = []
        for r in runs:
            s = by_turn[r[0]][turn]
            cells += [ec.fmt(s["recall"]), "%s (%d false)" % (ec.fmt(s["precision"]), s["false"])]
        print("| %s | %d | %s |" % (turn, by_turn["ours"][turn]["truth"], " | ".join(cells)))
    print("\nours: %.1f ms per photo; orientation code right for %s of the faces found." %
          (runs[0][2], ec.fmt(codes_right(truth, runs[0][1], meta))))
    if a.json:
        json.dump({"by_class": by_class, "by_turn": by_turn, "tables": out_tables}, open(a.json, "w"), indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
