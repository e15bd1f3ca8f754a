#!/usr/bin/python3
"""Scores the library's contours on a data kit split: runs an sp-outline binary on every photo of
the split's contour truth (many photos per process, as a host loads them), in mode 0 and mode 1,
and scores them with the kit's eval_contour.py beside the default outline's mean shape placed in
the same detected boxes.

  eval_outline.py --kit WORK/kit --sp-outline BUILD/bin/sp-outline --out DIR [--split val]
                  [--modes 0,1] [--real] [--turned] [--true-boxes]

--real keeps only the kit's own photos (no synthesised ones). --turned scores the photos turned by
90, 180 and 270 degrees instead (written as PNG into DIR/turned, the contours turned back before
scoring; the mean shape row is then left out). --true-boxes hands the library the kit's boxes of the
faces (turned with the photo, with the turn's orientation code) as a host hands its own face list,
instead of its detection. Writes DIR/mode0.jsonl,
DIR/mode1.jsonl, DIR/meanbox.jsonl (eval_contour's format) and prints the scores.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "datakit"))
import contour95 as c95  # noqa: E402
import evalcore as ec  # noqa: E402
from eval_features import CODE, turn_point, unturn_point  # noqa: E402


def run(binary, mode, images, chunk=40, boxes=None):
    """sp-outline's JSON lines for the photos; boxes, when given, {photo: [(l, t, r, b, code), ...]}
    are the faces instead of the detection's."""
    lines = []
    for i in range(0, len(images), chunk):
        args = images[i:i + chunk]
        if boxes is not None:
            fd, path = tempfile.mkstemp(suffix=".txt")
            with os.fdopen(fd, "w") as f:
                for name in args:
                    for b in boxes.get(name, []):
                        f.write("%s %d %d %d %d %d\n" % ((name,) + tuple(b)))
            args = ["--boxes", path]
        p = subprocess.run([binary, "--mode", str(mode)] + args, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
        if boxes is not None:
            os.unlink(path)
        lines += [json.loads(x) for x in p.stdout.splitlines() if x.strip()]
    return lines


def turn_photos(images, folder):
    """Each photo turned clockwise by 1, 2 and 3 quarters, as PNG in folder (kept for later runs):
    {turned path: (photo, quarters, upright width, upright height)}."""
    from PIL import Image
    os.makedirs(folder, exist_ok=True)
    ops = {1: Image.Transpose.ROTATE_270, 2: Image.Transpose.ROTATE_180, 3: Image.Transpose.ROTATE_90}
    out = {}
    for name in images:
        im = None
        for q in (1, 2, 3):
            dst = os.path.join(folder, "q%d_%s.png" % (q, name.replace("/", "_")))
            if not os.path.exists(dst):
                im = im or Image.open(name).convert("RGB")
                im.transpose(ops[q]).save(dst)
            if im is None:
                with Image.open(name) as probe:
                    size = probe.size
            else:
                size = im.size
            out[dst] = (name, q, size[0], size[1])
    return out


def true_boxes(kit, split, images, turned):
    """The kit's face boxes of the split by photo path (or by turned photo, turned with it, with the
    turn's orientation code): {path: [(l, t, r, b, code), ...]}."""
    by_image = {}
    with open(os.path.join(kit, "manifest.jsonl")) as f:
        for line in f:
            d = json.loads(line)
            if d.get("kind") == "face" and d.get("split") == split:
                by_image.setdefault(os.path.join(kit, d["image"]), []).append(d["box"])
    out = {}
    if turned is None:
        for name in images:
            out[name] = [tuple(b) + (1,) for b in by_image.get(name, [])]
        return out
    for path, (name, q, w, h) in turned.items():
        faces = []
        for b in by_image.get(name, []):
            p, r = turn_point((b[0], b[1]), q, w, h), turn_point((b[2], b[3]), q, w, h)
            faces.append((min(p[0], r[0]), min(p[1], r[1]), max(p[0], r[0]), max(p[1], r[1]), CODE[q]))
        out[path] = faces
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kit", required=True)
    ap.add_argument("--sp-outline", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--split", default="val")
    ap.add_argument("--modes", default="0,1")
    ap.add_argument("--real", action="store_true")
    ap.add_argument("--turned", action="store_true")
    ap.add_argument("--true-boxes", action="store_true")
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
    turned = turn_photos(images, os.path.join(a.out, "turned")) if a.turned else None
    if turned is not None:
        # Each turn is scored as a photo of its own: the truth once per turn, under the turn's name.
        truth_path = os.path.join(a.out, "truth_turned.jsonl")
        with open(truth_path, "w") as f:
            for q in (1, 2, 3):
                for t in truth:
                    f.write(json.dumps(dict(t, image="q%d/%s" % (q, t["image"]))) + "\n")
    boxes = true_boxes(kit, a.split, images, turned) if a.true_boxes else None
    for mode in [int(m) for m in a.modes.split(",")]:
        if turned is None:
            out = run(a.sp_outline, mode, images, boxes=boxes)
        else:
            out = []
            for o in run(a.sp_outline, mode, sorted(turned), boxes=boxes):
                name, quarters, w, h = turned[o["image"]]
                o["points"] = [list(unturn_point(p, quarters, w, h)) for p in o["points"]]
                o["image"] = os.path.join(kit, "q%d" % quarters, os.path.relpath(name, kit))
                out.append(o)
        pred = os.path.join(a.out, "mode%d.jsonl" % mode)
        with open(pred, "w") as f:
            for o in out:
                f.write(json.dumps({"image": o["image"], "contour95": o["points"]}) + "\n")
        if mode == min(int(m) for m in a.modes.split(",")) and turned is None:
            with open(os.path.join(a.out, "meanbox.jsonl"), "w") as f:
                for o in out:
                    l, t, r, b = o["box"]
                    w, h = r - l + 1, b - t + 1
                    pts = [[l + w * x, t + h * y] for x, y in c95.MEAN95]
                    f.write(json.dumps({"image": o["image"], "contour95": pts}) + "\n")
        s = ec.score_contours(ec.read_contours(truth_path), ec.read_contours(pred, True), 0.10)
        print("mode %d: %s" % (mode, json.dumps({k: (v if not isinstance(v, dict) else {kk: round(vv, 4) for kk, vv in v.items()}) for k, v in s.items()})))
    if turned is not None:
        return
    s = ec.score_contours(ec.read_contours(truth_path), ec.read_contours(os.path.join(a.out, "meanbox.jsonl"), True), 0.10)
    print("mean shape in the box: %s" % json.dumps({k: (v if not isinstance(v, dict) else {kk: round(vv, 4) for kk, vv in v.items()}) for k, v in s.items()}))


if __name__ == "__main__":
    main()
