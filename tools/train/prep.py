#!/usr/bin/python3
"""Turns a data kit into the trainer's list: every image as a grey PGM file, and the faces.

  prep.py KIT OUT [--leave-fold N]   (KIT: the kit folder with manifest.jsonl; OUT: a work folder)

--leave-fold N leaves the photos of training fold N out as well (tools/datakit/sources.py
images_of_fold: the fold's sources and the photos synthesised from them, and its face windows), to
train on the other folds and measure on that one.

Writes OUT/list.tsv with lines
  image <split> <has faces 0|1> <pgm path> <image path in the kit>
  face <image index> <split> <left> <top> <right> <bottom> <roll> <yaw> <flagged 0|1> <identity>
  window <split> <pgm path>   (a 20 x 20 face window without its photo)
  crop <kind> <split> <pgm path>   (eye windows of the faces)
  part <nose|mouth> <split> <image index> <centre x> <centre y> <width> <roll> <identity>
       <left eye x> <left eye y> <right eye x> <right eye y> <face box left top right bottom>
  landmarks <face number> <left eye x y> <right eye x y> <F0 ... F15 x y> <synthesised 0|1>
       (every face whose teachers agree: the eye centres and the teacher's points of the feature
       base's 16 points)
and OUT/identities.txt (the identity of every face line, in order), and prints the manifest's
SHA-256.
"""
import concurrent.futures
import hashlib
import json
import os
import subprocess
import sys


# The teacher's points that the feature base's 16 points stand for (numbers of the 95-point
# contour; the nose is the mean of the nostril wings' points).
FEATURE_REFS = ([39], [19], [24], [45], [51], [29], [34], [57], [75], [78], [81], [84], [4], [14], [9],
                [66, 67, 70, 71])


def landmark_line(face, r):
    """landmarks <face number> <left eye x y> <right eye x y> <F0 ... F15 x y> <synthesised 0|1>: the
    eye centres (means of each eye's contour points) and the teacher's points of the 16 features."""
    p = r["contour95"]
    mean = lambda ids: (sum(p[i][0] for i in ids) / len(ids), sum(p[i][1] for i in ids) / len(ids))
    pts = [mean(list(range(39, 51))), mean(list(range(51, 63)))] + [mean(ids) for ids in FEATURE_REFS]
    return "landmarks\t%d\t%s\t%d" % (face, " ".join("%.2f %.2f" % q for q in pts), 1 if r.get("synth_from") else 0)


