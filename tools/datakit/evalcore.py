"""Reading and scoring for the evaluation tools (plain Python, no packages).

Detection text format, one detection per line:
    IMAGE LEFT TOP RIGHT BOTTOM ORIENTATION
right and bottom inclusive, ORIENTATION the library's code (0-12; may be left
out in truth files). A line holding only IMAGE names an image with no
detection (so that faceless images count). Blank lines and lines starting
with '#' are skipped. IMAGE may contain spaces: the numbers are taken from
the end of the line.

Detection truth: that text format, or JSON lines {"image": I, "boxes":
[[l, t, r, b], ...], "ignore": [[l, t, r, b], ...]} (the data kit's
detect_truth_*.jsonl), or face label files (samples/*.json; a folder of them
is read whole), whose flagged faces become "ignore" boxes.

Contour format: JSON lines {"image": I, "contour95": [[x, y] * 95]} (one face
per line), or {"image": I, "faces": [{"contour95": ...}, ...]}, or face label
files. A contour may also be a flat list of 190 numbers.
"""

import json
import math
import os

GROUPS = {
    "outline": range(0, 19),
    "brows": range(19, 39),
    "eyes": range(39, 63),
    "nose": range(63, 75),
    "mouth": range(75, 95),
}
GROUP_ORDER = ["outline", "brows", "eyes", "nose", "mouth", "overall"]
# A mouth counts as open (teeth or the mouth's inside showing) when its inner lips lie, on the
# mean of the three pairs 88-94, 89-93 and 90-92, at least this share of the mouth's width
# (corner 75 to corner 81) apart: 5 pixels on a mouth 50 pixels wide.
OPEN_MOUTH = 0.10
SMALL_FACE = 40  # faces narrower than this many pixels are "small"


class FormatError(ValueError):
    pass


# ---------------------------------------------------------------- reading

def _label_files(path):
    if os.path.isdir(path):
        return [os.path.join(path, n) for n in sorted(os.listdir(path)) if n.endswith(".json")]
    return [path]


def _is_label_doc(doc):
    return isinstance(doc, dict) and "faces" in doc and "image" in doc and "format" in doc


def _read_label_docs(path):
    docs = []
    for p in _label_files(path):
        with open(p) as f:
            doc = json.load(f)
        if not _is_label_doc(doc):
            raise FormatError("%s: not a face label file" % p)
        docs.append(doc)
    return docs


def _first_char(path):
    if os.path.isdir(path):
        return "{"
    with open(path) as f:
        for line in f:
            s = line.strip()
            if s and not s.startswith("#"):
                return s[0]
    return ""


def _check_box(box, where):
    if not isinstance(box, (list, tuple)) or len(box) != 4:
        raise FormatError("%s: a box needs 4 numbers" % where)
    try:
        l, t, r, b = (float(v) for v in box)
    except (TypeError, ValueError):
        raise FormatError("%s: box values must be numbers" % where)
    if not all(math.isfinite(v) for v in (l, t, r, b)):
        raise FormatError("%s: box values must be finite" % where)
    if r < l or b < t:
        raise FormatError("%s: box has right < left or bottom < top" % where)
    return (l, t, r, b)


def parse_detections(lines, name="<text>"):
    """Detection text -> {image: [(l, t, r, b, orientation or None), ...]}."""
    out = {}
    for n, line in enumerate(lines, 1):
        s = line.strip()
        if not s or s.startswith("#"):
            continue
        tok = s.split()
        nums = []
        while tok and len(nums) < 5:
            try:
                v = float(tok[-1])
            except ValueError:
                break
            nums.insert(0, v)
            tok.pop()
        where = "%s:%d" % (name, n)
        if not tok:
            raise FormatError("%s: no image name" % where)
        image = " ".join(tok)
        if len(nums) == 0:
            out.setdefault(image, [])
            continue
        if len(nums) == 4:
            box, orient = nums, None
        elif len(nums) == 5:
            box, orient = nums[:4], int(nums[4])
            if nums[4] != orient or not 0 <= orient <= 12:
                raise FormatError("%s: orientation must be an integer 0-12" % where)
        else:
            raise FormatError("%s: expected IMAGE LEFT TOP RIGHT BOTTOM [ORIENTATION]" % where)
        out.setdefault(image, []).append(_check_box(box, where) + (orient,))
    return out


def read_detections(path):
    with open(path) as f:
        return parse_detections(f, path)


