"""sp-outline hands a start of the mode-1 search given on a --boxes line, as a host hands points
its user edited, and refuses a line whose start is malformed.

  test_starts.py SP-OUTLINE SAMPLES_DIR
"""
import json
import math
import os
import subprocess
import sys
import tempfile


def run(tool, lines):
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write("".join(lines))
        path = f.name
    try:
        p = subprocess.run([tool, "--mode", "1", "--boxes", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True)
    finally:
        os.unlink(path)
    return p.returncode, [json.loads(x) for x in p.stdout.splitlines() if x.strip()]


def error(pts, truth):
    centre = lambda a: [sum(v) / 12 for v in zip(*truth[a:a + 12])]  # noqa: E731
    iod = math.dist(centre(39), centre(51))
    return sum(math.dist(p, t) for p, t in zip(pts, truth)) / len(truth) / iod


def main():
    tool, samples = sys.argv[1], sys.argv[2]
    doc = json.load(open(os.path.join(samples, "grace_hopper.json")))
    photo = os.path.join(samples, doc["image"])
    f = doc["faces"][0]
    box = " ".join(str(v) for v in f["box"])
    truth = f["contour95"]
    width = f["box"][2] - f["box"][0] + 1
    far = [[x + 0.6 * width, y] for x, y in truth]  # the whole contour beside the face
    start = lambda pts: " ".join("%d %d" % (round(x), round(y)) for x, y in pts)  # noqa: E731
    failures = []
    # (what, start, the fit's error against the labels must be below / above)
    cases = [("the labels as the start", start(truth), "below", 0.10),
             ("a start beside the face", start(far), "above", 0.30)]
    for what, s, side, limit in cases:
        rc, out = run(tool, ["%s %s 1 %s\n" % (photo, box, s)])
        e = error(out[0]["points"], truth) if rc == 0 and len(out) == 1 else None
        ok = e is not None and (e < limit if side == "below" else e > limit)
        print("%s: status %d, error %s" % (what, rc, "-" if e is None else "%.3f" % e))
        if not ok:
            failures.append(what)
    # Malformed starts: a point short, a number over, a coordinate out of range, a word.
    nums = start(truth).split()
    for what, s in (("189 numbers", " ".join(nums[:-1])), ("191 numbers", " ".join(nums + ["5"])),
                    ("a coordinate out of range", " ".join(["2000000"] + nums[1:])),
                    ("a word after the start", " ".join(nums + ["x"]))):
        rc, out = run(tool, ["%s %s 1 %s\n" % (photo, box, s)])
        print("%s: status %d, %d faces" % (what, rc, len(out)))
        if rc != 2 or out:
            failures.append(what)
    if failures:
        print("FAILED: " + ", ".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
