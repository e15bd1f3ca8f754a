#!/usr/bin/python3
"""A picture sheet of detections: each photo with the faces that one or two runs of sp-detect
reported (their detection text files), the first run's boxes in red, the second's in green, the
orientation code written at the box, and with --truth the kit's boxes in white. Photos are shrunk
to one height and laid in rows.

  draw_faces.py --out SHEET.jpg [--height 240] [--per-row 4] [--before BEFORE.txt] [--truth TRUTH.jsonl]
                AFTER.txt PHOTO...

PHOTO paths as the detection files name them (relative to the current folder or absolute).
"""
import argparse
import os
import sys

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "datakit"))
import draw  # noqa: E402
import evalcore as ec  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--height", type=int, default=240)
    ap.add_argument("--per-row", type=int, default=4)
    ap.add_argument("--before")
    ap.add_argument("--truth")
    ap.add_argument("after")
    ap.add_argument("photos", nargs="+")
    a = ap.parse_args()
    runs = ([((220, 40, 40), ec.read_detections(a.before))] if a.before else []) + \
        [((40, 220, 60), ec.read_detections(a.after))]
    truth = ec.read_detect_truth(a.truth) if a.truth else {}
    font = draw._font(max(10, a.height // 16))
    tiles = []
    for p in a.photos:
        im = Image.open(p).convert("RGB")
        s = a.height / float(im.size[1])
        im = im.resize((max(1, int(im.size[0] * s)), a.height), Image.LANCZOS)
        d = ImageDraw.Draw(im)
        for b in truth.get(p, {}).get("boxes", []):
            d.rectangle([int(v * s) for v in b], outline=(255, 255, 255), width=1)
        for k, (colour, dets) in enumerate(runs):
            for f in dets.get(p, []):
                box = [int(v * s) for v in f[:4]]
                d.rectangle(box, outline=colour, width=3 - k)
                if len(f) > 4:
                    d.text((box[0] + 3, box[1] + 2 + k * (a.height // 14)), str(f[4]), fill=colour, font=font)
        tiles.append(im)
    rows = [tiles[i:i + a.per_row] for i in range(0, len(tiles), a.per_row)]
    width = max(sum(t.size[0] for t in r) + 4 * (len(r) + 1) for r in rows)
    sheet = Image.new("RGB", (width, len(rows) * (a.height + 4) + 4), (32, 32, 32))
    y = 4
    for r in rows:
        x = 4
        for t in r:
            sheet.paste(t, (x, y))
            x += t.size[0] + 4
        y += a.height + 4
    sheet.save(a.out, quality=90)
    return 0


if __name__ == "__main__":
    sys.exit(main())
