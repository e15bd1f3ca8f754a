#!/usr/bin/env python3
"""Iris detection on the data kit's faces, scored against the mesh teacher's iris points.

    tools/datakit/eval_iris.py --kit WORK/kit --tool build-release/bin/sp-iris [--split val]
                               [--open 0.18] [--json OUT.json]

Every face of the split (flagged faces left out) is handed to sp-iris with its labelled 95-point
contour, as the pipeline hands the fitted contour to the makeup engine. The mesh teacher
(mesh3d.jsonl: the 478-point mesh, iris points 468-477, a centre and four rim points per iris)
gives each iris's centre and radius. Faces whose eyes are not both open by the mesh (lid opening
over the eye's width below --open on either eye) are counted apart. For the open-eyed faces it
prints the share of irises whose detected centre lies within 0.05 of the face's inter-ocular
distance of the mesh's centre, the mean and median of that distance, the detected radius over the
mesh's, and, as a baseline, the same figures for the middle of the contour's eye corners.
"""
import argparse
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile

# Mesh points: irises (centre, then four rim points) and, per eye, the lid middles and corners.
MESH_IRIS = [(468, (469, 470, 471, 472)), (473, (474, 475, 476, 477))]
MESH_EYES = [(159, 145, 33, 133), (386, 374, 362, 263)]


def dist(a, b):
    return math.hypot(a[0] - b[0], a[1] - b[1])


def mesh_irises(mesh):
    """(centre, radius) of both irises, in the picture's left-to-right order."""
    out = []
    for c, rim in MESH_IRIS:
        centre = mesh[c][:2]
        out.append((centre, sum(dist(centre, mesh[k][:2]) for k in rim) / len(rim)))
    return sorted(out, key=lambda ir: ir[0][0])


def eye_openness(mesh):
    """Lid opening over the corner-to-corner width, per eye (smallest first)."""
    vals = []
    for up, lo, a, b in MESH_EYES:
        w = dist(mesh[a][:2], mesh[b][:2])
        vals.append(dist(mesh[up][:2], mesh[lo][:2]) / w if w > 0 else 0.0)
    return sorted(vals)


def contour_eye_centres(contour):
    """Middle of each eye's corners (points 39-45 and 51-57), left to right."""
    c = [((contour[39][0] + contour[45][0]) / 2, (contour[39][1] + contour[45][1]) / 2),
         ((contour[51][0] + contour[57][0]) / 2, (contour[51][1] + contour[57][1]) / 2)]
    return sorted(c, key=lambda p: p[0])


def load_faces(kit, split):
    """Face rows of the manifest (numbered as mesh3d.jsonl numbers them) joined with their mesh."""
    faces = []
    with open(os.path.join(kit, "manifest.jsonl")) as f:
        for line in f:
            r = json.loads(line)
            if r.get("kind") == "face":
                faces.append(r)
    meshes = {}
    with open(os.path.join(kit, "mesh3d.jsonl")) as f:
        f.readline()
        for line in f:
            r = json.loads(line)
            meshes[r["face"]] = r["mesh3d"]
    out = []
    for n, r in enumerate(faces):
        if r.get("split") != split or r.get("flags") or n not in meshes or not r.get("contour95"):
            continue
        out.append({"n": n, "image": os.path.join(kit, r["image"]), "contour": r["contour95"], "iod": r["iod"],
                    "mesh": meshes[n]})
    return out


def run_tool(tool, faces):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as lst:
        for f in faces:
            lst.write(f["image"] + " " + " ".join("%.2f %.2f" % (p[0], p[1]) for p in f["contour"]) + "\n")
        name = lst.name
    try:
        out = subprocess.run([tool, "--time", "--faces", name], check=True, capture_output=True, text=True).stdout
    finally:
        os.unlink(name)
    # One line a face: IMAGE FACE RESULT LX LY LR RX RY RR MS, in the list's order within each image.
    rows = {}
    for line in out.splitlines():
        parts = line.split()
        rows.setdefault(parts[0], []).append([float(v) for v in parts[2:]])
    seen = {}
    for f in faces:
        k = seen.get(f["image"], 0)
        seen[f["image"]] = k + 1
        r = rows[f["image"]][k]
        f["result"] = int(r[0])
        f["circles"] = sorted([(r[1], r[2], r[3]), (r[4], r[5], r[6])], key=lambda c: c[0])
        f["ms"] = r[7]