def read_detect_truth(path):
    """-> {image: {"boxes": [...], "ignore": [...]}}"""
    first = _first_char(path)
    out = {}
    if first == "{":
        if os.path.isdir(path) or path.endswith(".json"):
            for doc in _read_label_docs(path):
                t = out.setdefault(doc["image"], {"boxes": [], "ignore": []})
                for i, f in enumerate(doc["faces"]):
                    b = _check_box(f["box"], "%s face %d" % (doc["image"], i))
                    (t["ignore"] if f.get("flags") else t["boxes"]).append(b)
            return out
        with open(path) as f:
            for n, line in enumerate(f, 1):
                if not line.strip():
                    continue
                try:
                    r = json.loads(line)
                except ValueError as e:
                    raise FormatError("%s:%d: %s" % (path, n, e))
                where = "%s:%d" % (path, n)
                t = out.setdefault(r["image"], {"boxes": [], "ignore": []})
                t["boxes"] += [_check_box(b, where) for b in r.get("boxes", [])]
                t["ignore"] += [_check_box(b, where) for b in r.get("ignore", [])]
        return out
    for image, dets in read_detections(path).items():
        out[image] = {"boxes": [d[:4] for d in dets], "ignore": []}
    return out


def _contour(v, where):
    if isinstance(v, list) and len(v) == 190 and all(isinstance(x, (int, float)) for x in v):
        v = [v[2 * i:2 * i + 2] for i in range(95)]
    if not isinstance(v, list) or len(v) != 95:
        raise FormatError("%s: a contour needs 95 points" % where)
    pts = []
    for p in v:
        if not isinstance(p, (list, tuple)) or len(p) != 2:
            raise FormatError("%s: a point needs 2 numbers" % where)
        x, y = float(p[0]), float(p[1])
        if not (math.isfinite(x) and math.isfinite(y)):
            raise FormatError("%s: points must be finite" % where)
        pts.append((x, y))
    return pts


def read_contours(path, keep_flagged=False):
    """-> {image: [contour, ...]}, each contour a list of 95 (x, y)."""
    out = {}
    if os.path.isdir(path) or path.endswith(".json"):
        for doc in _read_label_docs(path):
            lst = out.setdefault(doc["image"], [])
            for i, f in enumerate(doc["faces"]):
                if f.get("flags") and not keep_flagged:
                    continue
                lst.append(_contour(f["contour95"], "%s face %d" % (doc["image"], i)))
        return out
    with open(path) as f:
        for n, line in enumerate(f, 1):
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            where = "%s:%d" % (path, n)
            try:
                r = json.loads(line)
            except ValueError as e:
                raise FormatError("%s: %s" % (where, e))
            lst = out.setdefault(r["image"], [])
            if "contour95" in r:
                lst.append(_contour(r["contour95"], where))
            for i, fc in enumerate(r.get("faces", [])):
                if fc.get("flags") and not keep_flagged:
                    continue
                lst.append(_contour(fc["contour95"], "%s face %d" % (where, i)))
    return out


def match_names(truth_names, pred_names):
    """Maps each predicted image name to a truth image name: the same name,
    or else the truth name that is a path suffix of it (or it of the truth
    name), the longest such. Unmatched names map to None."""
    tset = set(truth_names)
    by_base = {}
    for t in truth_names:
        by_base.setdefault(os.path.basename(t), []).append(t)
    out = {}
    for p in pred_names:
        if p in tset:
            out[p] = p
            continue
        best = None
        for t in by_base.get(os.path.basename(p), []):
            if p.endswith("/" + t) or t.endswith("/" + p):
                if best is None or len(t) > len(best):
                    best = t
        out[p] = best
    return out


# ---------------------------------------------------------------- detection

def iou(a, b):
    """Intersection over union of two inclusive boxes."""
    iw = min(a[2], b[2]) - max(a[0], b[0]) + 1
    ih = min(a[3], b[3]) - max(a[1], b[1]) + 1
    if iw <= 0 or ih <= 0:
        return 0.0
    inter = iw * ih
    union = (a[2] - a[0] + 1) * (a[3] - a[1] + 1) + (b[2] - b[0] + 1) * (b[3] - b[1] + 1) - inter
    return inter / union


def size_class(box):
    return "small" if (box[2] - box[0] + 1) < SMALL_FACE else "large"


