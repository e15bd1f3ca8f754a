#!/usr/bin/python3
"""Scores the library's contours on a data kit split: runs an sp-outline binary on every photo of
the split's contour truth (many photos per process, as a host loads them), in mode 0 and mode 1,
and scores them with the kit's eval_contour.py beside the default outline's mean shape placed in
the same detected boxes.

  eval_outline.py --kit WORK/kit --sp-outline BUILD/bin/sp-outline --out DIR [--split val]
                  [--fold K] [--modes 0,1] [--real] [--turned] [--true-boxes] [--starts]
                  [--moved D,...]

--fold K keeps the faces of the training sources of fold K (source_fold in the manifest), with
every eighth frame of a video (one video's frames would outweigh the fold's other people);
--real keeps only the kit's own photos (no synthesised ones). --turned scores the photos turned by
90, 180 and 270 degrees instead (written as PNG into DIR/turned, the contours turned back before
scoring; the mean shape row is then left out). --true-boxes hands the library the kit's boxes of the
faces (turned with the photo, with the turn's orientation code) as a host hands its own face list,
instead of its detection. --starts also runs mode 1 on the detected box of every face found, from
two starts that a host could hand: "pose", the default outline's mean shape placed on the face by
the similarity that best fits it to the truth (the right place, size and turn, the mean's shape),
and "truth", the true contour itself (what the search does from the answer); they tell the
search's own error from that of its start. --moved D,... runs mode 1 on the same boxes from the true
contour with its 20 mouth points moved by D inter-ocular distances, and from the whole true contour
moved by D (a direction drawn per face with a fixed seed): how far off a start may be before the
search fails. Writes DIR/mode0.jsonl,
DIR/mode1.jsonl, DIR/meanbox.jsonl (eval_contour's format; DIR/start_pose.jsonl and
DIR/start_truth.jsonl with --starts) and prints the scores.
"""
import argparse
import json
import math
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "datakit"))
import contour95 as c95  # noqa: E402
import evalcore as ec  # noqa: E402
from eval_features import CODE, turn_point, unturn_point  # noqa: E402


