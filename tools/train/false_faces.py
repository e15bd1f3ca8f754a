"""The detector's own false faces on the kit's faceless training pictures, written as the trainer's
negative boxes (`sp-train train ... negboxes=LIST`), and a checked-in table's bytes.

  false_faces.py table MODEL.cpp OUT.bin
      the byte array of a generated table source (models/NAME.cpp) written back as the table file
  false_faces.py boxes KIT FOUND LIST PGMDIR [--leave-fold N]
      FOUND: sp-detect's lines over the kit's training split and its turned copies
      (bench/detect/eval_classes.py --split train: OUT/ours.txt, the turned copies under
      OUT/turned/DEGREES/); every frontal face (codes 1 to 4) found on a training picture the kit
      labels faceless (no face box, nothing ignored) becomes a line "PGM LEFT TOP RIGHT BOTTOM" of
      LIST, its picture (as searched, turned or not) converted to grey by netpbm into PGMDIR as the
      trainer's list is (prep.py). --leave-fold N leaves out the pictures of training fold N, as
      prep.py --leave-fold does.
"""
import collections
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "datakit"))

FRONTAL = (1, 2, 3, 4)


def table_bytes(text):
    """(name, bytes) of the one byte array a generated table source defines."""
    m = re.search(r"MByte\s+(\w+)\[(\d+)\]\s*=\s*\{([^}]*)\}", text)
    if not m:
        raise ValueError("no byte array")
    data = bytes(int(v) for v in re.findall(r"\d+", m.group(3)))
    if len(data) != int(m.group(2)):
        raise ValueError("%s: %d bytes, %s declared" % (m.group(1), len(data), m.group(2)))
    return m.group(1), data


def kit_name(path):
    """(the kit's image name, turn in degrees) of a photo eval_classes.py searched."""
    m = re.search(r"/turned/(90|180|270)/(images/.+)$", path)
    return (m.group(2), int(m.group(1))) if m else (path, 0)


def false_frontal(lines, faceless):
    """(photo searched, kit name, box) of every frontal face found on a faceless picture."""
    out = []
    for line in lines:
        p = line.split()
        if len(p) < 6 or int(p[5]) not in FRONTAL:
            continue
        name = kit_name(p[0])[0]
        if name in faceless:
            out.append((p[0], name, tuple(int(v) for v in p[1:5])))
    return out


def faceless_pictures(truth_lines, leave=()):
    """The names of the truth file's pictures without a face box or an ignored box."""
    out = set()
    for line in truth_lines:
        t = json.loads(line)
        if not t["boxes"] and not t["ignore"] and t["image"] not in leave:
            out.add(t["image"])
    return out


def source_of(name):
    """The package or collection a kit picture comes from (images/neg/SOURCE/... for faceless ones)."""
    parts = name.split("/")
    return parts[2] if len(parts) > 3 and parts[1] == "neg" else parts[1]


def pgm_name(path, name):
    turn = kit_name(path)[1]
    return "%d_%s.pgm" % (turn, name.replace("/", "_"))


def boxes_main(args):
    import prep  # noqa: E402 (beside this file; netpbm)
    kit, found, out_list, pgmdir = args[:4]
    leave = set()
    if len(args) > 4:
        if len(args) != 6 or args[4] != "--leave-fold":
            raise SystemExit(__doc__)
        import sources  # noqa: E402 (tools/datakit)
        rows = [json.loads(line) for line in open(os.path.join(kit, "manifest.jsonl"))]
        leave = sources.images_of_fold(rows, int(args[5]))
    faceless = faceless_pictures(open(os.path.join(kit, "detect_truth_train.jsonl")), leave)
    faces = false_frontal(open(found), faceless)
    os.makedirs(pgmdir, exist_ok=True)
    lines, by_source = [], collections.Counter()
    for path, name, box in faces:
        pgm = os.path.join(os.path.abspath(pgmdir), pgm_name(path, name))
        if not os.path.exists(pgm):
            prep.to_pgm(path if os.path.isabs(path) else os.path.join(kit, path), pgm)
        lines.append("%s %d %d %d %d\n" % ((pgm,) + box))
        by_source[source_of(name)] += 1
    with open(out_list, "w") as f:
        f.writelines(lines)
    print("%d frontal false faces on %d faceless training pictures (and turns) of %d: %s" % (
        len(faces), len({(kit_name(p)[0], kit_name(p)[1]) for p, _, _ in faces}), len(faceless),
        ", ".join("%s %d" % kv for kv in sorted(by_source.items(), key=lambda kv: (-kv[1], kv[0])))))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "table":
        name, data = table_bytes(open(sys.argv[2]).read())
        with open(sys.argv[3], "wb") as f:
            f.write(data)
        print("%s: %d bytes" % (name, len(data)))
    elif len(sys.argv) >= 6 and sys.argv[1] == "boxes":
        boxes_main(sys.argv[2:])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
