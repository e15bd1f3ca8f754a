#!/usr/bin/python3
"""Draws the contours that sp-outline printed onto their photos: the 95 points joined along the
face outline, brows, eyes, nose and lips, cropped around the faces and laid side by side.

  draw_outline.py OUT.jpg PRED.jsonl [PRED2.jsonl ...] [--height 360] [--labels L1,L2]

Each PRED file (sp-outline's JSON lines) gives one row of pictures, one per photo in the order of
the first file; --labels names the rows.
"""
import argparse
import json

from PIL import Image, ImageDraw

LINES = [list(range(0, 19)), list(range(19, 29)) + [19], list(range(29, 39)) + [29],
         list(range(39, 51)) + [39], list(range(51, 63)) + [51], list(range(63, 75)),
         list(range(75, 87)) + [75], list(range(87, 95)) + [87]]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("preds", nargs="+")
    ap.add_argument("--height", type=int, default=360)
    ap.add_argument("--labels", default="")
    a = ap.parse_args()
    rows = []
    for path in a.preds:
        faces = [json.loads(x) for x in open(path) if x.strip()]
        by_image = {}
        for f in faces:
            by_image.setdefault(f["image"], []).append(f)
        rows.append(by_image)
    images = list(rows[0].keys())
    tiles = []
    for r, by_image in enumerate(rows):
        row = []
        for name in images:
            im = Image.open(name).convert("RGB")
            d = ImageDraw.Draw(im)
            xs, ys = [], []
            for f in by_image.get(name, []):
                p = f["points"]
                w = max(1, round((max(x for x, _ in p) - min(x for x, _ in p)) / 120))
                for line in LINES:
                    d.line([tuple(p[i]) for i in line], fill=(255, 230, 40), width=w)
                for x, y in p:
                    d.ellipse([x - w, y - w, x + w, y + w], fill=(40, 255, 80))
                xs += [x for x, _ in p]
                ys += [y for _, y in p]
            if xs:
                m = 0.35 * (max(xs) - min(xs))
                im = im.crop((max(0, int(min(xs) - m)), max(0, int(min(ys) - 1.3 * m)),
                              min(im.width, int(max(xs) + m)), min(im.height, int(max(ys) + m))))
            im = im.resize((max(1, round(im.width * a.height / im.height)), a.height), Image.LANCZOS)
            row.append(im)
        tiles.append(row)
    width = max(sum(t.width for t in row) for row in tiles)
    sheet = Image.new("RGB", (width, a.height * len(tiles)), (255, 255, 255))
    for r, row in enumerate(tiles):
        x = 0
        for t in row:
            sheet.paste(t, (x, r * a.height))
            x += t.width
    sheet.save(a.out, quality=88)


if __name__ == "__main__":
    main()
