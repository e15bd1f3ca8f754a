#!/usr/bin/python3
"""Copies of a kit split's photos with faces turned by +30 and -30 degrees, for measuring the
rolled views (the kit holds no strongly rolled face).

  turned_copies.py --kit WORK/kit --out OUT

Writes OUT/images/<split>_r30 and _r-30 and OUT/detect_truth_<split>.jsonl for both splits, so
that OUT can stand in for a kit folder (bench/detect/compare_baselines.py --kit OUT). Photos are
turned about their centre on the same canvas (grey outside, bilinear); every fourth video frame
is used; the shrunken copies are left out. A face keeps its box side, centred on its turned
centre; a face whose turned box may leave the canvas becomes an ignored box.
"""

import argparse
import json
import math
import os

from PIL import Image


def turned_box(b, a, cx, cy):
    bx, by = (b[0] + b[2]) / 2.0, (b[1] + b[3]) / 2.0
    s = (b[2] - b[0] + 1 + b[3] - b[1] + 1) / 2.0
    fx = cx + (bx - cx) * math.cos(a) - (by - cy) * math.sin(a)
    fy = cy + (bx - cx) * math.sin(a) + (by - cy) * math.cos(a)
    return [int(round(fx - s / 2)), int(round(fy - s / 2)), int(round(fx + s / 2)) - 1, int(round(fy + s / 2)) - 1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kit", required=True)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    for split in ("train", "val"):
        out, frames = [], 0
        for line in open(os.path.join(a.kit, "detect_truth_%s.jsonl" % split)):
            r = json.loads(line)
            if not r["boxes"] or "val_small" in r["image"]:
                continue
            if "/clm_frames/" in r["image"]:
                frames += 1
                if frames % 4:
                    continue
            im = Image.open(os.path.join(a.kit, r["image"])).convert("RGB")
            w, h = im.size
            cx, cy = (w - 1) / 2.0, (h - 1) / 2.0
            for deg in (30, -30):
                rad = math.radians(deg)
                rel = "images/%s_r%d/%s.jpg" % (split, deg, r["image"][len("images/"):].replace("/", "_").rsplit(".", 1)[0])
                os.makedirs(os.path.dirname(os.path.join(a.out, rel)), exist_ok=True)
                # Clockwise on screen by deg (PIL turns counter-clockwise).
                im.rotate(-deg, resample=Image.BILINEAR, fillcolor=(128, 128, 128)).save(os.path.join(a.out, rel),
                                                                                          quality=95)
                boxes, ignore = [], []
                for b in r["boxes"]:
                    t = turned_box(b, rad, cx, cy)
                    half = (t[2] - t[0]) / 2.0 * 1.42
                    mx, my = (t[0] + t[2]) / 2.0, (t[1] + t[3]) / 2.0
                    inside = mx - half >= 0 and my - half >= 0 and mx + half < w and my + half < h
                    (boxes if inside else ignore).append(t)
                ignore += [turned_box(b, rad, cx, cy) for b in r.get("ignore", [])]
                out.append({"image": rel, "boxes": boxes, "ignore": ignore})
        with open(os.path.join(a.out, "detect_truth_%s.jsonl" % split), "w") as f:
            for o in out:
                f.write(json.dumps(o) + "\n")
        print(split, len(out), "images,", sum(len(o["boxes"]) for o in out), "faces")


if __name__ == "__main__":
    main()
