#!/usr/bin/env python3
"""Skin masks of sp-skin against the face mesh teacher's skin region.

    eval_skin.py --kit WORK/kit --sp-skin BUILD/bin/sp-skin --work DIR [--sheet PNG] [--table MD]

For every usable face of the kit's validation split (mesh3d.jsonl) the teacher's skin region is
the mesh's face oval less its eyes, brows and lips (MediaPipe topology of the 478-point mesh).
sp-skin runs over the validation photos as they are and turned by 90 degrees counter-clockwise
(a face that needs a clockwise quarter turn, orientation 90), once with the kit's 95-point label
contour handed in (the retouch engine's main road; sp-skin scales it with the photo) and once
without points: the host's own road, the library's detection and its 95-point outline (the
colour prior only for a face the outline step gives no contour).

Per face (masks turned back upright first):
- coverage: share of the teacher's skin pixels inside the mask;
- outside: share of the mask pixels near the face (its box grown as the extraction grows it)
  that lie outside the face oval, split into the rows below the mesh's chin (the neck, which the
  extraction grows over on purpose) and the rest (ears, forehead above the oval, hair, ground);
- beyond head and neck: share of the mask near the face outside both the face oval widened by
  30% and heightened by 15% about its centre (ears, hairline) and the neck band (rows below the
  chin within 45% of the oval's width from its centre): mask on hair, clothes or background.
A face that the detection does not find is counted as missed and left out of the shares.
With --steps the 95-point upright run also writes the mask after each step of the matting and
the same figures are printed per step.
Needs numpy and PIL (Debian python3-numpy, python3-pil)."""

import argparse
import json
import os
import subprocess
import sys

import numpy as np
from PIL import Image, ImageDraw

FACE_OVAL = [10, 338, 297, 332, 284, 251, 389, 356, 454, 323, 361, 288, 397, 365, 379, 378, 400, 377, 152,
             148, 176, 149, 150, 136, 172, 58, 132, 93, 234, 127, 162, 21, 54, 103, 67, 109]
RIGHT_EYE = [33, 7, 163, 144, 145, 153, 154, 155, 133, 173, 157, 158, 159, 160, 161, 246]
LEFT_EYE = [263, 249, 390, 373, 374, 380, 381, 382, 362, 398, 384, 385, 386, 387, 388, 466]
RIGHT_BROW = [46, 53, 52, 65, 55, 107, 66, 105, 63, 70]
LEFT_BROW = [276, 283, 282, 295, 285, 336, 296, 334, 293, 300]
LIPS = [61, 146, 91, 181, 84, 17, 314, 405, 321, 375, 291, 409, 270, 269, 267, 0, 37, 39, 40, 185]
CHIN = 152


def poly_mask(size, pts):
    im = Image.new("L", size, 0)
    ImageDraw.Draw(im).polygon([tuple(p) for p in pts], fill=1)
    return np.asarray(im, dtype=bool)


def teacher(size, mesh):
    oval = poly_mask(size, [mesh[i][:2] for i in FACE_OVAL])
    skin = oval.copy()
    for part in (RIGHT_EYE, LEFT_EYE, RIGHT_BROW, LEFT_BROW, LIPS):
        skin &= ~poly_mask(size, [mesh[i][:2] for i in part])
    return oval, skin


def turn_point(x, y, width):
    """A point of a W x H photo in the photo turned 90 degrees counter-clockwise."""
    return y, width - 1 - x


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(maxsplit=4)
    w, h = int(parts[1]), int(parts[2])
    return np.frombuffer(parts[4][: w * h], dtype=np.uint8).reshape(h, w)


def run_sp_skin(sp_skin, out_dir, photos, points_file, steps=False):
    os.makedirs(out_dir, exist_ok=True)
    cmd = [sp_skin, "--out", out_dir] + (["--steps"] if steps else [])
    if points_file:
        cmd += ["--points", points_file]
    res = subprocess.run(cmd + photos, capture_output=True, text=True)
    if res.stderr:
        sys.stderr.write(res.stderr)
    faces = {}
    for line in res.stdout.splitlines():
        parts = line.split()
        faces[parts[0]] = (parts[1], int(parts[2]), int(parts[3]))
    return faces


def box_region(size, box):
    """The face box grown as the extraction grows an upright face."""
    l, t, r, b = box
    fw, fh = r - l, b - t
    w, h = size
    region = np.zeros((h, w), dtype=bool)
    region[max(0, int(t - fh / 3)):min(h, int(b + fh)), max(0, int(l - fw / 4)):min(w, int(r + fw / 4))] = True
    return region


