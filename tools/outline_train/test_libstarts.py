"""sp-outline-train's libstarts: the library's own starts on the sample photos' labelled faces are
found (the feature base linked and run), lie in the faces' frames (their errors against the labels
are those of a start, not of another frame) and come nearer the labels level by level.

  test_libstarts.py SP-OUTLINE-TRAIN SAMPLES_DIR
"""
import json
import os
import re
import subprocess
import sys
import tempfile


def main():
    trainer, samples = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        listing = os.path.join(work, "train.tsv")
        with open(listing, "w") as out:
            for name in ("grace_hopper", "astronaut", "mona_lisa"):
                doc = json.load(open(os.path.join(samples, name + ".json")))
                for f in doc["faces"]:
                    left, top, right, _ = f["box"]
                    out.write("%s\t0\t%d %d %d\t%s\n" % (os.path.join(samples, doc["image"]), left, top,
                                                         right - left + 1,
                                                         " ".join("%.2f %.2f" % tuple(p) for p in f["contour95"])))
        p = subprocess.run([trainer, listing, os.path.join(work, "out.bin"), "threads=2", "libstarts=1", "only=none"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    print(p.stderr)
    errors = {m.group(1): (float(m.group(2)), float(m.group(3)))
              for m in re.finditer(r"the library's start (.*?): contour ([0-9.]+), open mouths' mouth ([0-9.]+)",
                                   p.stderr)}
    order = ["before level 2 (placement)", "before level 1", "before level 0", "into the mouth stage"]
    failures = []
    if p.returncode != 0:
        failures.append("the trainer failed with status %d" % p.returncode)
    if "the library's own starts on 3 faces" not in p.stderr:
        failures.append("not every face has the library's starts")
    if sorted(errors) != sorted(order):
        failures.append("the starts' errors are not reported for every level")
    else:
        contour = [errors[k][0] for k in order]
        # A start in another frame (image coordinates, or another face's crop) lies several
        # inter-ocular distances off; the library's own starts lie within a fraction of one.
        if not all(0.0 < e < 0.3 for e in contour):
            failures.append("a start lies outside the face: %s" % contour)
        if not contour[3] < contour[0]:
            failures.append("the search does not come nearer the labels than its placement: %s" % contour)
        if not 0.0 < errors[order[0]][1] < 0.5:
            failures.append("the open mouth's start is not reported")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
