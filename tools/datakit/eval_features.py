#!/usr/bin/python3
"""The feature base's 16 points against the teacher's contour, per point: the share of faces
within 0.10 of the inter-ocular distance and the mean error over it.

  eval_features.py --kit WORK/kit --sp-features BUILD/bin/sp-features --work TMP
                   [--split val] [--sp-args "--table eye=FILE ..."] [--turned] [--by-class]
                   [--identities A,B | --exclude A,B] [--json OUT.json]

Faces: the kit's labelled faces of the split whose teachers agree and whose reference points all
lie inside the photo. Each is measured from its true box (the kit's box, orientation 1) and from
the library's own detection (`sp-features` without a rectangle runs LoadImage's detection; a face
counts when a detection overlaps its box by IoU >= 0.4). With --turned the photos are also turned
by 90, 180 and 270 degrees (written as PNG into TMP), the true boxes given with the orientation
code of the turn (3, 4, 2), and the points turned back before scoring.

Reference points (numbers of the 95-point contour): F0 39, F3 45, F4 51, F7 57 (eye corners),
F1 19, F2 24, F5 29, F6 34 (brow ends), F8 75, F10 81 (mouth corners), F9 78, F11 84 (top and
bottom of the lips), F12 4, F13 14 (face sides), F14 9 (chin), F15 the mean of 66, 67, 70, 71
(nose at the nostril wings); the eye centres are the means of F0 and F3, of F4 and F7, against
the means of 39-50 and 51-62, whose distance is the inter-ocular distance. "side on outline" is
the distance of F12 and F13 to the teacher's outline (points 0-18 as a polyline).
"""

import argparse
import json
import math
import os
import subprocess
import sys

from evalcore import iou

REF = {0: [39], 1: [19], 2: [24], 3: [45], 4: [51], 5: [29], 6: [34], 7: [57], 8: [75], 9: [78], 10: [81],
       11: [84], 12: [4], 13: [14], 14: [9], 15: [66, 67, 70, 71]}
ROWS = [("eye corners", [0, 3, 4, 7]), ("F0 outer left eye", [0]), ("F3 inner left eye", [3]),
        ("F4 inner right eye", [4]), ("F7 outer right eye", [7]), ("eye centres", ["le", "re"]),
        ("brow ends F1 F2 F5 F6", [1, 2, 5, 6]), ("mouth corners", [8, 10]), ("F8 left mouth corner", [8]),
        ("F10 right mouth corner", [10]), ("mouth top and bottom F9 F11", [9, 11]), ("face sides F12 F13", [12, 13]),
        ("side on outline", ["s12", "s13"]), ("chin F14", [14]), ("nose F15", [15])]
CORNERS = [0, 3, 4, 7, 8, 10]
LIMIT = 0.10


def mean_pt(pts):
    return (sum(p[0] for p in pts) / len(pts), sum(p[1] for p in pts) / len(pts))


def seg_dist(p, a, b):
    dx, dy = b[0] - a[0], b[1] - a[1]
    d2 = dx * dx + dy * dy
    t = 0.0 if d2 == 0 else max(0.0, min(1.0, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / d2))
    return math.hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy)


def face_errors(pred, contour):
    """pred: 16 (x, y); contour: 95 (x, y). Errors over the inter-ocular distance by key."""
    le, re = mean_pt(contour[39:51]), mean_pt(contour[51:63])
    iod = math.hypot(re[0] - le[0], re[1] - le[1])
    out = {}
    for f, idx in REF.items():
        t = mean_pt([contour[i] for i in idx])
        out[f] = math.hypot(pred[f][0] - t[0], pred[f][1] - t[1]) / iod
    for key, (a, b), t in (("le", (0, 3), le), ("re", (4, 7), re)):
        c = ((pred[a][0] + pred[b][0]) / 2, (pred[a][1] + pred[b][1]) / 2)
        out[key] = math.hypot(c[0] - t[0], c[1] - t[1]) / iod
    for key, f in (("s12", 12), ("s13", 13)):
        out[key] = min(seg_dist(pred[f], contour[i], contour[i + 1]) for i in range(18)) / iod
    out["corners"] = max(out[f] for f in CORNERS)
    return out


