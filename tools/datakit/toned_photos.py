#!/usr/bin/python3
"""Measures the main command's rule for toned black-and-white photographs (sepia, cyanotype: one
hue whose strength follows the lightness) on the kit's photos with faces, with the same arithmetic
as the host's Monochrome.toned, read on every row up to about 512 rows of the decoded photo.

  toned_photos.py --kit KIT --splits train,val [--extra FILE ...] [--out OUT.json]

For each photo: whether it is grey (99 in 100 pixels with their channels within 16 levels), the
percent of pixels with chroma above 12 whose hue lies more than 20 degrees from the photo's mean
hue ("astray", at most 1), the percent of all pixels, of those not astray, farther than 8 from the
mean chroma of the pixels not astray in their lightness band ("apart", at most 5), and the lightness range between the 5th and 95th percentile
("range", at least 80). Prints the photos taken as toned, each rule's closest colour photos among
those that pass the other two (the margin), and a line per --extra file.

A photo counts as colour unless it is grey or one of the kit's colour-cast pictures keeping at
most a quarter of its saturation (those look toned: desaturated, then tinted); casts keeping at
most a twentieth are counted as toned prints the rule ought to take.
"""
import argparse
import json
import numpy as np
from PIL import Image

FLOOR, BAND, SPREAD, APART, RANGE = 12.0, 20.0, 8.0, 5.0, 80


def measure(path):
    a = np.asarray(Image.open(path).convert("RGB")).astype(np.int64)
    step = max(1, a.shape[0] // 512)
    a = a[::step].reshape(-1, 3)
    r, g, b = a[:, 0], a[:, 1], a[:, 2]
    n = len(a)
    grey = int(((a.max(1) - a.min(1)) > 16).sum()) * 100 <= n
    y = (299 * r + 587 * g + 114 * b) // 1000
    cb, cr = b - y, r - y
    cum = np.cumsum(np.bincount(y, minlength=256))
    low = int(np.argmax(cum * 100 >= 5 * n))
    high = int(np.argmax(cum * 100 >= 95 * n))
    m = np.hypot(cb, cr) > FLOOR
    astray, off = 100.0, np.zeros(n, bool)
    if m.any():
        hue = np.arctan2(cr[m].sum(), cb[m].sum())
        d = np.abs(np.arctan2(cr, cb) - hue)
        d = np.where(d > np.pi, 2 * np.pi - d, d)
        off = m & (d > np.radians(BAND))
        astray = 100.0 * float(off.sum()) / int(m.sum())
    # The chroma each lightness band gives, from the pixels of the photo's hue (or too faint to
    # read): a small colour spot, counted as astray, does not move its band's chroma.
    k = y >> 4
    keep = ~off
    cnt = np.bincount(k[keep], minlength=16)
    mb = np.bincount(k[keep], cb[keep], 16) / np.maximum(cnt, 1)
    mr = np.bincount(k[keep], cr[keep], 16) / np.maximum(cnt, 1)
    apart = 100.0 * float((keep & (np.hypot(cb - mb[k], cr - mr[k]) > SPREAD)).sum()) / n
    rng = high - low
    toned = (not grey) and rng >= RANGE and astray <= 1.0 and apart <= APART
    return {"grey": grey, "astray": astray, "apart": apart, "range": rng, "toned": toned}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kit", required=True)
    ap.add_argument("--splits", default="train,val")
    ap.add_argument("--extra", nargs="*", default=[])
    ap.add_argument("--out")
    args = ap.parse_args()
    splits = args.splits.split(",")
    rows = []
    for line in open(args.kit + "/manifest.jsonl"):
        d = json.loads(line)
        if d["kind"] != "image" or not d["has_faces"] or d["split"] not in splits:
            continue
        s = d.get("synth") or {}
        m = measure(args.kit + "/" + d["image"])
        sat = s.get("saturation") if s.get("op") == "cast" else None
        m.update(image=d["image"], split=d["split"],
                 kind="grey" if m["grey"] else "toned" if sat is not None and sat <= 0.05
                 else "either" if sat is not None and sat <= 0.25 else "colour")
        rows.append(m)
    counts = {}
    for r in rows:
        counts.setdefault(r["kind"], [0, 0])
        counts[r["kind"]][0] += 1
        counts[r["kind"]][1] += r["toned"]
    print("photos with faces:", len(rows), "; per kind [photos, taken as toned]:", counts)
    for r in rows:
        if r["toned"] and r["kind"] == "colour":
            print("COLOUR PHOTO TAKEN AS TONED:", r["image"])
    colour = [r for r in rows if r["kind"] == "colour"]
    tests = {"astray": lambda r: r["astray"] <= 1.0, "apart": lambda r: r["apart"] <= APART,
             "range": lambda r: r["range"] >= RANGE}
    for name, _ in tests.items():
        near = [r for r in colour if all(f(r) for k, f in tests.items() if k != name)]
        near.sort(key=lambda r: -r[name] if name == "range" else r[name])
        print("margin of %s: colour photos passing the other two: %d; closest:" % (name, len(near)),
              ", ".join("%s %.2f" % (r["image"].split("/")[-1], r[name]) for r in near[:3]))
    for f in args.extra:
        m = measure(f)
        print("%s: grey %s, astray %.2f, apart %.2f, range %d, toned %s" % (
            f.split("/")[-1], m["grey"], m["astray"], m["apart"], m["range"], m["toned"]))
    if args.out:
        json.dump(rows, open(args.out, "w"))


if __name__ == "__main__":
    main()
