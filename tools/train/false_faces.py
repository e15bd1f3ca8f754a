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
  false_faces.py windows KIT SP-DETECT BASE.bin OUTDIR [--pictures N] [--jobs J] [--leave-fold N]
      the verifier's own windows of its false faces, for `sp-train train ... negwindows=LIST`:
      the kit's faceless training pictures (those of the sources added for breadth left out, which
      stay unseen kinds to measure on), every fourth first and then the rest, each upright and
      turned by 90, 180 and 270 degrees (written as bench/detect/eval_classes.py writes its turned
      copies, under OUTDIR/turned); the first N pictures of that order (1,920 by default: every
      fourth and the next 56) searched by SP-DETECT with BASE.bin as the frontal LUT table and
      the four margins scaled by 25/27 (MINING_SETTINGS), in batches of 60 pictures, J at once
      (3), each batch into OUTDIR/bNNNN by --verified-windows; the batches' windows.txt joined in
      batch order into OUTDIR/neg_q.txt. A batch already done (OUTDIR/bNNNN.done) is not searched
      again. The windows depend on the pictures and their order alone, not on which batch ends
      first.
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


# sp-detect's settings while mining: the four mean margins scaled by 25/27 from the library's
# (9, 10, 11, 13), so that the faces a table loosened a little would let through are negatives too.
MINING_SETTINGS = ("frontal-margin=8", "rolled-upright-margin=9", "frontal-mirror-below=10", "frontal-skin-below=12")
BATCH = 60  # pictures a batch (sp-detect run)
TURNS = (0, 90, 180, 270)


def breadth_sources():
    """The manifest's source names of the faceless pictures added for breadth (sources.BREADTH)."""
    import sources  # noqa: E402 (tools/datakit)
    return {"github:" + entry[0] for entry in sources.BREADTH}


def mining_order(pictures, count):
    """The first `count` of the pictures (sorted) taken every fourth first, then the rest in order."""
    pictures = sorted(pictures)
    rest = [p for i, p in enumerate(pictures) if i % 4]
    return (pictures[0::4] + rest)[:count]


def batches_of(order, size=BATCH):
    return [order[i:i + size] for i in range(0, len(order), size)]


def join_windows(batch_dirs, out_list):
    """The batches' windows.txt joined in batch order; -> (windows, faces)."""
    lines = []
    for d in batch_dirs:
        with open(os.path.join(d, "windows.txt")) as f:
            lines += [line for line in f if line.strip()]
    with open(out_list, "w") as f:
        f.writelines(lines)
    return len(lines), len({line.split()[1] for line in lines})


def windows_main(args):
    import argparse
    import concurrent.futures
    import subprocess
    sys.path.insert(0, os.path.join(HERE, "..", "..", "bench", "detect"))
    import eval_classes  # noqa: E402 (PIL; the turned copies as the detection figures turn them)
    from PIL import Image
    ap = argparse.ArgumentParser(prog="false_faces.py windows")
    ap.add_argument("kit")
    ap.add_argument("sp_detect")
    ap.add_argument("base")
    ap.add_argument("out")
    ap.add_argument("--pictures", type=int, default=1920)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--leave-fold", type=int)
    a = ap.parse_args(args)
    kit, out = os.path.abspath(a.kit), os.path.abspath(a.out)
    rows = [json.loads(line) for line in open(os.path.join(kit, "manifest.jsonl"))]
    leave = set()
    if a.leave_fold is not None:
        import sources  # noqa: E402 (tools/datakit)
        leave = sources.images_of_fold(rows, a.leave_fold)
    source = {r["image"]: r["source"] for r in rows if r.get("kind") == "image"}
    breadth = breadth_sources()
    faceless = faceless_pictures(open(os.path.join(kit, "detect_truth_train.jsonl")), leave)
    own = [n for n in faceless if source[n] not in breadth]
    order = mining_order(own, a.pictures)
    os.makedirs(out, exist_ok=True)

    def searches(name):
        im = Image.open(os.path.join(kit, name))
        return [os.path.join(kit, name) if d == 0 else eval_classes.turned_copy(im, name, out, d) for d in TURNS]

    batches = batches_of(order)
    dirs = [os.path.join(out, "b%04d" % k) for k in range(len(batches))]
    command = [os.path.abspath(a.sp_detect), "--table", "frontal-lut=" + os.path.abspath(a.base)]
    for s in MINING_SETTINGS:
        command += ["--set", s]

    def run(k):
        if os.path.exists(dirs[k] + ".done"):
            return 0
        images = [p for name in batches[k] for p in searches(name)]
        with open(dirs[k] + ".out", "w") as o, open(dirs[k] + ".err", "w") as e:
            r = subprocess.run(command + ["--verified-windows", dirs[k]] + images, stdout=o, stderr=e)
        if r.returncode == 0:
            open(dirs[k] + ".done", "w").close()
        return r.returncode

    with concurrent.futures.ThreadPoolExecutor(max(1, a.jobs)) as pool:
        codes = list(pool.map(run, range(len(batches))))
    failed = [dirs[k] for k, c in enumerate(codes) if c != 0]
    if failed:
        raise SystemExit("sp-detect failed on %d batches: %s (see their .err)" % (len(failed), ", ".join(failed)))
    windows, faces = join_windows(dirs, os.path.join(out, "neg_q.txt"))
    print("%d verification windows of %d false faces on %d of %d faceless training pictures (4 turns each)" % (
        windows, faces, len(order), len(own)))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "table":
        name, data = table_bytes(open(sys.argv[2]).read())
        with open(sys.argv[3], "wb") as f:
            f.write(data)
        print("%s: %d bytes" % (name, len(data)))
    elif len(sys.argv) >= 6 and sys.argv[1] == "boxes":
        boxes_main(sys.argv[2:])
    elif len(sys.argv) >= 6 and sys.argv[1] == "windows":
        windows_main(sys.argv[2:])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
