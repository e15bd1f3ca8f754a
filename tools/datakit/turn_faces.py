#!/usr/bin/python3
"""Synthesises turned faces (yaw about 40 to 75 degrees) from the kit's own faces and their 3D
face mesh (kit/mesh3d.jsonl, written by mesh3d.py), the way large-pose face sets are made from
frontal photos.

  turn_faces.py --kit KIT --out OUT --split train|val [--seed 1] [--copies 2] [--per-identity N]
                [--yaw-min 40] [--yaw-max 75] [--direction 1|-1] [--max-side 80]

Each face's mesh (478 points with depth) is turned about the face's own vertical axis (upright by
the face's roll) to a yaw drawn uniformly in [yaw-min, yaw-max], its nose towards the picture's
right for direction 1 (the kit's yaw sign) or left for -1. The picture is re-rendered by
piecewise-affine warping of triangles: the mesh's points triangulated (Delaunay of the points as
the photo shows them), a ring of 16 anchors around the face at the depth of the face's outline
(hair, ears and the near background turn with the head), and a fixed outer ring (the far
background stays). Background triangles are drawn first; the face's triangles then go on top
with a depth test, and triangles turned away from the camera are dropped, so the nose hides the
far cheek. The face's box is the kit's framing of the turned contour (the 95 points mapped from
the turned mesh, the mean shape fitted to them, as for the kit's own faces).

Writes OUT/<split>/NNNNNN_K.pgm (grey, the face's surroundings, at most max-side pixels across
the box) and OUT/<split>.tsv with lines
  synth <split> <pgm> <left> <top> <right> <bottom> <roll> <yaw> <identity> <source face>
and OUT/<split>_contours.jsonl (per picture: its box and the turned face's 95-point contour,
mapped from the turned mesh; points hidden behind the nose keep their place on the mesh).
Deterministic for a given seed. Only faces of the given split are used (training faces for
training, validation faces for measuring).
"""
import argparse
import json
import math
import os
import sys

import numpy as np
from PIL import Image
from scipy.spatial import Delaunay

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import contour95 as c95  # noqa: E402
import mesh95  # noqa: E402

SILHOUETTE = mesh95.SILHOUETTE


def rot2(deg):
    c, s = math.cos(math.radians(deg)), math.sin(math.radians(deg))
    return np.array([[c, -s], [s, c]])


def mesh_yaw(p):
    """Yaw of an upright mesh (degrees, positive: nose towards the picture's right): the turn of
    the line between the outline's side points (234, 454) out of the picture plane (a mirrored
    mesh has them the other way round)."""
    d = p[454] - p[234]
    if d[0] < 0:
        d = -d
    return math.degrees(math.atan2(d[2], d[0]))


def turn(p, centre, yaw_deg):
    """Turns upright points (x, y, z) about the vertical axis through centre by yaw_deg (positive
    moves the nose towards the picture's right)."""
    a = math.radians(yaw_deg)
    c, s = math.cos(a), math.sin(a)
    q = p - centre
    x = c * q[:, 0] - s * q[:, 2]
    z = s * q[:, 0] + c * q[:, 2]
    return np.stack([x, q[:, 1], z], 1) + centre


def bilinear(img, xs, ys):
    h, w = img.shape
    xs = np.clip(xs, 0, w - 1.001)
    ys = np.clip(ys, 0, h - 1.001)
    x0 = np.floor(xs).astype(np.int64)
    y0 = np.floor(ys).astype(np.int64)
    fx, fy = xs - x0, ys - y0
    a = img[y0, x0] * (1 - fx) + img[y0, x0 + 1] * fx
    b = img[y0 + 1, x0] * (1 - fx) + img[y0 + 1, x0 + 1] * fx
    return a * (1 - fy) + b * fy