def run(binary, mode, images, chunk=40, boxes=None):
    """sp-outline's JSON lines for the photos; boxes, when given, {photo: [(l, t, r, b, code), ...]}
    are the faces instead of the detection's (a face may carry its start: 190 numbers more)."""
    lines = []
    for i in range(0, len(images), chunk):
        args = images[i:i + chunk]
        if boxes is not None:
            fd, path = tempfile.mkstemp(suffix=".txt")
            with os.fdopen(fd, "w") as f:
                for name in args:
                    for b in boxes.get(name, []):
                        f.write("%s %s\n" % (name, " ".join("%d" % round(v) for v in b)))
            args = ["--boxes", path]
        p = subprocess.run([binary, "--mode", str(mode)] + args, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
        if boxes is not None:
            os.unlink(path)
        lines += [json.loads(x) for x in p.stdout.splitlines() if x.strip()]
    return lines


def turn_photos(images, folder):
    """Each photo turned clockwise by 1, 2 and 3 quarters, as PNG in folder (kept for later runs):
    {turned path: (photo, quarters, upright width, upright height)}."""
    from PIL import Image
    os.makedirs(folder, exist_ok=True)
    ops = {1: Image.Transpose.ROTATE_270, 2: Image.Transpose.ROTATE_180, 3: Image.Transpose.ROTATE_90}
    out = {}
    for name in images:
        im = None
        for q in (1, 2, 3):
            dst = os.path.join(folder, "q%d_%s.png" % (q, name.replace("/", "_")))
            if not os.path.exists(dst):
                im = im or Image.open(name).convert("RGB")
                im.transpose(ops[q]).save(dst)
            if im is None:
                with Image.open(name) as probe:
                    size = probe.size
            else:
                size = im.size
            out[dst] = (name, q, size[0], size[1])
    return out


def true_boxes(kit, split, images, turned):
    """The kit's face boxes of the split by photo path (or by turned photo, turned with it, with the
    turn's orientation code): {path: [(l, t, r, b, code), ...]}."""
    by_image = {}
    with open(os.path.join(kit, "manifest.jsonl")) as f:
        for line in f:
            d = json.loads(line)
            if d.get("kind") == "face" and d.get("split") == split:
                by_image.setdefault(os.path.join(kit, d["image"]), []).append(d["box"])
    out = {}
    if turned is None:
        for name in images:
            out[name] = [tuple(b) + (1,) for b in by_image.get(name, [])]
        return out
    for path, (name, q, w, h) in turned.items():
        faces = []
        for b in by_image.get(name, []):
            p, r = turn_point((b[0], b[1]), q, w, h), turn_point((b[2], b[3]), q, w, h)
            faces.append((min(p[0], r[0]), min(p[1], r[1]), max(p[0], r[0]), max(p[1], r[1]), CODE[q]))
        out[path] = faces
    return out


def fold_faces(kit, split, fold):
    """{(image, rounded first point)} of the split's faces of sources in the fold, video frames
    thinned to every eighth."""
    keep = set()
    with open(os.path.join(kit, "manifest.jsonl")) as f:
        for line in f:
            d = json.loads(line)
            if d.get("kind") != "face" or d.get("split") != split or d.get("source_fold") != fold:
                continue
            if d.get("frame") is not None and d["frame"] % 8:
                continue
            keep.add((d["image"], tuple(round(v, 1) for v in d["contour95"][0])))
    return keep


def similarity_fit(src, dst):
    """src moved by the least-squares similarity that takes it onto dst."""
    n = len(src)
    mx, my = sum(p[0] for p in src) / n, sum(p[1] for p in src) / n
    nx, ny = sum(p[0] for p in dst) / n, sum(p[1] for p in dst) / n
    den = c = s = 0.0
    for (ax, ay), (bx, by) in zip(src, dst):
        ax, ay, bx, by = ax - mx, ay - my, bx - nx, by - ny
        den += ax * ax + ay * ay
        c += ax * bx + ay * by
        s += ax * by - ay * bx
    c, s = c / den, s / den
    return [[c * (x - mx) - s * (y - my) + nx, s * (x - mx) + c * (y - my) + ny] for x, y in src]


MOUTH = range(75, 95)


def moved_start(pts, dist, angle, points=range(95)):
    """The contour with the given points moved by dist inter-ocular distances in the direction angle
    (radians)."""
    d = dist * ec.inter_ocular(pts)
    dx, dy = d * math.cos(angle), d * math.sin(angle)
    keep = set(points)
    return [[x + dx, y + dy] if i in keep else [x, y] for i, (x, y) in enumerate(pts)]


def start_boxes(truth, detected, kind, dist=0.0):
    """Each truth face found by the detection, on its detected box, with a start of the kind
    ("pose", "truth", or "mouth" and "whole": the truth with the mouth or every point moved by
    dist inter-ocular distances in a direction drawn per face with a fixed seed):
    {photo path: [(l, t, r, b, code, x0, y0, ..., x94, y94), ...]}."""
    rng = random.Random(7)
    by_image = {}
    for o in detected:
        by_image.setdefault(o["image"], []).append(o)
    out = {}
    for t in truth:
        pts = t["contour95"]
        iod = ec.inter_ocular(pts)
        c = ec._centre(pts)
        best = None
        for o in by_image.get(t["path"], []):
            oc = ec._centre(o["points"])
            d = math.hypot(oc[0] - c[0], oc[1] - c[1])
            if d <= iod and (best is None or d < best[0]):
                best = (d, o)
        if best is None:
            continue
        o = best[1]
        l, tp, r, b = o["box"]
        angle = rng.uniform(0.0, 2.0 * math.pi)
        if kind == "truth":
            start = pts
        elif kind in ("mouth", "whole"):
            start = moved_start(pts, dist, angle, MOUTH if kind == "mouth" else range(95))
        else:
            w, h = r - l + 1, b - tp + 1
            start = similarity_fit([[l + w * x, tp + h * y] for x, y in c95.MEAN95], pts)
        out.setdefault(t["path"], []).append(tuple(o["box"]) + (o["orientation"],) +
                                             tuple(v for p in start for v in p))
    return out


def summary(s):
    """One line of a score: faces, overall and groups (mean and median), share over 0.10, open mouths."""
    f = lambda g: "%s (%s)" % (ec.fmt(s[g]["mean"]), ec.fmt(s[g]["median"]))  # noqa: E731
    return ("%d faces, %d missed | overall %s | outline %s brows %s eyes %s nose %s mouth %s | > 0.10: %s | "
            "%d open mouths: mouth %s" % (s["faces"], s["missing"], f("overall"), f("outline"), f("brows"), f("eyes"),
                                          f("nose"), f("mouth"), ec.fmt(s["failure_rate"]), s["open_faces"],
                                          f("mouth_open")))


def score_file(truth_path, pred):
    return ec.score_contours(ec.read_contours(truth_path), ec.read_contours(pred, True), 0.10)


def score_by_box(kit, truth, outputs):
    """Scores sp-outline's faces paired with the truth by their boxes, not by their contours: each
    truth face takes the face whose box centre lies nearest its contour's centre, within half the
    box's side, and whose side lies between 1 and 5 of the face's inter-ocular distances (a box
    around several faces is no face's), so that a face found whose contour went astray counts with
    its error rather than as missed."""
    by_image = {}
    for o in outputs:
        by_image.setdefault(o["image"], []).append(o)
    pairs, missing = [], 0
    for image in sorted({t["image"] for t in truth}):
        faces = [t for t in truth if t["image"] == image]
        cand = []
        for t in faces:
            c = ec._centre(t["contour95"])
            iod = ec.inter_ocular(t["contour95"])
            for o in by_image.get(os.path.join(kit, image), []):
                l, tp, r, b = o["box"]
                d = math.hypot((l + r) / 2 - c[0], (tp + b) / 2 - c[1])
                if d <= (r - l + 1) / 2 and iod <= r - l + 1 <= 5 * iod:
                    cand.append((d, id(t), id(o), t, o))
        cand.sort(key=lambda e: e[:3])
        used_t, used_o = set(), set()
        for _, it, io, t, o in cand:
            if it in used_t or io in used_o:
                continue
            used_t.add(it)
            used_o.add(io)
            pairs.append((o["points"], t["contour95"]))
        missing += len(faces) - sum(1 for t in faces if id(t) in used_t)
    out = ec.score_pairs(pairs, 0.10)
    out["missing"] = missing
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kit", required=True)
    ap.add_argument("--sp-outline", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--split", default="val")
    ap.add_argument("--modes", default="0,1")
    ap.add_argument("--real", action="store_true")
    ap.add_argument("--turned", action="store_true")
    ap.add_argument("--true-boxes", action="store_true")
    ap.add_argument("--fold", type=int)
    ap.add_argument("--starts", action="store_true")
    ap.add_argument("--moved", help="distances (inter-ocular) by which the true start is moved, comma-separated")
    ap.add_argument("--truth", help="contour truth to score instead of the split's (eval_contour's format)")
    a = ap.parse_args()
    kit = os.path.abspath(a.kit)
    os.makedirs(a.out, exist_ok=True)
    truth_path = a.truth or os.path.join(kit, "contour_truth_%s.jsonl" % a.split)
    truth = [json.loads(x) for x in open(truth_path)]
    if a.fold is not None:
        keep = fold_faces(kit, a.split, a.fold)
        truth = [t for t in truth if (t["image"], tuple(round(v, 1) for v in t["contour95"][0])) in keep]
    if a.real:
        truth = [t for t in truth if "/synth/" not in t["image"]]
    if a.real or a.fold is not None:
        truth_path = os.path.join(a.out, "truth.jsonl")
        with open(truth_path, "w") as f:
            for t in truth:
                f.write(json.dumps(t) + "\n")
    images = sorted({os.path.join(kit, t["image"]) for t in truth})
    turned = turn_photos(images, os.path.join(a.out, "turned")) if a.turned else None
    if turned is not None:
        # Each turn is scored as a photo of its own: the truth once per turn, under the turn's name.
        truth_path = os.path.join(a.out, "truth_turned.jsonl")
        with open(truth_path, "w") as f:
            for q in (1, 2, 3):
                for t in truth:
                    f.write(json.dumps(dict(t, image="q%d/%s" % (q, t["image"]))) + "\n")
    boxes = true_boxes(kit, a.split, images, turned) if a.true_boxes else None
    detected = None
    for mode in [int(m) for m in a.modes.split(",")]:
        if turned is None:
            out = run(a.sp_outline, mode, images, boxes=boxes)
        else:
            out = []
            for o in run(a.sp_outline, mode, sorted(turned), boxes=boxes):
                name, quarters, w, h = turned[o["image"]]
                o["points"] = [list(unturn_point(p, quarters, w, h)) for p in o["points"]]
                o["image"] = os.path.join(kit, "q%d" % quarters, os.path.relpath(name, kit))
                out.append(o)
        pred = os.path.join(a.out, "mode%d.jsonl" % mode)
        with open(pred, "w") as f:
            for o in out:
                f.write(json.dumps({"image": o["image"], "contour95": o["points"], "box": o["box"],
                                    "orientation": o["orientation"]}) + "\n")
        if mode == min(int(m) for m in a.modes.split(",")) and turned is None:
            with open(os.path.join(a.out, "meanbox.jsonl"), "w") as f:
                for o in out:
                    l, t, r, b = o["box"]
                    w, h = r - l + 1, b - t + 1
                    pts = [[l + w * x, t + h * y] for x, y in c95.MEAN95]
                    f.write(json.dumps({"image": o["image"], "contour95": pts}) + "\n")
        if mode == 1 and turned is None and boxes is None:
            detected = out
        score = score_file(truth_path, pred) if turned is not None else score_by_box(kit, truth, out)
        print("mode %d: %s" % (mode, summary(score)))
        if mode == min(int(m) for m in a.modes.split(",")) and turned is None:
            mean = [dict(o, points=[[o["box"][0] + (o["box"][2] - o["box"][0] + 1) * x,
                                     o["box"][1] + (o["box"][3] - o["box"][1] + 1) * y] for x, y in c95.MEAN95])
                    for o in out]
            mean_score = score_by_box(kit, truth, mean)
    if turned is not None:
        return
    print("mean shape in the box: %s" % summary(mean_score))
    if a.starts and detected is not None:
        paths = [dict(t, path=os.path.join(kit, t["image"])) for t in truth]
        for kind in ("pose", "truth"):
            given = start_boxes(paths, detected, kind)
            pred = os.path.join(a.out, "start_%s.jsonl" % kind)
            out = run(a.sp_outline, 1, sorted(given), boxes=given)
            with open(pred, "w") as f:
                for o in out:
                    f.write(json.dumps({"image": o["image"], "contour95": o["points"], "box": o["box"]}) + "\n")
            print("mode 1 from the %s start on the detected box: %s" % (kind, summary(score_by_box(kit, truth, out))))
    if a.moved and detected is not None:
        paths = [dict(t, path=os.path.join(kit, t["image"])) for t in truth]
        for kind in ("mouth", "whole"):
            for dist in [float(v) for v in a.moved.split(",")]:
                given = start_boxes(paths, detected, kind, dist)
                out = run(a.sp_outline, 1, sorted(given), boxes=given)
                print("mode 1 from the truth with the %s moved by %.2f: %s" % (kind, dist,
                                                                             summary(score_by_box(kit, truth, out))))


if __name__ == "__main__":
    main()
