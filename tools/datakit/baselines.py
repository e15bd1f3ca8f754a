#!/usr/bin/python3
"""Baselines on the data kit's validation split, scored with the evaluation
tools; prints a Markdown report (build_kit.sh saves it as kit/baselines.md).

  baselines.py --kit WORK/kit [--teacher WORK/bin/teacher_dlib]

Detection: OpenCV's haarcascade_frontalface_alt2 and
lbpcascade_frontalface_improved (Debian opencv-data, python3-opencv) and
dlib's HOG detector, each on one thread, with the time per image of the
detection call alone. Contour: the two teachers against each other, and the
mean shape placed in the label's face box (the outline the library starts
from before any search).
"""

import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import evalcore as ec  # noqa: E402

HAAR = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt2.xml"
LBP = "/usr/share/opencv4/lbpcascades/lbpcascade_frontalface_improved.xml"
# detectMultiScale settings of both cascades (the library's own search also
# steps scales by 1.2; 1.1 is OpenCV's usual setting).
OCV_SCALE, OCV_NEIGHBOURS, OCV_MIN = 1.1, 3, 20


def run_opencv(kit, images, xml, out_path):
    import cv2
    cv2.setNumThreads(1)
    casc = cv2.CascadeClassifier(xml)
    if casc.empty():
        raise RuntimeError("cannot load " + xml)
    total = 0.0
    with open(out_path, "w") as f:
        for im in images:
            g = cv2.imread(os.path.join(kit, im), cv2.IMREAD_GRAYSCALE)
            t0 = time.perf_counter()
            rects = casc.detectMultiScale(g, scaleFactor=OCV_SCALE, minNeighbors=OCV_NEIGHBOURS,
                                          minSize=(OCV_MIN, OCV_MIN))
            total += time.perf_counter() - t0
            f.write("%s\n" % im)
            for (x, y, w, h) in rects:
                f.write("%s %d %d %d %d 1\n" % (im, x, y, x + w - 1, y + h - 1))
    return 1000.0 * total / max(1, len(images))


def run_dlib(kit, images, teacher, out_path, work):
    from PIL import Image
    ppm = os.path.join(work, "baseline_ppm")
    os.makedirs(ppm, exist_ok=True)
    paths = []
    for i, im in enumerate(images):
        p = os.path.join(ppm, "%06d.ppm" % i)
        Image.open(os.path.join(kit, im)).convert("RGB").save(p)
        paths.append(p)
    res = subprocess.run([teacher], input="\n".join(paths) + "\n", capture_output=True, text=True, check=True)
    total = 0.0
    with open(out_path, "w") as f:
        for im, line in zip(images, res.stdout.splitlines()):
            r = json.loads(line)
            total += r["ms"]
            f.write("%s\n" % im)
            for d in r["faces"]:
                b = d["box"]
                f.write("%s %d %d %d %d 1\n" % (im, b[0], b[1], b[2], b[3]))
    return total / max(1, len(images))


def mean_in_box_contours(kit, out_path):
    sys.path.insert(0, HERE)
    import contour95 as c95
    n = 0
    with open(out_path, "w") as f:
        for line in open(os.path.join(kit, "manifest.jsonl")):
            e = json.loads(line)
            if e["kind"] != "face" or e["split"] != "val" or e["flags"]:
                continue
            f.write(json.dumps({"image": e["image"], "contour95": c95.place_mean(e["box"]).tolist()}) + "\n")
            n += 1
    return n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kit", required=True)
    ap.add_argument("--teacher")
    a = ap.parse_args()
    kit = os.path.abspath(a.kit)
    work = os.path.dirname(kit)
    teacher = a.teacher or os.path.join(work, "bin", "teacher_dlib")
    truth_path = os.path.join(kit, "detect_truth_val.jsonl")
    truth = ec.read_detect_truth(truth_path)
    images = sorted(truth)
    outdir = os.path.join(kit, "baselines")
    os.makedirs(outdir, exist_ok=True)

    rows = []
    for name, file, fn in (
        ("OpenCV haarcascade_frontalface_alt2", "haar_alt2.txt", lambda p: run_opencv(kit, images, HAAR, p)),
        ("OpenCV lbpcascade_frontalface_improved", "lbp_improved.txt", lambda p: run_opencv(kit, images, LBP, p)),
        ("dlib HOG (frontal_face_detector, upsampled once under 700x700)", "dlib_hog.txt",
         lambda p: run_dlib(kit, images, teacher, p, work)),
    ):
        out = os.path.join(outdir, file)
        ms = fn(out)
        s = ec.score_detections(truth, ec.read_detections(out))
        rows.append((name, s, ms, out))

    nimg = len(images)
    nface = rows[0][1]["all"]["truth"]
    print("### Face detection, validation split (%d images, %d faces: %d under 40 px wide, %d from 40 px)\n" %
          (nimg, nface, rows[0][1]["small"]["truth"], rows[0][1]["large"]["truth"]))
    print("| detector | recall < 40 px | recall >= 40 px | recall | precision | false | mean IoU | ms / image |")
    print("|---|---|---|---|---|---|---|---|")
    for name, s, ms, _ in rows:
        print("| %s | %s | %s | %s | %s | %d | %s | %.1f |" % (
            name, ec.fmt(s["small"]["recall"]), ec.fmt(s["large"]["recall"]), ec.fmt(s["all"]["recall"]),
            ec.fmt(s["all"]["precision"]), s["all"]["false"], ec.fmt(s["all"]["mean_iou"]), ms))
    print()
    print("Commands (from the repository root, WORK the kit's work folder):\n")
    print("```")
    for name, s, ms, out in rows:
        print("tools/datakit/eval_detect.py WORK/kit/detect_truth_val.jsonl WORK/kit/baselines/%s" %
              os.path.basename(out))
    print("```\n")

    pairs = []
    tm = os.path.join(kit, "contour_mesh_val.jsonl")
    td = os.path.join(kit, "contour_dlib_val.jsonl")
    tl = os.path.join(kit, "contour_truth_val.jsonl")
    mb = os.path.join(outdir, "mean_in_box_val.jsonl")
    mean_in_box_contours(kit, mb)
    # The teachers against each other only in kits labelled by two teachers (the mesh teacher is
    # retired: kits labelled by dlib alone have no such files).
    runs = [("mean shape in the label's box, against the labels", tl, mb)]
    if os.path.exists(tm) and os.path.exists(td):
        runs = [("dlib teacher, scored against the mesh teacher", tm, td),
                ("mesh teacher, scored against the dlib teacher", td, tm)] + runs
    for name, t, p in runs:
        pairs.append((name, ec.score_contours(ec.read_contours(t), ec.read_contours(p)), t, p))
    print("### Contour error on the validation split (mean distance / inter-ocular distance; median in brackets)\n")
    print("| contour | faces | outline | brows | eyes | nose | mouth | overall | share > 0.10 |")
    print("|---|---|---|---|---|---|---|---|---|")
    for name, s, _, _ in pairs:
        print("| %s | %d | %s |" % (name, s["faces"], " | ".join(
            "%s (%s)" % (ec.fmt(s[g]["mean"]), ec.fmt(s[g]["median"])) for g in ec.GROUP_ORDER) +
            " | " + ec.fmt(s["failure_rate"])))
    print("\n```")
    for name, s, t, p in pairs:
        print("tools/datakit/eval_contour.py WORK/kit/%s WORK/kit/%s" % (os.path.relpath(t, kit), os.path.relpath(p, kit)))
    print("```")


if __name__ == "__main__":
    main()