def render(src, src_pts, dst_pts, depth, tris, face_tris, out_w, out_h):
    """Piecewise-affine warp: for every triangle, the destination pixels inside it take the
    source's value at the same barycentric place. Background triangles first (no depth test),
    then the face's with a depth test (smaller depth is nearer)."""
    out = np.zeros((out_h, out_w), np.float64)
    zbuf = np.full((out_h, out_w), np.inf)
    order = [t for t, f in zip(tris, face_tris) if not f] + [t for t, f in zip(tris, face_tris) if f]
    flags = [False] * int(np.sum(~face_tris)) + [True] * int(np.sum(face_tris))
    for t, is_face in zip(order, flags):
        d = dst_pts[t]
        x0, x1 = int(max(0, math.floor(d[:, 0].min()))), int(min(out_w - 1, math.ceil(d[:, 0].max())))
        y0, y1 = int(max(0, math.floor(d[:, 1].min()))), int(min(out_h - 1, math.ceil(d[:, 1].max())))
        if x1 < x0 or y1 < y0:
            continue
        m = np.array([[d[1, 0] - d[0, 0], d[2, 0] - d[0, 0]], [d[1, 1] - d[0, 1], d[2, 1] - d[0, 1]]])
        det = np.linalg.det(m)
        if abs(det) < 1e-9:
            continue
        inv = np.linalg.inv(m)
        gx, gy = np.meshgrid(np.arange(x0, x1 + 1) + 0.0, np.arange(y0, y1 + 1) + 0.0)
        rx, ry = gx - d[0, 0], gy - d[0, 1]
        u = inv[0, 0] * rx + inv[0, 1] * ry
        v = inv[1, 0] * rx + inv[1, 1] * ry
        inside = (u >= -1e-6) & (v >= -1e-6) & (u + v <= 1 + 1e-6)
        if not inside.any():
            continue
        s = src_pts[t]
        sx = s[0, 0] + u * (s[1, 0] - s[0, 0]) + v * (s[2, 0] - s[0, 0])
        sy = s[0, 1] + u * (s[1, 1] - s[0, 1]) + v * (s[2, 1] - s[0, 1])
        yy, xx = gy[inside].astype(np.int64), gx[inside].astype(np.int64)
        val = bilinear(src, sx[inside], sy[inside])
        if is_face:
            z = depth[t]
            zz = (z[0] + u * (z[1] - z[0]) + v * (z[2] - z[0]))[inside]
            nearer = zz < zbuf[yy, xx]
            yy, xx, val, zz = yy[nearer], xx[nearer], val[nearer], zz[nearer]
            zbuf[yy, xx] = zz
        out[yy, xx] = val
    return out


