#!/usr/bin/python3
"""Adds the mesh teacher's depth to a finished kit: WORK/kit/mesh3d.jsonl.

  mesh3d.py --work WORK

Runs the mesh teacher (WORK/mesh, as build_kit.sh installs it) with depth on every photo that
has labelled faces and writes, per labelled face of the manifest that the mesh found, one line

  {"face": N, "image": PATH, "split": S, "identity": I, "box": [l, t, r, b], "roll": R,
   "yaw": Y, "flags": [...], "mesh3d": [[x, y, z], ... 478 points]}

N is the face's number among the manifest's face rows (in file order), x and y are image
pixels, z the depth in the same pixel units (larger = farther from the camera, zero about the
face's centre plane). manifest.jsonl is left as it is (other tables record its hash); this file
records that hash in its first line: {"manifest_sha256": H, "faces": COUNT}.
"""
import argparse
import hashlib
import json
import os
import sys

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import teachers  # noqa: E402


def log(*a):
    print("mesh3d:", *a, file=sys.stderr, flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    a = ap.parse_args()
    work = os.path.abspath(a.work)
    kit = os.path.join(work, "kit")
    man = os.path.join(kit, "manifest.jsonl")
    digest = hashlib.sha256(open(man, "rb").read()).hexdigest()
    rows = [json.loads(l) for l in open(man)]
    faces = [r for r in rows if r.get("kind") == "face"]
    images = sorted({f["image"] for f in faces})
    ppm_dir = os.path.join(work, "ppm3d")
    os.makedirs(ppm_dir, exist_ok=True)
    paths = []
    for i, im in enumerate(images):
        p = os.path.join(ppm_dir, "%06d.ppm" % i)
        if not os.path.exists(p):
            Image.open(os.path.join(kit, im)).convert("RGB").save(p)
        paths.append(p)
    log("mesh teacher with depth on", len(paths), "images")
    res = teachers.run_mesh_teacher(work, paths, depth=True)
    if res.returncode != 0:
        sys.exit("mesh3d: the mesh teacher failed: " + res.stderr[-800:])
    by_path = {}
    for line in res.stdout.splitlines():
        d = json.loads(line)
        by_path[d["image"]] = d
    teacher = {im: by_path.get(p) for im, p in zip(images, paths)}
    out = []
    missed = 0
    for n, f in enumerate(r for r in rows if r.get("kind") == "face"):
        t = teacher.get(f["image"])
        c = np.asarray(f["contour95"], np.float64)
        centre = c.mean(axis=0)
        width = float(f["box"][2] - f["box"][0] + 1)
        best, best_d = None, 0.25 * width
        for tf in (t or {}).get("faces", []):
            if "depth" not in tf:
                continue
            m = np.asarray(tf["mesh"], np.float64).reshape(-1, 2)
            d = float(np.hypot(*(m.mean(axis=0) - centre)))
            if d < best_d:
                best, best_d = tf, d
        if best is None:
            missed += 1
            continue
        m = np.asarray(best["mesh"], np.float64).reshape(-1, 2)
        z = np.asarray(best["depth"], np.float64)
        z = z - np.median(z)
        pts = [[round(float(x), 1), round(float(y), 1), round(float(zz), 1)] for (x, y), zz in zip(m, z)]
        out.append({"face": n, "image": f["image"], "split": f["split"], "identity": f.get("identity"),
                    "box": f["box"], "roll": f.get("roll", 0.0), "yaw": f.get("yaw", 0.0),
                    "flags": f.get("flags", []), "mesh3d": pts})
    with open(os.path.join(kit, "mesh3d.jsonl"), "w") as fo:
        fo.write(json.dumps({"manifest_sha256": digest, "faces": len(out)}) + "\n")
        for o in out:
            fo.write(json.dumps(o, separators=(",", ":")) + "\n")
    log("%d faces with depth, %d labelled faces not found by the mesh" % (len(out), missed))


if __name__ == "__main__":
    main()