STEPS = ["first", "grown", "cut1", "filtered1", "cut2", "filtered2", "final"]


def head_and_neck(size, mesh):
    """The face oval widened by 30% and heightened by 15% about its centre, and the neck band."""
    oval = np.array([mesh[i][:2] for i in FACE_OVAL], dtype=float)
    c = oval.mean(0)
    head = poly_mask(size, (oval - c) * [1.3, 1.15] + c)
    width = oval[:, 0].max() - oval[:, 0].min()
    xx = np.arange(size[0])[None, :]
    yy = np.arange(size[1])[:, None]
    neck = (yy > mesh[CHIN][1]) & (np.abs(xx - c[0]) < 0.45 * width)
    return head | neck


def score(mask, rec, size):
    """coverage, outside oval, of it below the chin, beyond head and neck; None when no mask is near."""
    oval, skin = teacher(size, rec["mesh3d"])
    near = mask & box_region(size, rec["box"])
    if skin.sum() == 0 or near.sum() == 0:
        return None
    n = near.sum()
    out = near & ~oval
    below = out.copy()
    below[:int(rec["mesh3d"][CHIN][1]) + 1, :] = False
    beyond = near & ~head_and_neck(size, rec["mesh3d"])
    return (mask & skin).sum() / skin.sum(), out.sum() / n, below.sum() / n, beyond.sum() / n


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--kit", required=True)
    ap.add_argument("--sp-skin", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--sheet")
    ap.add_argument("--table")
    ap.add_argument("--kit-name", default=None)
    ap.add_argument("--steps", action="store_true")
    args = ap.parse_args()
    kit = os.path.abspath(args.kit)

    faces = []
    with open(os.path.join(kit, "mesh3d.jsonl")) as f:
        next(f)
        for line in f:
            rec = json.loads(line)
            if rec["split"] == "val" and not rec["flags"]:
                faces.append(rec)
    contours = {}
    with open(os.path.join(kit, "contour_truth_val.jsonl")) as f:
        for line in f:
            rec = json.loads(line)
            contours.setdefault(rec["image"], []).append(rec["contour95"])

    work = os.path.abspath(args.work)
    turned_dir = os.path.join(work, "turned")
    os.makedirs(turned_dir, exist_ok=True)
    images = sorted({r["image"] for r in faces})
    sizes = {}
    upright, turned = [], []
    pts_up, pts_turned = [], []
    for rel in images:
        src = os.path.join(kit, rel)
        im = Image.open(src)
        sizes[rel] = im.size
        upright.append(src)
        name = rel.replace("/", "__")
        dst = os.path.join(turned_dir, os.path.splitext(name)[0] + ".png")
        if not os.path.exists(dst):
            im.convert("RGB").rotate(90, expand=True).save(dst)
        turned.append(dst)
        for c in contours.get(rel, []):
            pts_up.append({"image": src, "contour95": c})
            pts_turned.append({"image": dst, "contour95": [list(turn_point(x, y, im.size[0])) for x, y in c]})
    for name, recs in (("points_upright.jsonl", pts_up), ("points_turned.jsonl", pts_turned)):
        with open(os.path.join(work, name), "w") as f:
            for r in recs:
                f.write(json.dumps(r) + "\n")

    runs = [
        ("95-point (kit label contour)", 0, upright, os.path.join(work, "points_upright.jsonl")),
        ("host's road (the library's outline)", 0, upright, None),
        ("95-point (kit label contour)", 90, turned, os.path.join(work, "points_turned.jsonl")),
        ("host's road (the library's outline)", 90, turned, None),
    ]
    rows = []
    sheet_items = []
    step_rows = []
    for k, (label, angle, photos, pts) in enumerate(runs):
        out_dir = os.path.join(work, "masks%d" % k)
        done = run_sp_skin(args.sp_skin, out_dir, photos, pts, steps=args.steps and k == 0)
        scores, missed, n = [], 0, 0
        step_scores = {st: [] for st in STEPS}
        for rec in faces:
            rel = rec["image"]
            photo = photos[images.index(rel)]
            if photo not in done:
                continue
            mask = read_pgm(done[photo][0]) > 127
            if angle == 90:
                mask = np.rot90(mask, -1)  # back upright
            size = sizes[rel]
            if mask.shape != (size[1], size[0]):
                continue
            n += 1
            sc = score(mask, rec, size)
            if sc is None:
                missed += 1
                continue
            scores.append(sc)
            if args.steps and k == 0:
                for st in STEPS:
                    m = read_pgm(done[photo][0][:-len(".pgm")] + "." + st + ".pgm") > 127
                    step_scores[st].append(score(m, rec, size) or (0.0, 0.0, 0.0, 0.0))
            # The sheet: eight upright photos with the label contour, then four turned ones, one
            # face of each person per row.
            wide_face = rec["box"][2] - rec["box"][0] >= 60
            taken = {r[0] for r in sheet_items if r[1] == angle}
            if wide_face and rec["identity"] not in taken and ((k == 0 and len(sheet_items) < 8) or
                                                                (k == 2 and len(sheet_items) < 12)):
                caption = "95 points, upright" if k == 0 else "95 points, turned 90, shown upright"
                oval, skin = teacher(size, rec["mesh3d"])
                sheet_items.append((rec["identity"], angle, os.path.join(kit, rel), mask, skin, rec["box"], caption))
        a = np.array(scores)
        with_points = sum(v[2] for v in done.values())
        rows.append(("%s (%d faces with points)" % (label, with_points), angle, n, missed, len(a),
                     a[:, 0].mean(), (a[:, 0] >= 0.9).mean(), a[:, 1].mean(), np.median(a[:, 1]),
                     (a[:, 1] <= 0.05).mean(), a[:, 2].mean(), a[:, 1].mean() - a[:, 2].mean(), a[:, 3].mean(),
                     (a[:, 3] <= 0.05).mean()))
        for st in STEPS:
            if step_scores[st]:
                b = np.array(step_scores[st])
                step_rows.append((st, b[:, 0].mean(), b[:, 1].mean(), b[:, 2].mean(), b[:, 1].mean() - b[:, 2].mean(),
                                  b[:, 3].mean()))

    kit_name = args.kit_name or kit
    lines = ["Validation faces of the data kit (%s): %d faces in %d photos; mask by `sp-skin` (the host's road, "
             "the retouch engine's preview reduction), teacher = mesh face oval less eyes, brows and lips." %
             (kit_name, len(faces), len(images)), "",
             "| points | orientation | faces | not found | scored | mean coverage | coverage >= 0.90 | "
             "outside oval: mean / median | outside <= 0.05 | of it below the chin | of it above the chin | "
             "beyond head and neck | beyond <= 0.05 |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        lines.append("| %s | %d | %d | %d | %d | %.3f | %.2f | %.3f / %.3f | %.2f | %.3f | %.3f | %.3f | %.2f |" % r)
    if step_rows:
        lines += ["", "The matting step by step (95-point upright run, mean over the scored faces):", "",
                  "| after | coverage | outside oval | of it below the chin | of it above the chin | beyond head and neck |",
                  "|---|---|---|---|---|---|"]
        for r in step_rows:
            lines.append("| %s | %.3f | %.3f | %.3f | %.3f | %.3f |" % r)
    text = "\n".join(lines) + "\n"
    print(text)
    if args.table:
        with open(args.table, "w") as f:
            f.write(text)
    if args.sheet and sheet_items:
        make_sheet(args.sheet, sheet_items)


def make_sheet(path, items):
    tiles = []
    for _, _, photo, mask, skin, box, caption in items:
        im = np.asarray(Image.open(photo).convert("RGB")).astype(float)
        o = im.copy()
        m = mask.astype(float)
        o[..., 1] = im[..., 1] * (1 - 0.45 * m) + 255 * 0.45 * m
        o[..., 0] *= 1 - 0.35 * m
        o[..., 2] *= 1 - 0.35 * m
        # The teacher's skin border in red.
        edge = skin ^ np.roll(skin, 1, 0) | skin ^ np.roll(skin, 1, 1)
        o[edge] = [255, 40, 40]
        l, t, r, b = box
        fw, fh = r - l, b - t
        crop = Image.fromarray(o.astype(np.uint8)).crop((max(0, l - fw // 2), max(0, t - fh // 2),
                                                          min(im.shape[1], r + fw // 2), min(im.shape[0], b + fh)))
        crop.thumbnail((220, 260))
        tile = Image.new("RGB", (220, 260), (255, 255, 255))
        tile.paste(crop, ((220 - crop.width) // 2, (246 - crop.height) // 2))
        ImageDraw.Draw(tile).text((6, 246), caption, fill=(0, 0, 0))
        tiles.append(tile)
    cols = 4
    rows = (len(tiles) + cols - 1) // cols
    sheet = Image.new("RGB", (cols * 220, rows * 260), (255, 255, 255))
    for i, t in enumerate(tiles):
        sheet.paste(t, ((i % cols) * 220, (i // cols) * 260))
    sheet.save(path)


if __name__ == "__main__":
    sys.exit(main())