def to_pgm(src, pgm):
    """The picture as a grey PGM file (netpbm's conversion), written whole or not at all. JPEG and PNG
    files go to netpbm's decoder of their kind at once (what anytopnm picks for them, without its
    probing), anything else through anytopnm."""
    with open(src, "rb") as f:
        magic = f.read(4)
    decoder = "jpegtopnm" if magic[:2] == b"\xff\xd8" else ("pngtopnm" if magic == b"\x89PNG" else "anytopnm")
    with open(pgm + ".part", "wb") as f:
        p1 = subprocess.Popen([decoder, src], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        subprocess.check_call(["ppmtopgm"], stdin=p1.stdout, stdout=f, stderr=subprocess.DEVNULL)
        p1.wait()
    os.replace(pgm + ".part", pgm)


def main():
    kit, out = sys.argv[1], sys.argv[2]
    leave = int(sys.argv[4]) if len(sys.argv) > 4 and sys.argv[3] == "--leave-fold" else None
    os.makedirs(os.path.join(out, "pgm"), exist_ok=True)
    man = os.path.join(kit, "manifest.jsonl")
    # The photos of the sources kept out of training (split "holdout") never reach the trainers.
    rows = [r for r in (json.loads(l) for l in open(man)) if r.get("split") != "holdout"]
    if leave is not None:
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "datakit"))
        import sources
        gone = sources.images_of_fold(rows, leave)
        rows = [r for r in rows if r.get("image") not in gone and
                not (r.get("kind") == "face_window" and r.get("source_fold") == leave)]
    index, lines, jobs = {}, [], []
    for r in rows:
        if r.get("kind") != "image":
            continue
        pgm = os.path.join(out, "pgm", "%06d.pgm" % len(index))
        jobs.append((os.path.join(kit, r["image"]), pgm))
        index[r["image"]] = len(index)
        lines.append("image\t%s\t%d\t%s\t%s" % (r["split"], 1 if r.get("has_faces") else 0, pgm, r["image"]))
    identities = []
    landmarks = []
    for r in rows:
        if r.get("kind") != "face" or r["image"] not in index:
            continue
        if r.get("contour95") and "teachers_disagree" not in (r.get("flags") or []):
            landmarks.append(landmark_line(len(identities), r))
        identities.append(r.get("identity") or "-")
        l, t, rr, b = r["box"]
        lines.append("face\t%d\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%d\t%s" % (
            index[r["image"]], r["split"], l, t, rr, b, r.get("roll", 0.0), r.get("yaw", 0.0),
            1 if r.get("flags") else 0, r.get("identity") or "-"))
    # Face windows without a photo (20 x 20 crops of other identities) as extra training faces.
    for r in rows:
        if r.get("kind") != "face_window" or r.get("split") != "train":
            continue
        pgm = os.path.join(out, "pgm", "w_" + os.path.basename(r["crop"]).replace(".png", ".pgm"))
        jobs.append((os.path.join(kit, r["crop"]), pgm))
        lines.append("window\t%s\t%s" % (r["split"], pgm))
    # Nose and mouth windows of every unflagged face, framed as the data kit frames them: centre
    # (the nose on its wings, the mouth on its lips), width (the window is 18 x 13) and the face's
    # roll; the faces of a widened kit's synthesised photos after the real ones.
    import math
    for synth in (False, True):
      for r in rows:
        if (r.get("kind") != "face" or r["image"] not in index or r.get("flags") or not r.get("contour95")
                or bool(r.get("synth_from")) != synth):
            continue
        p = r["contour95"]
        dist = lambda a, b: math.hypot(p[a][0] - p[b][0], p[a][1] - p[b][1])
        mean = lambda ids: (sum(p[i][0] for i in ids) / len(ids), sum(p[i][1] for i in ids) / len(ids))
        parts = (("nose", mean([66, 67, 70, 71]), 1.5 * dist(70, 67)),
                 ("mouth", mean(list(range(75, 87))), 1.35 * dist(81, 75)))
        # The eye centres (means of each eye's contour points) and the face box place the
        # feature search's nose and mouth frames, as the library derives them.
        el, er = mean(list(range(39, 51))), mean(list(range(51, 63)))
        for kind, (cx, cy), w in parts:
            lines.append("part\t%s\t%s\t%d\t%.2f\t%.2f\t%.2f\t%s\t%s\t%.2f\t%.2f\t%.2f\t%.2f\t%s\t%s\t%s\t%s" % (
                kind, r["split"], index[r["image"]], cx, cy, w, r.get("roll", 0.0), r.get("identity") or "-",
                el[0], el[1], er[0], er[1], *r["box"]))
    # Eye windows of every face (20 x 20, the right eye stored mirrored) for the eye cascade.
    for r in rows:
        if r.get("kind") != "face" or r["image"] not in index or r.get("flags") or r.get("synth_from"):
            continue
        crops = r.get("crops", {})
        for kind in ("eye20_left", "eye20_right"):
            # The right eye's window is stored mirrored (kits before that named it eye20_right).
            rel = crops.get(kind) or crops.get(kind + "_mirrored")
            if not rel:
                continue
            pgm = os.path.join(out, "pgm", kind + "_" + os.path.basename(rel).replace(".png", ".pgm"))
            jobs.append((os.path.join(kit, rel), pgm))
            lines.append("crop\t%s\t%s\t%s" % (kind, r["split"], pgm))
    lines += landmarks
    # The grey pictures, three conversions at a time (each one anytopnm | ppmtopgm, as before).
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        list(pool.map(lambda j: to_pgm(*j), [j for j in jobs if not os.path.exists(j[1])]))
    with open(os.path.join(out, "list.tsv"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(out, "identities.txt"), "w") as f:
        f.write("\n".join(identities) + "\n")
    print(hashlib.sha256(open(man, "rb").read()).hexdigest())


if __name__ == "__main__":
    main()
