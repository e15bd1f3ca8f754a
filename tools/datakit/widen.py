#!/usr/bin/python3
"""Widens a built kit with synthesised photographs of its own faces, split by split.

  widen.py --work WORK [--seed 18]

Adds to WORK/kit, never touching what is there (every existing line, file and split stays):
images/synth/<split>/*.jpg, their "image" and "face" lines at the end of manifest.jsonl, their
truth at the end of detect_truth_<split>.jsonl and contour_truth_<split>.jsonl, the crops of the
new faces, and the counts under "synth" in stats.json. Every photo is made from photos of one
split only, so validation identities stay apart. What the detector's users meet and the kit
held too little of:

- grey: the photo in one grey channel (a grey JPEG);
- cast: desaturated by 50 to 100 percent, then a colour cast (warm, cool, green, magenta);
- lowlight: darkened to a quarter to a half, gamma, sensor noise, JPEG quality 40 to 60;
- blur: Gaussian blur of 1.5 to 4 percent of the face's width, JPEG quality 12 to 30;
- roll: turned by 15 to 45 degrees either way about the face (borders mirrored, no wedges);
- edge: cut by the photo's edge through 15 to 40 percent of the face's width, one side;
- small: the photo shrunk so that the face is 1/12 to 1/9 of the long side of a faceless photo
  of the same split on which it is laid;
- group: two to four faces of different people side by side, each from its own photo, cut
  square around the face and brought to one height.

A face keeps its identity, teacher points and flags; its points are moved with the photo, its
box is the mean-shape box of the moved points (contour95.box_from_95) and its roll is measured
again from the moved dlib points. A face whose box is cut by the photo's edge is kept when at
least half of its box is inside (its truth box is the visible part) and is an ignored box
otherwise. Each new image line has "synth": {"op", "from" (source images), parameters}; each new
face line "synth_from" (source image and face number among its image's faces).
"""

import argparse
import hashlib
import json
import math
import os
import random
import sys

import numpy as np
from PIL import Image, ImageFilter

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import contour95 as c95  # noqa: E402
import kit as kitlib  # noqa: E402
import sources as kit_sources  # noqa: E402

OPS = ["grey", "cast", "lowlight", "blur", "roll", "edge", "small"]
CASTS = {"warm": (1.15, 1.0, 0.78), "cool": (0.82, 0.97, 1.2), "green": (0.88, 1.12, 0.88),
         "magenta": (1.1, 0.85, 1.08)}
FRAME_STEP = 8          # every 8th video frame is a source
VARIANTS_PER_PHOTO = 3  # operations drawn per source photo
GROUPS_PER_SPLIT = {"train": 60, "val": 40}


def affine_points(pts, m):
    p = np.asarray(pts, np.float64)
    return p @ np.asarray(m)[:, :2].T + np.asarray(m)[:, 2]


def moved_face(face, m, new_image, clip, src_image, k):
    """The face's label moved by the 2 x 3 affine m into a photo whose face can be seen inside
    clip (left, top, right, bottom, inclusive): (record, visible part of its box, whether at
    least half of the box is visible)."""
    f = json.loads(json.dumps(face))
    p95 = affine_points(face["contour95"], m)
    p68 = affine_points(np.asarray(face["dlib68"], np.float64).reshape(68, 2), m)
    roll, yaw = c95.roll_yaw_68(p68)
    box = c95.box_from_95(p95, roll)
    f.update({"image": new_image, "contour95": kitlib.label.rnd(p95), "dlib68": kitlib.label.rnd(p68, 0),
              "roll": round(roll, 1), "box": box, "iod": round(c95.inter_ocular(p95), 1), "frame": None,
              "synth_from": {"image": src_image, "face": k}})
    for key in ("dlib95", "mesh95"):
        if f.get(key):
            f[key] = kitlib.label.rnd(affine_points(f[key], m))
    if f.get("teacher_box"):
        tb = affine_points([f["teacher_box"][:2], f["teacher_box"][2:]], m)
        f["teacher_box"] = [int(round(v)) for v in (tb[:, 0].min(), tb[:, 1].min(), tb[:, 0].max(), tb[:, 1].max())]
    vis = [max(box[0], clip[0]), max(box[1], clip[1]), min(box[2], clip[2]), min(box[3], clip[3])]
    area = (box[2] - box[0] + 1) * (box[3] - box[1] + 1)
    va = max(0, vis[2] - vis[0] + 1) * max(0, vis[3] - vis[1] + 1)
    f.pop("crops", None)
    return f, vis, va >= 0.5 * area


