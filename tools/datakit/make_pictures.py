#!/usr/bin/python3
"""Draws the pictures of the contour mapping into docs/datakit/:

  mean_shape.png        the mean shape with its point numbers
  samples_labelled.png  the bundled samples with their labels
  kit_faces.png         a few faces of a built kit (with --manifest)
  kit_crops.png         a row of each kind of crop of that kit, enlarged 4 times

  make_pictures.py [--repo DIR] [--manifest WORK/kit/manifest.jsonl]
"""

import argparse
import json
import os
import random
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import draw  # noqa: E402


def shrink(path, limit=300_000):
    """Keeps a picture under the size limit by cutting it to a palette."""
    if os.path.getsize(path) <= limit:
        return
    Image.open(path).convert("RGB").quantize(colors=128, method=Image.MEDIANCUT).save(path, optimize=True)


def crops_picture(root, path, per_row=24, scale=4):
    kinds = [("face20", 20, 20), ("eye20_left", 20, 20), ("eye20_right_mirrored", 20, 20), ("nose18x13", 18, 13),
             ("mouth18x13", 18, 13), ("neg20", 20, 20), ("lfw_face20", 20, 20)]
    rng = random.Random(3)
    out = Image.new("L", (per_row * 22 * scale, len(kinds) * 23 * scale), 0)
    for r, (kind, w, h) in enumerate(kinds):
        d = os.path.join(root, "crops", kind)
        names = sorted(os.listdir(d)) if os.path.isdir(d) else []
        rng.shuffle(names)
        for i, n in enumerate(names[:per_row]):
            im = Image.open(os.path.join(d, n)).convert("L").resize((w * scale, h * scale), Image.NEAREST)
            out.paste(im, (i * 22 * scale, r * 23 * scale))
    out.save(path, optimize=True)
    shrink(path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repo", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    ap.add_argument("--manifest")
    ap.add_argument("--count", type=int, default=9)
    a = ap.parse_args()
    out = os.path.join(a.repo, "docs", "datakit")
    os.makedirs(out, exist_ok=True)
    p = os.path.join(out, "mean_shape.png")
    draw.mean_shape_picture(p)
    shrink(p)

    items = []
    sdir = os.path.join(a.repo, "samples")
    for name in sorted(os.listdir(sdir)):
        if not name.endswith(".json"):
            continue
        doc = json.load(open(os.path.join(sdir, name)))
        img = Image.open(os.path.join(sdir, doc["image"]))
        for f in doc["faces"]:
            items.append((img, f, "%s roll %.0f yaw %.0f" % (doc["image"], f["roll"], f["yaw"])))
    p = os.path.join(out, "samples_labelled.png")
    draw.faces_picture(p, items, tile=360, cols=3)
    shrink(p)

    if a.manifest:
        root = os.path.dirname(os.path.abspath(a.manifest))
        faces = []
        for line in open(a.manifest):
            r = json.loads(line)
            if r.get("kind") == "face" and r.get("contour95") and r["box"][2] - r["box"][0] > 60:
                faces.append(r)
        random.Random(7).shuffle(faces)
        seen, items = set(), []
        for r in faces:
            if r["identity"] in seen:
                continue
            seen.add(r["identity"])
            img = Image.open(os.path.join(root, r["image"]))
            title = "%s %s roll %.0f yaw %.0f" % (r["source"], r["identity"][-14:], r["roll"], r["yaw"])
            items.append((img, r, title))
            if len(items) == a.count:
                break
        p = os.path.join(out, "kit_faces.png")
        draw.faces_picture(p, items, tile=260, cols=3, show68=False)
        shrink(p)
        crops_picture(root, os.path.join(out, "kit_crops.png"))
    for n in sorted(os.listdir(out)):
        print(n, os.path.getsize(os.path.join(out, n)))


if __name__ == "__main__":
    main()