def synthesise(gray, face, yaw_target, direction, max_side):
    """One turned copy of a face: (grey image, box [l, t, r, b], yaw reached)."""
    p = np.asarray(face["mesh3d"], np.float64)
    roll = float(face.get("roll", 0.0))
    l, t, r, b = face["box"]
    # A face already turned the other way is mirrored first, so that the turn never has to show
    # much of what the photo hides. The mesh's own point numbers stay as they are (the side tests
    # below use positions, not numbers).
    d = p[454] - p[234]
    mirrored = direction * d[2] < 0
    if mirrored:
        w = gray.shape[1]
        gray = gray[:, ::-1]
        p = p.copy()
        p[:, 0] = w - 1 - p[:, 0]
        roll = -roll
        l, r = w - 1 - r, w - 1 - l
    side = 0.5 * ((r - l + 1) + (b - t + 1))
    centre2 = p[:, :2].mean(0)
    # Upright frame: image points turned by -roll about the mesh's centre.
    up = np.empty_like(p)
    up[:, :2] = (p[:, :2] - centre2) @ rot2(-roll).T
    up[:, 2] = p[:, 2]
    yaw0 = mesh_yaw(up)
    sil = up[SILHOUETTE]
    axis = np.array([0.0, 0.0, float(np.mean(sil[:, 2]))])
    delta = direction * yaw_target - yaw0
    turned = turn(up, axis, delta)
    # Anchor ring around the face at the outline's depth, turned with the head; a fixed outer ring.
    k = 16
    ang = np.linspace(0, 2 * math.pi, k, endpoint=False)
    rx = 0.5 * (sil[:, 0].max() - sil[:, 0].min())
    ry = 0.5 * (sil[:, 1].max() - sil[:, 1].min())
    cy = 0.5 * (sil[:, 1].max() + sil[:, 1].min())
    ring = np.stack([1.45 * rx * np.cos(ang), cy + 1.35 * ry * np.sin(ang), np.full(k, axis[2])], 1)
    ring_t = turn(ring, axis, delta)
    outer = np.stack([3.2 * side * np.cos(ang), cy + 3.2 * side * np.sin(ang), np.full(k, axis[2])], 1)
    # Two layers. The background: the rings, the face's outline and its centre, triangulated in
    # the source's (upright) frame; the outline's points go to the turned face's visible edge at
    # their height (the far side's outline turns out of sight, and what lay beyond it - hair, ear,
    # background - must meet the face's new edge). The face: the mesh's points, triangulated
    # likewise, drawn on top with a depth test.
    centre3 = up[[1, 4, 5, 6, 168, 197, 195]].mean(0)  # the nose's ridge: the face's centre
    centre_up = up[SILHOUETTE, :2].mean(0)
    # The outline a little outside the mesh's own (its edge lies on the skin, just inside the
    # face's edge against the background).
    sil = sil.copy()
    sil[:, :2] = centre_up + 1.08 * (sil[:, :2] - centre_up)
    sil_t = turn(sil, axis, delta)
    sil_dst = sil_t.copy()
    band = 0.05 * side
    mid_x = float(np.median(up[:, 0]))
    for j, idx in enumerate(SILHOUETTE):
        row = np.abs(turned[:, 1] - sil_t[j, 1]) < band
        if not row.any():
            continue
        xs = turned[row, 0]
        sil_dst[j, 0] = min(xs.min(), sil_t[j, 0]) if up[idx, 0] < mid_x else max(xs.max(), sil_t[j, 0])
    bg_src = np.vstack([ring, outer, centre3[None, :], sil])
    bg_dst = np.vstack([ring_t, outer, turn(centre3[None, :], axis, delta), sil_dst])
    bg_tri = Delaunay(bg_src[:, :2]).simplices
    fc_tri = Delaunay(up[:, :2]).simplices
    # Drop the long triangles that bridge the mesh's concave outline. Triangles turned away from
    # the camera stay: the depth test hides them behind the near ones, and where the turned
    # surface folds they close what would be holes.
    edge = np.max([np.hypot(*(up[fc_tri[:, i], :2] - up[fc_tri[:, (i + 1) % 3], :2]).T) for i in range(3)], 0)
    keep = edge < 0.2 * side
    fc_tri = fc_tri[keep]
    nb = len(bg_src)
    src_up = np.vstack([bg_src, up])
    dst_up = np.vstack([bg_dst, turned])
    tri = np.vstack([bg_tri, fc_tri + nb])
    face_tris = np.concatenate([np.zeros(len(bg_tri), bool), np.ones(len(fc_tri), bool)])
    # Back into the picture's frame; the output is a square around the turned face, scaled so
    # that the box is at most max_side pixels.
    src_img = src_up[:, :2] @ rot2(roll).T + centre2
    dst_img = dst_up[:, :2] @ rot2(roll).T + centre2
    turned_img = turned[:, :2] @ rot2(roll).T + centre2
    if mirrored:
        # The mesh's numbering is the unmirrored face's: map the unmirrored points, mirror the 95.
        q = turned_img.copy()
        q[:, 0] = gray.shape[1] - 1 - q[:, 0]
        p95 = c95.mirror95(mesh95.mesh_to_95(q), gray.shape[1])
    else:
        p95 = mesh95.mesh_to_95(turned_img)
    box = c95.box_from_95(p95, roll)
    bside = 0.5 * ((box[2] - box[0] + 1) + (box[3] - box[1] + 1))
    scale = min(1.0, max_side / bside)
    half = 1.5 * bside
    bcx, bcy = 0.5 * (box[0] + box[2]), 0.5 * (box[1] + box[3])
    ox, oy = bcx - half, bcy - half
    n = int(round(2 * half * scale))
    dst_out = (dst_img - [ox, oy]) * scale
    out = render(gray, src_img, dst_out, dst_up[:, 2], tri, face_tris, n, n)
    obox = [(box[0] - ox) * scale, (box[1] - oy) * scale, (box[2] + 1 - ox) * scale - 1, (box[3] + 1 - oy) * scale - 1]
    yaw_reached = mesh_yaw(turned)
    p95_out = (np.asarray(p95) - [ox, oy]) * scale
    return np.clip(out, 0, 255).astype(np.uint8), obox, yaw_reached, roll, p95_out


