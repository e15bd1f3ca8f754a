#!/usr/bin/env python3
"""Iris detection on the data kit's faces: how often the search answers, why it refuses, and where
it puts the irises.

    tools/datakit/eval_iris.py --kit WORK/kit --tool build-release/bin/sp-iris [--split val|train|all]
                               [--open 0.18] [--teacher auto|mesh|dlib]
                               [--road label|host --sp-outline build-release/bin/sp-outline] [--json OUT.json]

Every face of the split (flagged faces left out) is handed to sp-iris with a 95-point contour, as
the pipeline hands the fitted contour to the makeup engine: the labelled contour (--road label),
or the library's own (--road host: sp-outline's detection and outline on the photo, each labelled
face taking the outline whose box overlaps its box most, at least 0.3; faces without one are
counted apart). sp-iris --why names why a face was refused.

Teachers. With the mesh (mesh3d.jsonl: the 478-point mesh, iris points 468-477, a centre and four
rim points per iris) an eye is open when its lid opening over its width reaches --open, and the
share of irises whose detected centre lies within 0.05 of the face's inter-ocular distance of the
mesh's centre is printed with the mean and median distance, the detected radius over the mesh's
and, as a baseline, the same figures for the middle of the contour's eye corners. Without the mesh
(a kit built with --no-mesh; --teacher dlib) dlib's 68 points decide: an eye is open when the mean
of its two lid gaps (points 37-41 and 38-40, 43-47 and 44-46) over its corner-to-corner width
reaches --open; dlib gives no iris, so the found irises are placed against the middle of dlib's six
eye points (within 0.10 of the inter-ocular distance: a check that a found circle lies in the eye,
not a measure of iris accuracy), and the found circles whose centre lies outside the outline of
dlib's six eye points (off the iris, above or below the lids) are counted.
In both modes the shares found are printed overall, per kind of photo (real, or the widened kit's
operation) and per inter-ocular distance, with the refusals by reason.
"""
import argparse
import json
import math
import os
import statistics
import subprocess
import sys
import tempfile
from collections import Counter, defaultdict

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


# dlib's 68 points per eye: corners, then the two upper-lid points with the lower-lid points under them.
DLIB_EYES = [(36, 39, (37, 41), (38, 40)), (42, 45, (43, 47), (44, 46))]
IOD_BANDS = [(0, 30), (30, 45), (45, 70), (70, 120), (120, None)]


def dlib_openness(p):
    """Mean lid gap over the corner-to-corner width, per eye (smallest first)."""
    vals = []
    for a, b, g1, g2 in DLIB_EYES:
        w = dist(p[a], p[b])
        vals.append((dist(p[g1[0]], p[g1[1]]) + dist(p[g2[0]], p[g2[1]])) / 2 / w if w > 0 else 0.0)
    return sorted(vals)


def dlib_eye_middles(p):
    """Middle of each eye's six points, left to right."""
    mids = [(sum(p[i][0] for i in range(a, a + 6)) / 6, sum(p[i][1] for i in range(a, a + 6)) / 6) for a in (36, 42)]
    return sorted(mids, key=lambda q: q[0])


def contour_eye_centres(contour):
    """Middle of each eye's corners (points 39-45 and 51-57), left to right."""
    c = [((contour[39][0] + contour[45][0]) / 2, (contour[39][1] + contour[45][1]) / 2),
         ((contour[51][0] + contour[57][0]) / 2, (contour[51][1] + contour[57][1]) / 2)]
    return sorted(c, key=lambda p: p[0])


def load_faces(kit, split, use_mesh):
    """Face rows of the manifest (numbered as mesh3d.jsonl numbers them), with their mesh when asked.
    Each face carries the kind of its photo: "real" or the widened kit's operation."""
    faces, kinds = [], {}
    with open(os.path.join(kit, "manifest.jsonl")) as f:
        for line in f:
            r = json.loads(line)
            if r.get("kind") == "face":
                faces.append(r)
            elif r.get("kind") == "image":
                kinds[r["image"]] = (r.get("synth") or {}).get("op", "real")
    meshes = {}
    if use_mesh:
        with open(os.path.join(kit, "mesh3d.jsonl")) as f:
            f.readline()
            for line in f:
                r = json.loads(line)
                meshes[r["face"]] = r["mesh3d"]
    out = []
    for n, r in enumerate(faces):
        if (split != "all" and r.get("split") != split) or r.get("flags") or not r.get("contour95"):
            continue
        if use_mesh and n not in meshes or not use_mesh and not r.get("dlib68"):
            continue
        face = {"n": n, "image": os.path.join(kit, r["image"]), "contour": r["contour95"], "iod": r["iod"],
                "box": r["box"], "kind": kinds.get(r["image"], "real")}
        if use_mesh:
            face["mesh"] = meshes[n]
        else:
            face["dlib68"] = r["dlib68"]
        out.append(face)
    return out