def save_jpeg(im, path, quality):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    im.save(path, quality=int(quality))


class Widener:
    def __init__(self, kit, rng):
        self.kit = kit
        self.rng = rng
        self.manifest_add = []
        self.truth_add = {"train": [], "val": []}
        self.contour_add = {"train": [], "val": []}
        self.counts = {}
        self.crop_counts = {}
        self.n = 0

    def emit(self, split, op, im, faces_m, sources, params, quality=90):
        """Writes one synthesised photo: faces_m lists (face record, affine, source image, k[,
        part of the photo in which the face can be seen])."""
        self.n += 1
        rel = "images/synth/%s/%05d_%s.jpg" % (split, self.n, op)
        w, h = im.size
        save_jpeg(im, os.path.join(self.kit, rel), quality)
        boxes, ignore, recs = [], [], []
        gray = Image.open(os.path.join(self.kit, rel)).convert("L")
        for face, m, src, k, *clip in faces_m:
            f, vis, keep = moved_face(face, m, rel, clip[0] if clip else (0, 0, w - 1, h - 1), src, k)
            if vis[2] < vis[0] or vis[3] < vis[1]:
                continue
            if face["flags"] or not keep:
                ignore.append(vis)
                if face["flags"]:
                    recs.append(f)
                continue
            inside = vis == f["box"]
            if not inside:
                f["flags"] = f["flags"] + ["cut_by_edge"]
            else:
                f["crops"] = kitlib.face_crops(self.kit, gray, f, "s%05d_%d" % (self.n, len(recs)),
                                               self.crop_counts)
                self.contour_add[split].append({"image": rel, "contour95": f["contour95"]})
            boxes.append(vis)
            recs.append(f)
        idents = sorted({f["identity"] for f in recs})
        self.manifest_add.append({"kind": "image", "has_faces": bool(boxes or ignore), "faces": len(boxes),
                                  "flagged": len(ignore), "image": rel, "source": "synth:" + op,
                                  "identity": idents[0] if len(idents) == 1 else None, "frame": None,
                                  "width": w, "height": h, "split": split,
                                  "synth": dict({"op": op, "from": sources}, **params)})
        self.manifest_add.extend(recs)
        self.truth_add[split].append({"image": rel, "boxes": boxes, "ignore": ignore})
        self.counts[(split, op)] = self.counts.get((split, op), 0) + 1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--seed", type=int, default=18)
    a = ap.parse_args()
    kit = os.path.join(os.path.abspath(a.work), "kit")
    rng = random.Random(a.seed)
    nrng = np.random.RandomState(a.seed)
    manifest = [json.loads(x) for x in open(os.path.join(kit, "manifest.jsonl"))]
    if any(e.get("synth") for e in manifest):
        raise SystemExit("the kit is widened already")
    faces_of = {}
    for e in manifest:
        if e["kind"] == "face":
            faces_of.setdefault(e["image"], []).append(e)
    sources = {"train": [], "val": []}
    for e in manifest:
        if e["kind"] != "image" or not e["has_faces"] or "scaled_from" in e or not e["faces"]:
            continue
        if e["frame"] is not None and e["frame"] % FRAME_STEP:
            continue
        if e["split"] not in sources:  # sources kept out of training are never widened
            continue
        sources[e["split"]].append(e)
    # The grounds of the shrunken faces are the faceless photos of the kit before its game textures
    # and rendered landscapes (kit_sources.MORE_TREES) and its photographs of clothing
    # (kit_sources.CLOTHING), outdoor scenes (kit_sources.OUTDOOR) and further kinds of picture
    # (kit_sources.BREADTH) were added, so that adding those leaves the synthesised photos as they were.
    later = {t[0] for t in kit_sources.MORE_TREES} | {kit_sources.source_name(kit_sources.CLOTHING[0])}
    later |= {kit_sources.source_name(r) for r, *_ in kit_sources.OUTDOOR}
    later |= {kit_sources.source_name(r) for r, *_ in kit_sources.BREADTH}
    backgrounds = {s: [e for e in manifest if e["kind"] == "image" and not e["has_faces"] and e["split"] == s
                       and e["source"] not in later]
                   for s in ("train", "val")}
    W = Widener(kit, rng)

    def load(e):
        return Image.open(os.path.join(kit, e["image"])).convert("RGB")

    def usable(e):
        return [f for f in faces_of.get(e["image"], []) if not f["flags"]]

    ident = np.eye(3)[:2]
    for split in ("train", "val"):
        for e in sources[split]:
            fs = faces_of.get(e["image"], [])
            main_faces = usable(e)
            if not main_faces:
                continue
            lead = max(main_faces, key=lambda f: f["box"][2] - f["box"][0])
            fw = lead["box"][2] - lead["box"][0] + 1
            fcx, fcy = (lead["box"][0] + lead["box"][2] + 1) / 2.0, (lead["box"][1] + lead["box"][3] + 1) / 2.0
            src = load(e)
            sw, sh = src.size
            every = [(f, ident, e["image"], k) for k, f in enumerate(fs)]
            for op in rng.sample(OPS, VARIANTS_PER_PHOTO):
                if op == "grey":
                    W.emit(split, op, src.convert("L"), every, [e["image"]], {}, quality=rng.randint(80, 95))
                elif op == "cast":
                    sat = rng.uniform(0.0, 0.5)
                    name = rng.choice(sorted(CASTS))
                    arr = np.asarray(src, np.float64)
                    g = arr @ np.array([0.299, 0.587, 0.114])
                    arr = g[..., None] + sat * (arr - g[..., None])
                    arr = np.clip(arr * np.array(CASTS[name]), 0, 255)
                    W.emit(split, op, Image.fromarray(arr.astype(np.uint8)), every, [e["image"]],
                           {"saturation": round(sat, 2), "cast": name}, quality=88)
                elif op == "lowlight":
                    gain, gamma, sigma = rng.uniform(0.25, 0.5), rng.uniform(1.1, 1.5), rng.uniform(3.0, 8.0)
                    arr = np.asarray(src, np.float64) / 255.0
                    arr = 255.0 * gain * np.power(arr, gamma) + nrng.normal(0.0, sigma, arr.shape)
                    q = rng.randint(40, 60)
                    W.emit(split, op, Image.fromarray(np.clip(arr, 0, 255).astype(np.uint8)), every, [e["image"]],
                           {"gain": round(gain, 2), "gamma": round(gamma, 2), "noise": round(sigma, 1), "quality": q},
                           quality=q)
                elif op == "blur":
                    r = fw * rng.uniform(0.015, 0.04)
                    q = rng.randint(12, 30)
                    W.emit(split, op, src.filter(ImageFilter.GaussianBlur(r)), every, [e["image"]],
                           {"radius": round(r, 2), "quality": q}, quality=q)
                elif op == "roll":
                    ang = rng.choice([-1, 1]) * rng.uniform(15.0, 45.0)
                    # Mirror the borders out by half the photo, turn about the face, cut back.
                    px, py = sw // 2, sh // 2
                    big = Image.fromarray(np.pad(np.asarray(src), ((py, py), (px, px), (0, 0)), mode="reflect"))
                    turned = big.rotate(ang, resample=Image.BICUBIC, center=(fcx + px, fcy + py))
                    out = turned.crop((px, py, px + sw, py + sh))
                    # PIL turns counter-clockwise on screen by ang: a point moves by the matrix below.
                    c, s = math.cos(math.radians(ang)), math.sin(math.radians(ang))
                    m = np.array([[c, s, fcx - c * fcx - s * fcy], [-s, c, fcy + s * fcx - c * fcy]])
                    W.emit(split, op, out, [(f, m, e["image"], k) for k, f in enumerate(fs)], [e["image"]],
                           {"degrees": round(ang, 1)})
                elif op == "edge":
                    side = rng.choice(["left", "right", "top", "bottom"])
                    cut = rng.uniform(0.15, 0.4) * fw
                    b = lead["box"]
                    l, t, r, bt = 0, 0, sw, sh
                    if side == "left":
                        l = int(b[0] + cut)
                    elif side == "right":
                        r = int(b[2] + 1 - cut)
                    elif side == "top":
                        t = int(b[1] + cut)
                    else:
                        bt = int(b[3] + 1 - cut)
                    if r - l < 40 or bt - t < 40:
                        continue
                    m = np.array([[1.0, 0.0, -l], [0.0, 1.0, -t]])
                    W.emit(split, op, src.crop((l, t, r, bt)), [(f, m, e["image"], k) for k, f in enumerate(fs)],
                           [e["image"]], {"side": side, "cut": round(cut / fw, 2)})
                elif op == "small":
                    if not backgrounds[split]:
                        continue
                    bg_e = rng.choice(backgrounds[split])
                    L = rng.randint(640, 1280)
                    ratio = rng.uniform(9.0, 12.0)
                    f = (L / ratio) / fw
                    bg = load(bg_e)
                    bs = L / float(max(bg.size))
                    bg = bg.resize((max(1, int(bg.size[0] * bs)), max(1, int(bg.size[1] * bs))), Image.LANCZOS)
                    small = src.resize((max(1, int(sw * f)), max(1, int(sh * f))), Image.LANCZOS)
                    # Place the shrunken photo so that its face lies inside the background.
                    fx, fy = fcx * f, fcy * f
                    ox = int(rng.uniform(0.1, 0.9) * bg.size[0] - fx)
                    oy = int(rng.uniform(0.15, 0.85) * bg.size[1] - fy)
                    bg.paste(small, (ox, oy))
                    m = np.array([[f, 0.0, ox], [0.0, f, oy]])
                    W.emit(split, op, bg, [(fc, m, e["image"], k) for k, fc in enumerate(fs)],
                           [e["image"], bg_e["image"]], {"face_over_long_side": round(1.0 / ratio, 4)})
        # Groups: faces of different people side by side.
        by_ident = {}
        for e in sources[split]:
            if usable(e):
                by_ident.setdefault(e["identity"], []).append(e)
        idents = sorted(by_ident)
        for g in range(GROUPS_PER_SPLIT[split] if len(idents) >= 2 else 0):
            k = rng.randint(2, min(4, len(idents)))
            H = rng.randint(160, 420)
            tiles, faces_m, srcs = [], [], []
            x = 0
            for ident_ in rng.sample(idents, k):
                e = rng.choice(by_ident[ident_])
                lead = max(usable(e), key=lambda f: f["box"][2] - f["box"][0])
                b = lead["box"]
                fw = b[2] - b[0] + 1
                side = fw * rng.uniform(1.5, 2.2)
                cx, cy = (b[0] + b[2] + 1) / 2.0, (b[1] + b[3] + 1) / 2.0 + 0.1 * fw
                src = load(e)
                side = min(side, src.size[0], src.size[1])
                l = min(max(cx - side / 2.0, 0), src.size[0] - side)
                t = min(max(cy - side / 2.0, 0), src.size[1] - side)
                s = H / side
                tile = src.crop((int(l), int(t), int(l + side), int(t + side))).resize((H, H), Image.LANCZOS)
                tiles.append(tile)
                m = np.array([[s, 0.0, x - int(l) * s], [0.0, s, -int(t) * s]])
                # A face of this photo is seen inside its tile only: the tiles cut the others.
                for kk, fc in enumerate(faces_of[e["image"]]):
                    faces_m.append((fc, m, e["image"], kk, (x, 0, x + H - 1, H - 1)))
                srcs.append(e["image"])
                x += H
            canvas = Image.new("RGB", (x, H))
            for i, tile in enumerate(tiles):
                canvas.paste(tile, (i * H, 0))
            W.emit(split, "group", canvas, faces_m, srcs, {"faces": k, "height": H})

    # Append, never rewrite what was there.
    with open(os.path.join(kit, "manifest.jsonl"), "a") as f:
        for e in W.manifest_add:
            f.write(json.dumps(e, separators=(",", ":")) + "\n")
    for split in ("train", "val"):
        with open(os.path.join(kit, "detect_truth_%s.jsonl" % split), "a") as f:
            for t in W.truth_add[split]:
                f.write(json.dumps(t) + "\n")
        with open(os.path.join(kit, "contour_truth_%s.jsonl" % split), "a") as f:
            for t in W.contour_add[split]:
                f.write(json.dumps(t) + "\n")
    # The mesh depths keep their face numbers (new faces come after them): only the manifest's hash
    # in their first line changes.
    mesh = os.path.join(kit, "mesh3d.jsonl")
    if os.path.exists(mesh):
        lines = open(mesh).read().splitlines()
        head = json.loads(lines[0])
        head["manifest_sha256"] = hashlib.sha256(open(os.path.join(kit, "manifest.jsonl"), "rb").read()).hexdigest()
        lines[0] = json.dumps(head)
        with open(mesh, "w") as f:
            f.write("\n".join(lines) + "\n")
    stats_path = os.path.join(kit, "stats.json")
    stats = json.load(open(stats_path))
    per = {}
    for (split, op), n in sorted(W.counts.items()):
        per.setdefault(split, {})[op] = n
    stats["synth"] = {"seed": a.seed, "images": per,
                      "faces": {s: sum(len(t["boxes"]) for t in W.truth_add[s]) for s in ("train", "val")},
                      "crops": W.crop_counts}
    with open(stats_path, "w") as f:
        json.dump(stats, f, indent=1)
    kitlib.log("widened:", json.dumps(stats["synth"]))


if __name__ == "__main__":
    main()