def summarise(errors):
    """errors: list of dicts of face_errors. Per row: (share within LIMIT, mean error)."""
    rows = []
    for name, keys in ROWS:
        vals = [e[k] for e in errors for k in keys]
        rows.append((name, sum(v <= LIMIT for v in vals) / len(vals) if vals else None,
                     sum(vals) / len(vals) if vals else None))
    corners = [e["corners"] for e in errors]
    rows.append(("all six eye and mouth corners", sum(v <= LIMIT for v in corners) / len(corners) if corners else None,
                 None))
    return rows


def turn_point(p, quarters, w, h):
    """Where pixel p of a w x h photo lands when the photo is turned clockwise by quarters."""
    x, y = p
    if quarters == 1:
        return (h - 1 - y, x)
    if quarters == 2:
        return (w - 1 - x, h - 1 - y)
    if quarters == 3:
        return (y, w - 1 - x)
    return (x, y)


def unturn_point(p, quarters, w, h):
    """The inverse of turn_point (w, h the upright photo's size)."""
    x, y = p
    if quarters == 1:
        return (y, h - 1 - x)
    if quarters == 2:
        return (w - 1 - x, h - 1 - y)
    if quarters == 3:
        return (w - 1 - y, x)
    return (x, y)


CODE = {0: 1, 1: 3, 2: 4, 3: 2}  # orientation code of a photo turned clockwise by quarters


def load_faces(kit, split, identities=None, exclude=None):
    images, faces = {}, []
    for line in open(os.path.join(kit, "manifest.jsonl")):
        r = json.loads(line)
        if r.get("kind") == "image":
            images[r["image"]] = r
    for line in open(os.path.join(kit, "manifest.jsonl")):
        r = json.loads(line)
        if r.get("kind") != "face" or r.get("split") != split or "teachers_disagree" in r.get("flags", []):
            continue
        if (identities and r.get("identity") not in identities) or (exclude and r.get("identity") in exclude):
            continue
        im = images[r["image"]]
        c = r["contour95"]
        refs = [mean_pt([c[i] for i in idx]) for idx in REF.values()]
        if not all(0 <= x < im["width"] and 0 <= y < im["height"] for x, y in refs):
            continue
        cls = (im.get("synth") or {}).get("op", "real")
        faces.append({"image": r["image"], "box": r["box"], "contour": c, "class": cls,
                      "width": im["width"], "height": im["height"]})
    return faces


def run_features(binary, args, images, boxes_file=None):
    cmd = [binary] + args
    if boxes_file:
        cmd += ["--boxes", boxes_file]
    else:
        cmd += images
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    res = {}
    for line in out.stdout.splitlines():
        t = line.split()
        if len(t) == 38:
            v = list(map(int, t[1:]))
            res.setdefault(t[0], []).append({"box": v[:4], "orientation": v[4],
                                             "points": [(v[5 + 2 * i], v[6 + 2 * i]) for i in range(16)]})
        elif len(t) == 1:
            res.setdefault(t[0], [])
    return res