def score(faces, limit=0.05):
    """Figures over the irises of the faces given."""
    det, base, radius = [], [], []
    for f in faces:
        irises = mesh_irises(f["mesh"])
        centres = contour_eye_centres(f["contour"])
        for k in range(2):
            (mc, mr) = irises[k]
            c = f["circles"][k]
            det.append(dist((c[0], c[1]), mc) / f["iod"])
            base.append(dist(centres[k], mc) / f["iod"])
            if mr > 0:
                radius.append(c[2] / mr)

    def summary(errs):
        return {"irises": len(errs), "share_within": sum(e <= limit for e in errs) / max(1, len(errs)),
                "mean": statistics.mean(errs) if errs else 0.0, "median": statistics.median(errs) if errs else 0.0}

    return {"detector": summary(det), "contour_eye_middle": summary(base),
            "radius_ratio_median": statistics.median(radius) if radius else 0.0,
            "radius_ratio_within_20pct": sum(abs(r - 1) <= 0.2 for r in radius) / max(1, len(radius))}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kit", required=True)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--split", default="val")
    ap.add_argument("--open", type=float, default=0.18, help="least lid opening over eye width of an open eye")
    ap.add_argument("--json")
    a = ap.parse_args()
    faces = load_faces(a.kit, a.split)
    if not faces:
        sys.exit("no faces of split %s in %s" % (a.split, a.kit))
    run_tool(a.tool, faces)
    open_faces = [f for f in faces if eye_openness(f["mesh"])[0] >= a.open]
    found = [f for f in open_faces if f["result"] == 0]
    report = {"kit": os.path.abspath(a.kit), "split": a.split, "faces": len(faces), "open_faces": len(open_faces),
              "found": len(found), "results": {}, "open_all": score(open_faces), "open_found": score(found),
              "closed_faces": len(faces) - len(open_faces),
              "closed_rejected": sum(f["result"] != 0 for f in faces if f not in open_faces),
              "ms_median": statistics.median(f["ms"] for f in faces)}
    for f in open_faces:
        report["results"][str(f["result"])] = report["results"].get(str(f["result"]), 0) + 1
    if a.json:
        with open(a.json, "w") as f:
            json.dump(report, f, indent=1)
    d, b = report["open_all"]["detector"], report["open_all"]["contour_eye_middle"]
    print("faces of split %s: %d, both eyes open by the mesh: %d (detection results %s)" %
          (a.split, len(faces), len(open_faces), report["results"]))
    print("| centre | irises | share within 0.05 IOD | mean / IOD | median / IOD |")
    print("|---|---|---|---|---|")
    print("| detected (every open face) | %d | %.3f | %.4f | %.4f |" % (d["irises"], d["share_within"], d["mean"], d["median"]))
    df = report["open_found"]["detector"]
    print("| detected (faces found, result 0) | %d | %.3f | %.4f | %.4f |" %
          (df["irises"], df["share_within"], df["mean"], df["median"]))
    print("| middle of the contour's eye corners | %d | %.3f | %.4f | %.4f |" %
          (b["irises"], b["share_within"], b["mean"], b["median"]))
    print("radius over the mesh's: median %.2f, within 20%%: %.3f; closed-eyed faces %d, rejected %d; "
          "median %.2f ms a face" % (report["open_all"]["radius_ratio_median"],
                                     report["open_all"]["radius_ratio_within_20pct"], report["closed_faces"],
                                     report["closed_rejected"], report["ms_median"]))


if __name__ == "__main__":
    main()