def direction_yaw(yaw, direction):
    return direction * abs(yaw)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kit", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--split", required=True, choices=["train", "val"])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--copies", type=int, default=2)
    ap.add_argument("--yaw-min", type=float, default=40)
    ap.add_argument("--yaw-max", type=float, default=75)
    ap.add_argument("--direction", type=int, default=1, choices=[1, -1])
    ap.add_argument("--max-side", type=float, default=80)
    ap.add_argument("--per-identity", type=int, default=0,
                    help="each person gives about this many turned faces: copies of a few faces, or "
                         "that many of a person's many faces (0: --copies of every face)")
    ap.add_argument("--limit", type=int, default=0, help="at most this many faces (0: all)")
    ap.add_argument("--sheet", help="also draw a picture sheet here: one face per person, the photo, the "
                                    "turned picture with its box, and its 20 x 20 window enlarged")
    a = ap.parse_args()
    lines = open(os.path.join(a.kit, "mesh3d.jsonl")).read().splitlines()
    faces = [json.loads(x) for x in lines[1:]]
    faces = [f for f in faces if f["split"] == a.split and not f.get("flags")]
    if a.limit:
        faces = faces[:a.limit]
    per_id = {}
    for f in faces:
        per_id[f.get("identity")] = per_id.get(f.get("identity"), 0) + 1
    if a.per_identity:
        # A person with more faces than that (the video frames of one person) gives that many,
        # evenly spread over the frames, one copy each.
        seen = {}
        kept = []
        for f in faces:
            i = f.get("identity")
            n = per_id[i]
            k = seen.get(i, 0)
            seen[i] = k + 1
            if n <= a.per_identity or (k * a.per_identity) // n != ((k + 1) * a.per_identity) // n:
                kept.append(f)
        faces = kept
    rng = np.random.default_rng(a.seed * 1009 + (0 if a.split == "train" else 1))
    odir = os.path.join(a.out, a.split)
    os.makedirs(odir, exist_ok=True)
    rows, contours = [], []
    cache = {}
    for f in faces:
        if f["image"] not in cache:
            cache.clear()
            cache[f["image"]] = np.asarray(Image.open(os.path.join(a.kit, f["image"])).convert("L"), np.float64)
        gray = cache[f["image"]]
        copies = a.copies if not a.per_identity else max(1, -(-a.per_identity // per_id[f.get("identity")]))
        for kcopy in range(copies):
            target = float(rng.uniform(a.yaw_min, a.yaw_max))
            img, box, yaw, roll, p95 = synthesise(gray, f, target, a.direction, a.max_side)
            name = "%06d_%d.pgm" % (f["face"], kcopy)
            Image.fromarray(img).save(os.path.join(odir, name))
            contours.append(json.dumps({"image": name, "box": [round(v, 1) for v in box],
                                        "contour95": [[round(float(x), 1), round(float(y), 1)] for x, y in p95]}))
            rows.append("synth\t%s\t%s\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%s\t%d" % (
                a.split, os.path.join(os.path.abspath(odir), name), box[0], box[1], box[2], box[3],
                roll, direction_yaw(yaw, a.direction), f.get("identity") or "-", f["face"]))
    with open(os.path.join(a.out, a.split + ".tsv"), "w") as fo:
        fo.write("\n".join(rows) + "\n")
    with open(os.path.join(a.out, a.split + "_contours.jsonl"), "w") as fo:
        fo.write("\n".join(contours) + "\n")
    print("%d turned faces from %d %s faces" % (len(rows), len(faces), a.split), file=sys.stderr)
    if a.sheet:
        draw_sheet(a.kit, faces, rows, a.sheet)


def draw_sheet(kit, faces, rows, path, cell=160):
    from PIL import ImageDraw
    by_face = {f["face"]: f for f in faces}
    picked, seen = [], set()
    for r in rows:
        fields = r.split("\t")
        ident = fields[9]
        if ident in seen:
            continue
        seen.add(ident)
        picked.append(fields)
    picked = picked[:12]
    sheet = Image.new("RGB", (3 * cell * 2, cell * ((len(picked) + 1) // 2)), (255, 255, 255))
    for i, fields in enumerate(picked):
        f = by_face[int(fields[10])]
        l, t, r, b = f["box"]
        side = 0.5 * ((r - l + 1) + (b - t + 1))
        cx, cy = 0.5 * (l + r), 0.5 * (t + b)
        src = Image.open(os.path.join(kit, f["image"])).convert("L")
        src = src.crop((int(cx - 1.5 * side), int(cy - 1.5 * side), int(cx + 1.5 * side), int(cy + 1.5 * side)))
        turned = Image.open(fields[2]).convert("RGB")
        box = [float(v) for v in fields[3:7]]
        bs = 0.5 * ((box[2] - box[0] + 1) + (box[3] - box[1] + 1))
        bcx, bcy = 0.5 * (box[0] + box[2] + 1), 0.5 * (box[1] + box[3] + 1)
        window = turned.crop((int(bcx - bs / 2), int(bcy - bs / 2), int(bcx + bs / 2), int(bcy + bs / 2)))
        window = window.convert("L").resize((20, 20), Image.BILINEAR).resize((cell, cell), Image.NEAREST)
        scale = cell / turned.size[0]
        turned = turned.resize((cell, cell), Image.BILINEAR)
        ImageDraw.Draw(turned).rectangle([v * scale for v in box], outline=(255, 0, 0))
        x0, y0 = (i % 2) * 3 * cell, (i // 2) * cell
        sheet.paste(src.resize((cell, cell), Image.BILINEAR).convert("RGB"), (x0, y0))
        sheet.paste(turned, (x0 + cell, y0))
        sheet.paste(window.convert("RGB"), (x0 + 2 * cell, y0))
        ImageDraw.Draw(sheet).text((x0 + cell + 3, y0 + 2), "yaw %s" % fields[8], fill=(255, 255, 0))
    sheet.save(path, optimize=True)


if __name__ == "__main__":
    main()