def box_iou(a, b):
    """Intersection over union of two [l, t, r, b] boxes."""
    iw, ih = min(a[2], b[2]) - max(a[0], b[0]), min(a[3], b[3]) - max(a[1], b[1])
    if iw <= 0 or ih <= 0:
        return 0.0
    inter = iw * ih
    return inter / ((a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - inter)


def host_contours(faces, outline_lines, least=0.3):
    """Gives each face the library's outline (sp-outline's JSON lines) whose box overlaps its own most;
    returns the faces that got one."""
    found = defaultdict(list)
    for line in outline_lines:
        if line.strip():
            r = json.loads(line)
            if len(r.get("points") or []) == 95:
                found[r["image"]].append(r)
    kept = []
    for f in faces:
        best = max(found.get(f["image"], []), key=lambda r: box_iou(r["box"], f["box"]), default=None)
        if best is not None and box_iou(best["box"], f["box"]) >= least:
            kept.append(dict(f, contour=best["points"]))
    return kept


def run_tool(tool, faces):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as lst:
        for f in faces:
            lst.write(f["image"] + " " + " ".join("%.2f %.2f" % (p[0], p[1]) for p in f["contour"]) + "\n")
        name = lst.name
    try:
        out = subprocess.run([tool, "--time", "--why", "--faces", name], check=True, capture_output=True,
                             text=True).stdout
    finally:
        os.unlink(name)
    # One line a face: IMAGE FACE RESULT LX LY LR RX RY RR MS WHY, in the list's order within each image.
    rows = {}
    for line in out.splitlines():
        parts = line.split()
        rows.setdefault(parts[0], []).append([float(v) for v in parts[2:10]] + parts[10:11])
    seen = {}
    for f in faces:
        k = seen.get(f["image"], 0)
        seen[f["image"]] = k + 1
        r = rows[f["image"]][k]
        f["result"] = int(r[0])
        f["circles"] = sorted([(r[1], r[2], r[3]), (r[4], r[5], r[6])], key=lambda c: c[0])
        f["ms"] = r[7]
        f["why"] = r[8] if len(r) > 8 else ("found" if f["result"] == 0 else "refused")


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


def dlib_near(faces, limit=0.10):
    """Share of the irises of the faces given lying within limit x IOD of the middle of dlib's eye."""
    near = total = 0
    for f in faces:
        for c, m in zip(f["circles"], dlib_eye_middles(f["dlib68"])):
            total += 1
            near += dist((c[0], c[1]), m) / f["iod"] <= limit
    return near / max(1, total)


def inside_polygon(pt, poly):
    """Whether a point lies inside a polygon (even-odd rule)."""
    x, y = pt
    inside = False
    for i in range(len(poly)):
        (x1, y1), (x2, y2) = poly[i], poly[i - 1]
        if (y1 > y) != (y2 > y) and x < (x2 - x1) * (y - y1) / (y2 - y1) + x1:
            inside = not inside
    return inside


def dlib_off_eye(faces):
    """Number of the faces' circles whose centre lies outside the outline of dlib's six points of its
    eye (between the lids): circles that are not on an iris."""
    off = 0
    for f in faces:
        p = f["dlib68"]
        eyes = sorted([[p[k] for k in range(a, a + 6)] for a in (36, 42)], key=lambda e: sum(q[0] for q in e))
        off += sum(not inside_polygon(c[:2], e) for c, e in zip(f["circles"], eyes))
    return off


def shares(faces):
    """Share found, the count, and the refusals by reason, over the faces given."""
    why = Counter()
    for f in faces:
        if f["result"] != 0:
            # A pair refused by several tests counts under each of them.
            for part in f["why"].split("+"):
                why[part.split(":")[0]] += 1
    return {"faces": len(faces), "found": sum(f["result"] == 0 for f in faces),
            "share_found": sum(f["result"] == 0 for f in faces) / max(1, len(faces)), "refused_by": dict(why)}


def grouped(faces):
    """shares() overall, per kind of photo and per inter-ocular band."""
    out = {"all": shares(faces)}
    for kind in sorted({f["kind"] for f in faces}):
        out["kind " + kind] = shares([f for f in faces if f["kind"] == kind])
    for lo, hi in IOD_BANDS:
        band = [f for f in faces if f["iod"] >= lo and (hi is None or f["iod"] < hi)]
        if band:
            out["iod %d-%s" % (lo, hi if hi is not None else "")] = shares(band)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--kit", required=True)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--split", default="val", help="val, train or all")
    ap.add_argument("--open", type=float, default=0.18, help="least lid opening over eye width of an open eye")
    ap.add_argument("--teacher", default="auto", choices=["auto", "mesh", "dlib"])
    ap.add_argument("--road", default="label", choices=["label", "host"])
    ap.add_argument("--sp-outline", help="sp-outline, for --road host")
    ap.add_argument("--json")
    a = ap.parse_args()
    use_mesh = a.teacher == "mesh" or (a.teacher == "auto" and os.path.exists(os.path.join(a.kit, "mesh3d.jsonl")))
    faces = load_faces(a.kit, a.split, use_mesh)
    if not faces:
        sys.exit("no faces of split %s in %s" % (a.split, a.kit))
    labelled = len(faces)
    if a.road == "host":
        if not a.sp_outline:
            sys.exit("--road host needs --sp-outline")
        images = sorted({f["image"] for f in faces})
        # Status 1 says a photo or a face went without an outline (named on standard error); the
        # faces it fitted are scored as ever.
        p = subprocess.run([a.sp_outline] + images, capture_output=True, text=True)
        if p.returncode not in (0, 1):
            sys.exit("sp-outline failed with status %d: %s" % (p.returncode, p.stderr.strip()))
        out = p.stdout
        faces = host_contours(faces, out.splitlines())
    run_tool(a.tool, faces)
    opened = (lambda f: eye_openness(f["mesh"])[0] >= a.open) if use_mesh else \
        (lambda f: dlib_openness(f["dlib68"])[0] >= a.open)
    open_faces = [f for f in faces if opened(f)]
    found = [f for f in open_faces if f["result"] == 0]
    report = {"kit": os.path.abspath(a.kit), "split": a.split, "teacher": "mesh" if use_mesh else "dlib",
              "road": a.road, "faces_labelled": labelled, "faces": len(faces), "open_faces": len(open_faces),
              "found": len(found), "results": {}, "open": grouped(open_faces),
              "closed_faces": len(faces) - len(open_faces),
              "closed_rejected": sum(f["result"] != 0 for f in faces if f not in open_faces),
              "ms_median": statistics.median(f["ms"] for f in faces)}
    for f in open_faces:
        report["results"][str(f["result"])] = report["results"].get(str(f["result"]), 0) + 1
    if use_mesh:
        report["open_all"], report["open_found"] = score(open_faces), score(found)
    else:
        report["found_near_dlib_eye"] = dlib_near(found)
        report["found_off_dlib_eye"] = dlib_off_eye(found)
    if a.json:
        with open(a.json, "w") as f:
            json.dump(report, f, indent=1)
    print("faces of split %s (%s teacher, %s road): %d of %d labelled, both eyes open: %d (detection results %s)" %
          (a.split, report["teacher"], a.road, len(faces), labelled, len(open_faces), report["results"]))
    print("| open-eyed faces | faces | found | share found | refused by |")
    print("|---|---|---|---|---|")
    for name, g in report["open"].items():
        why = ", ".join("%s %d" % kv for kv in sorted(g["refused_by"].items(), key=lambda kv: -kv[1]))
        print("| %s | %d | %d | %.3f | %s |" % (name, g["faces"], g["found"], g["share_found"], why))
    if use_mesh:
        d, b = report["open_all"]["detector"], report["open_all"]["contour_eye_middle"]
        print("| centre | irises | share within 0.05 IOD | mean / IOD | median / IOD |")
        print("|---|---|---|---|---|")
        print("| detected (every open face) | %d | %.3f | %.4f | %.4f |" % (d["irises"], d["share_within"], d["mean"],
                                                                         d["median"]))
        df = report["open_found"]["detector"]
        print("| detected (faces found, result 0) | %d | %.3f | %.4f | %.4f |" %
              (df["irises"], df["share_within"], df["mean"], df["median"]))
        print("| middle of the contour's eye corners | %d | %.3f | %.4f | %.4f |" %
              (b["irises"], b["share_within"], b["mean"], b["median"]))
        print("radius over the mesh's: median %.2f, within 20%%: %.3f" %
              (report["open_all"]["radius_ratio_median"], report["open_all"]["radius_ratio_within_20pct"]))
    else:
        print("found irises within 0.10 IOD of the middle of dlib's eye points: %.3f; centres outside dlib's lids: %d"
              % (report["found_near_dlib_eye"], report["found_off_dlib_eye"]))
    print("closed-eyed faces %d, rejected %d; median %.2f ms a face" %
          (report["closed_faces"], report["closed_rejected"], report["ms_median"]))


if __name__ == "__main__":
    main()