def measure(faces, binary, args, work, quarters, use_truth):
    """Errors of every face found, and the count of faces not found."""
    from PIL import Image
    os.makedirs(work, exist_ok=True)
    by_image = {}
    for f in faces:
        by_image.setdefault(f["image"], []).append(f)
    paths = {}
    for name, fs in by_image.items():
        src = os.path.join(args.kit, name)
        if quarters == 0:
            paths[name] = src
            continue
        dst = os.path.join(work, "q%d" % quarters, name.replace("/", "_") + ".png")
        if not os.path.exists(dst):
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            op = {1: Image.Transpose.ROTATE_270, 2: Image.Transpose.ROTATE_180, 3: Image.Transpose.ROTATE_90}[quarters]
            Image.open(src).convert("RGB").transpose(op).save(dst)
        paths[name] = dst
    boxes_file = None
    if use_truth:
        boxes_file = os.path.join(work, "boxes_q%d.txt" % quarters)
        with open(boxes_file, "w") as out:
            for name, fs in by_image.items():
                for f in fs:
                    b = f["box"]
                    a = turn_point((b[0], b[1]), quarters, f["width"], f["height"])
                    c = turn_point((b[2], b[3]), quarters, f["width"], f["height"])
                    out.write("%s %d %d %d %d %d\n" % (paths[name], min(a[0], c[0]), min(a[1], c[1]), max(a[0], c[0]),
                                                       max(a[1], c[1]), CODE[quarters]))
    res = run_features(binary, args.sp_args.split(), [paths[n] for n in by_image], boxes_file)
    errors, missed = [], 0
    for name, fs in by_image.items():
        found = res.get(paths[name], [])
        w, h = fs[0]["width"], fs[0]["height"]
        used = set()
        for f in fs:
            b = f["box"]
            best, bi = 0.0, -1
            for i, d in enumerate(found):
                if i in used:
                    continue
                a = unturn_point((d["box"][0], d["box"][1]), quarters, w, h)
                c = unturn_point((d["box"][2], d["box"][3]), quarters, w, h)
                v = iou(b, [min(a[0], c[0]), min(a[1], c[1]), max(a[0], c[0]), max(a[1], c[1])])
                if v > best:
                    best, bi = v, i
            if bi < 0 or best < 0.4:
                missed += 1
                continue
            used.add(bi)
            pts = [unturn_point(p, quarters, w, h) for p in found[bi]["points"]]
            e = face_errors(pts, f["contour"])
            e["class"] = f["class"]
            errors.append(e)
    return errors, missed


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--kit", required=True)
    ap.add_argument("--sp-features", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--split", default="val")
    ap.add_argument("--sp-args", default="")
    ap.add_argument("--turned", action="store_true")
    ap.add_argument("--by-class", action="store_true")
    ap.add_argument("--json")
    ap.add_argument("--identities", help="only these people (comma-separated)")
    ap.add_argument("--exclude", help="all but these people (comma-separated)")
    args = ap.parse_args()
    faces = load_faces(args.kit, args.split, set(args.identities.split(",")) if args.identities else None,
                       set(args.exclude.split(",")) if args.exclude else None)
    settings = [("true box, upright", 0, True), ("detection, upright", 0, False)]
    if args.turned:
        settings = [("true box, upright", 0, True), ("true box, turned", None, True),
                    ("detection, upright", 0, False), ("detection, turned", None, False)]
    results = {}
    for name, q, truth in settings:
        errs, missed, total = [], 0, 0
        for quarters in ([q] if q is not None else [1, 2, 3]):
            e, m = measure(faces, args.sp_features, args, args.work, quarters, truth)
            errs += e
            missed += m
            total += len(faces)
        results[name] = {"errors": errs, "missed": missed, "faces": total}
    print("%d faces of the %s split" % (len(faces), args.split))
    head = "| point | " + " | ".join("%s: within 0.10, mean" % n for n in results) + " |"
    print(head)
    print("|" + "---|" * (1 + len(results)))
    tables = {n: summarise(r["errors"]) for n, r in results.items()}
    for i, (row, _) in enumerate(ROWS + [("all six eye and mouth corners", None)]):
        cells = []
        for n in results:
            share, mean = tables[n][i][1], tables[n][i][2]
            cells.append("-" if share is None else ("%.3f" % share + ("" if mean is None else ", %.3f" % mean)))
        print("| %s | %s |" % (row, " | ".join(cells)))
    print("| faces measured (not found) | %s |" % " | ".join(
        "%d (%d)" % (len(r["errors"]), r["missed"]) for r in results.values()))
    if args.by_class:
        for n, r in results.items():
            classes = sorted({e["class"] for e in r["errors"]})
            print("\n%s, by class of photo (within 0.10: eye corners, mouth corners, all six, chin; faces)" % n)
            for c in classes:
                t = summarise([e for e in r["errors"] if e["class"] == c])
                get = {row[0]: row[1] for row in t}
                print("| %s | %.3f | %.3f | %.3f | %.3f | %d |" % (
                    c, get["eye corners"], get["mouth corners"], get["all six eye and mouth corners"], get["chin F14"],
                    sum(e["class"] == c for e in r["errors"])))
    if args.json:
        with open(args.json, "w") as out:
            json.dump({n: {"rows": tables[n], "faces": len(r["errors"]), "missed": r["missed"]}
                       for n, r in results.items()}, out, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