def score_detections(truth, preds, min_iou=0.4):
    """truth: {image: {"boxes", "ignore"}}; preds: {image: [box (+ orientation)]}.
    Every truth box is matched to at most one detection (greedy, highest IoU
    first, IoU >= min_iou). Detections left over that overlap an ignore box
    by min_iou are not counted. Predictions for images that are not in the
    truth are reported as 'unknown_images' and not scored."""
    names = match_names(list(truth), list(preds))
    per = {}
    for p, t in names.items():
        if t is not None:
            per.setdefault(t, []).extend(preds[p])
    unknown = sorted(p for p, t in names.items() if t is None)
    cls = {c: {"truth": 0, "tp": 0, "fp": 0, "iou_sum": 0.0} for c in ("small", "large", "all")}
    for image, t in truth.items():
        dets = [d[:4] for d in per.get(image, [])]
        gts = t["boxes"]
        for g in gts:
            cls[size_class(g)]["truth"] += 1
            cls["all"]["truth"] += 1
        pairs = sorted(((iou(g, d), gi, di) for gi, g in enumerate(gts) for di, d in enumerate(dets)),
                       reverse=True)
        used_g, used_d = set(), set()
        for v, gi, di in pairs:
            if v < min_iou:
                break
            if gi in used_g or di in used_d:
                continue
            used_g.add(gi)
            used_d.add(di)
            c = size_class(gts[gi])
            for k in (c, "all"):
                cls[k]["tp"] += 1
                cls[k]["iou_sum"] += v
        for di, d in enumerate(dets):
            if di in used_d:
                continue
            if any(iou(d, ig) >= min_iou for ig in t["ignore"]):
                continue
            for k in (size_class(d), "all"):
                cls[k]["fp"] += 1
    out = {"images": len(truth), "unknown_images": unknown}
    for c, v in cls.items():
        out[c] = {
            "truth": v["truth"], "detected": v["tp"], "false": v["fp"],
            "recall": v["tp"] / v["truth"] if v["truth"] else None,
            "precision": v["tp"] / (v["tp"] + v["fp"]) if (v["tp"] + v["fp"]) else None,
            "mean_iou": v["iou_sum"] / v["tp"] if v["tp"] else None,
        }
    return out


# ---------------------------------------------------------------- contour

def _centre(pts):
    return (sum(p[0] for p in pts) / len(pts), sum(p[1] for p in pts) / len(pts))


def inter_ocular(pts):
    a = _centre(pts[39:51])
    b = _centre(pts[51:63])
    return math.hypot(a[0] - b[0], a[1] - b[1])


def inner_lip_gap(pts):
    """Mean distance of the inner lips (88-94, 89-93, 90-92) over the mouth's width (75-81)."""
    width = math.hypot(pts[81][0] - pts[75][0], pts[81][1] - pts[75][1])
    if width <= 0:
        return 0.0
    gap = sum(math.hypot(pts[a][0] - pts[b][0], pts[a][1] - pts[b][1]) for a, b in ((88, 94), (89, 93), (90, 92)))
    return gap / 3 / width


def contour_errors(pred, truth):
    """Mean point distance over the truth's inter-ocular distance, per group
    and overall."""
    iod = inter_ocular(truth)
    if iod <= 0:
        raise FormatError("truth contour has both eyes at one place")
    d = [math.hypot(p[0] - t[0], p[1] - t[1]) / iod for p, t in zip(pred, truth)]
    out = {g: sum(d[i] for i in idx) / len(idx) for g, idx in GROUPS.items()}
    out["overall"] = sum(d) / len(d)
    return out


def _mean_median(values):
    v = sorted(values)
    return {"mean": sum(v) / len(v) if v else None,
            "median": (v[len(v) // 2] if len(v) % 2 else (v[len(v) // 2 - 1] + v[len(v) // 2]) / 2) if v else None}


def score_pairs(pairs, fail_at=0.10):
    """The scores of score_contours over (predicted, truth) contour pairs already matched."""
    errs = [contour_errors(p, t) for p, t in pairs]
    open_errs = [e["mouth"] for e, (_, t) in zip(errs, pairs) if inner_lip_gap(t) >= OPEN_MOUTH]
    out = {"faces": len(errs), "missing": 0, "open_faces": len(open_errs)}
    for g in GROUP_ORDER:
        out[g] = _mean_median([e[g] for e in errs])
    out["mouth_open"] = _mean_median(open_errs)
    out["failure_rate"] = sum(1 for e in errs if e["overall"] > fail_at) / len(errs) if errs else None
    return out


def score_contours(truth, preds, fail_at=0.10):
    """Matches every truth face to the predicted face of the same image whose
    centre is nearest (within one inter-ocular distance); returns the mean
    and median errors per group, the mouth's error on the faces whose truth
    has an open mouth ("mouth_open", with their count "open_faces"), the share
    of faces whose overall error exceeds fail_at, and the count of truth faces
    with no prediction."""
    names = match_names(list(truth), list(preds))
    per = {}
    for p, t in names.items():
        if t is not None:
            per.setdefault(t, []).extend(preds[p])
    pairs, missing = [], 0
    for image, faces in truth.items():
        cand = list(per.get(image, []))
        for tf in faces:
            tc = _centre(tf)
            iod = inter_ocular(tf)
            best, bd = None, None
            for i, pf in enumerate(cand):
                pc = _centre(pf)
                dd = math.hypot(pc[0] - tc[0], pc[1] - tc[1])
                if dd <= iod and (bd is None or dd < bd):
                    best, bd = i, dd
            if best is None:
                missing += 1
                continue
            pairs.append((cand.pop(best), tf))
    out = score_pairs(pairs, fail_at)
    out["missing"] = missing
    out["unknown_images"] = sorted(p for p, t in names.items() if t is None)
    return out


def fmt(v, nd=3):
    return "-" if v is None else ("%.*f" % (nd, v))
