"""Self-tests of the contour trainer's and evaluation's Python side: the folds by source that
prep.py keeps, the faces eval_outline.py scores per fold, its pairing of faces by their boxes and
the similarity fit of its diagnostic starts."""
import json
import math
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "datakit"))
import contour95 as c95  # noqa: E402
import eval_outline as eo  # noqa: E402

PREP = os.path.join(HERE, "prep.py")


def contour(left, top, side):
    return [[left + side * x, top + side * y] for x, y in c95.MEAN95]


def face(image, fold, left=10, frame=None, split="train"):
    return {"kind": "face", "image": image, "split": split, "source_fold": fold, "flags": [], "frame": frame,
            "identity": image, "contour95": contour(left, 20, 100)}


class Folds(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.kit = self.dir.name
        records = []
        for name in ("a.jpg", "b.jpg", "group.jpg", "v/0003.jpg", "v/0008.jpg"):
            records.append({"kind": "image", "image": name, "width": 400, "height": 300})
        records += [face("a.jpg", 0), face("b.jpg", 1), face("group.jpg", 0), face("group.jpg", 1, left=200),
                    face("v/0003.jpg", 2, frame=3), face("v/0008.jpg", 2, frame=8), face("val.jpg", 0, split="val")]
        with open(os.path.join(self.kit, "manifest.jsonl"), "w") as f:
            for r in records:
                f.write(json.dumps(r) + "\n")

    def tearDown(self):
        self.dir.cleanup()

    def prep(self, *args):
        out = subprocess.run([sys.executable, PREP, self.kit, "train"] + list(args), check=True,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        return out.splitlines()

    def test_prep_keeps_photos_whose_faces_all_come_from_the_folds(self):
        cases = [  # folds -> photos listed
            ("0", ["a.jpg"]),
            ("1", ["b.jpg"]),
            ("0,1", ["a.jpg", "b.jpg", "group.jpg"]),   # the group shows people of both folds
            ("2", ["v/0003.jpg", "v/0008.jpg"]),
        ]
        for folds, photos in cases:
            with self.subTest(folds=folds):
                got = [os.path.relpath(p, self.kit) for p in self.prep("--photos", "--folds", folds)]
                self.assertEqual(got, photos)
        self.assertEqual(len(self.prep("--photos")), 5)
        # The trainer's list: each face and its mirrored copy.
        self.assertEqual(len(self.prep("--folds", "0,1")), 8)
        self.assertEqual(len(self.prep("--folds", "0", "--no-mirror")), 1)

    def test_fold_faces_thins_video_frames(self):
        keep = eo.fold_faces(self.kit, "train", 2)
        self.assertEqual({k[0] for k in keep}, {"v/0008.jpg"})
        keep = eo.fold_faces(self.kit, "train", 0)
        self.assertEqual(sorted(k[0] for k in keep), ["a.jpg", "group.jpg"])


class Pairing(unittest.TestCase):
    def test_faces_pair_by_their_boxes(self):
        kit = "/kit"
        truth = [{"image": "p.jpg", "contour95": contour(100, 100, 100)},
                 {"image": "p.jpg", "contour95": contour(400, 100, 100)},
                 {"image": "q.jpg", "contour95": contour(100, 100, 100)}]
        iod = math.dist(*[[sum(v) / 12 for v in zip(*truth[0]["contour95"][a:a + 12])] for a in (39, 51)])
        astray = [[x + iod, y] for x, y in truth[0]["contour95"]]  # one inter-ocular distance to the right
        outputs = [
            # box on the first face, contour gone astray: scored with its error
            {"image": "/kit/p.jpg", "box": [95, 95, 205, 205], "points": astray},
            # box on the second face, contour on it
            {"image": "/kit/p.jpg", "box": [395, 95, 505, 205], "points": truth[1]["contour95"]},
            # a box on nothing in q.jpg, and one around the face and much more: the face is missed
            {"image": "/kit/q.jpg", "box": [300, 300, 350, 350], "points": truth[2]["contour95"]},
            {"image": "/kit/q.jpg", "box": [-300, -300, 600, 600], "points": truth[2]["contour95"]},
        ]
        s = eo.score_by_box(kit, truth, outputs)
        self.assertEqual((s["faces"], s["missing"]), (2, 1))
        self.assertAlmostEqual(s["overall"]["mean"], 0.5)
        self.assertAlmostEqual(s["failure_rate"], 0.5)

    def test_similarity_fit_recovers_a_moved_shape(self):
        src = contour(0, 0, 100)
        c, s, tx, ty = 1.3 * math.cos(math.radians(20)), 1.3 * math.sin(math.radians(20)), 40, -7
        dst = [[c * x - s * y + tx, s * x + c * y + ty] for x, y in src]
        for p, q in zip(eo.similarity_fit(src, dst), dst):
            self.assertAlmostEqual(p[0], q[0], places=6)
            self.assertAlmostEqual(p[1], q[1], places=6)

    def test_moved_starts_move_the_named_points_by_the_distance(self):
        truth = [{"path": "/kit/p.jpg", "contour95": contour(100, 100, 100)}]
        pts = truth[0]["contour95"]
        iod = eo.ec.inter_ocular(pts)
        detected = [{"image": "/kit/p.jpg", "box": [95, 95, 205, 205], "orientation": 1, "points": pts}]
        cases = [  # kind, distance -> points expected to move
            ("mouth", 0.3, set(range(75, 95))),
            ("whole", 0.2, set(range(95))),
            ("mouth", 0.0, set()),
            ("truth", 0.5, set()),      # the true start ignores the distance
        ]
        for kind, dist, moved in cases:
            with self.subTest(kind=kind, dist=dist):
                row = eo.start_boxes(truth, detected, kind, dist)["/kit/p.jpg"][0]
                self.assertEqual(row[:5], (95, 95, 205, 205, 1))
                start = [row[5 + 2 * i:7 + 2 * i] for i in range(95)]
                for i, (p, q) in enumerate(zip(start, pts)):
                    want = dist * iod if i in moved else 0.0
                    self.assertAlmostEqual(math.dist(p, q), want, places=6, msg="point %d" % i)
                # every moved point goes the same way (a shift, not a deformation)
                shifts = {(round(p[0] - q[0], 6), round(p[1] - q[1], 6)) for i, (p, q) in enumerate(zip(start, pts))
                          if i in moved}
                self.assertLessEqual(len(shifts), 1)


if __name__ == "__main__":
    unittest.main()
