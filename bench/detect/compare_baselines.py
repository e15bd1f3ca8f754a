#!/usr/bin/python3
"""Face detection of the library (sp-detect) side by side with OpenCV's
haarcascade_frontalface_alt2 and dlib's HOG detector in one run on the data
kit's validation split; prints a Markdown table (recall, precision and mean
IoU at IoU >= 0.4 for faces under 40 px and from 40 px, and the time per
image of each detector's call, one thread).

  compare_baselines.py --kit WORK/kit --sp-detect BUILD/bin/sp-detect [--teacher WORK/bin/teacher_dlib] [--out DIR]
                       [--split val|train] [--sp-args "--rolled 12 ..."] [--ours-only]

--split train scores the training split instead (for choosing settings); --sp-args passes
options to sp-detect (another table set); --ours-only leaves the two baselines out.

Our time covers what LoadImage does with its detect flag (RGBA to YUYV, engine
creation, detection, release); OpenCV's the detectMultiScale call on the grey
image; dlib's the detector call (the data kit's teacher reports it).
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DATAKIT = os.path.join(HERE, "..", "..", "tools", "datakit")
sys.path.insert(0, DATAKIT)
import baselines as bl  # noqa: E402
import evalcore as ec  # noqa: E402


def run_ours(kit, images, exe, out_path, extra=()):
    res = subprocess.run([exe, "--time"] + list(extra) + images, cwd=kit, capture_output=True, text=True)
    if res.returncode != 0:
        raise RuntimeError("sp-detect failed: " + res.stderr)
    with open(out_path, "w") as f:
        f.write(res.stdout)
    m = re.search(r"ms_per_image ([0-9.]+)", res.stderr)
    return float(m.group(1)) if m else float("nan")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kit", required=True)
    ap.add_argument("--sp-detect", required=True)
    ap.add_argument("--teacher")
    ap.add_argument("--out")
    ap.add_argument("--split", default="val", choices=("val", "train"))
    ap.add_argument("--sp-args", default="")
    ap.add_argument("--ours-only", action="store_true")
    a = ap.parse_args()
    kit = os.path.abspath(a.kit)
    work = os.path.dirname(kit)
    teacher = a.teacher or os.path.join(work, "bin", "teacher_dlib")
    out = a.out or tempfile.mkdtemp(prefix="detect_compare_")
    os.makedirs(out, exist_ok=True)
    truth = ec.read_detect_truth(os.path.join(kit, "detect_truth_%s.jsonl" % a.split))
    images = sorted(truth)
    rows = []
    runs = [
        ("this library (sp-detect, trained tables)", "ours.txt",
         lambda p: run_ours(kit, images, os.path.abspath(a.sp_detect), p, a.sp_args.split())),
        ("OpenCV haarcascade_frontalface_alt2", "haar_alt2.txt", lambda p: bl.run_opencv(kit, images, bl.HAAR, p)),
        ("dlib HOG (upsampled once under 700x700)", "dlib_hog.txt",
         lambda p: bl.run_dlib(kit, images, teacher, p, tempfile.mkdtemp(prefix="dlib_ppm_"))),
    ]
    for name, file, fn in (runs[:1] if a.ours_only else runs):
        path = os.path.join(out, file)
        ms = fn(path)
        rows.append((name, ec.score_detections(truth, ec.read_detections(path)), ms))
    s0 = rows[0][1]
    print("%s split: %d images, %d faces (%d under 40 px wide, %d from 40 px); IoU >= 0.4.\n" %
          ("Validation" if a.split == "val" else "Training", len(images), s0["all"]["truth"], s0["small"]["truth"], s0["large"]["truth"]))
    print("| detector | recall < 40 | precision < 40 | IoU < 40 | recall >= 40 | precision >= 40 | IoU >= 40 "
          "| recall | precision | false | mean IoU | ms / image |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for name, s, ms in rows:
        cells = []
        for c in ("small", "large"):
            cells += [ec.fmt(s[c]["recall"]), ec.fmt(s[c]["precision"]), ec.fmt(s[c]["mean_iou"])]
        cells += [ec.fmt(s["all"]["recall"]), ec.fmt(s["all"]["precision"]), str(s["all"]["false"]),
                  ec.fmt(s["all"]["mean_iou"]), "%.1f" % ms]
        print("| %s | %s |" % (name, " | ".join(cells)))
    print("\nDetections: " + out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
