#!/usr/bin/python3
"""Tests of the evaluation tools: run with `python3 -m unittest test_eval`
from this folder (CTest runs them as datakit_eval_tools)."""

import io
import json
import os
import sys
import tempfile
import unittest
from contextlib import redirect_stderr, redirect_stdout

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import eval_contour  # noqa: E402
import eval_detect  # noqa: E402
import evalcore as ec  # noqa: E402

REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def truth_of(**images):
    return {k.replace("_", "."): {"boxes": v[0], "ignore": v[1] if len(v) > 1 else []} for k, v in images.items()}


class DetectionFormat(unittest.TestCase):
    def test_lines(self):
        cases = [
            ("a.jpg 1 2 30 40 1", {"a.jpg": [(1, 2, 30, 40, 1)]}),
            ("a.jpg 1 2 30 40", {"a.jpg": [(1, 2, 30, 40, None)]}),
            ("a.jpg", {"a.jpg": []}),
            ("my photo.jpg 0 0 9 9 12", {"my photo.jpg": [(0, 0, 9, 9, 12)]}),
            ("# comment\n\nb.png 5 5 6 6 0\nb.png 7 7 8 8 3", {"b.png": [(5, 5, 6, 6, 0), (7, 7, 8, 8, 3)]}),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual(ec.parse_detections(text.splitlines()), want)

    def test_malformed_lines_name_their_line(self):
        for text in ["a.jpg 1 2 3", "a.jpg 1 2 30 40 13", "a.jpg 1 2 30 40 1.5", "a.jpg 10 2 5 40 1",
                     "1 2 3 4 5", "a.jpg 1 2 30 40 nan 1", "a.jpg 1 2 inf 40 1"]:
            with self.subTest(text=text):
                with self.assertRaises(ec.FormatError) as cm:
                    ec.parse_detections(["ok.jpg 0 0 1 1 1", text], "f.txt")
                self.assertIn("f.txt:2", str(cm.exception))


class DetectionScore(unittest.TestCase):
    def test_iou_of_inclusive_boxes(self):
        self.assertEqual(ec.iou((0, 0, 9, 9), (0, 0, 9, 9)), 1.0)
        self.assertAlmostEqual(ec.iou((0, 0, 9, 9), (5, 0, 14, 9)), 50 / 150)
        self.assertEqual(ec.iou((0, 0, 9, 9), (10, 0, 19, 9)), 0.0)
        self.assertEqual(ec.iou((0, 0, 0, 0), (0, 0, 0, 0)), 1.0)

    def test_matching(self):
        t = truth_of(a_jpg=[[(0, 0, 99, 99)]])
        # (predictions, detected, false)
        cases = [
            ([(0, 0, 99, 99)], 1, 0),
            ([(30, 0, 129, 99)], 1, 0),       # IoU 70/130 = 0.54
            ([(50, 0, 149, 99)], 0, 1),       # IoU 50/150 = 0.33: a miss and a false one
            ([(0, 0, 99, 99), (2, 2, 101, 101)], 1, 1),  # a second hit on one face is false
            ([], 0, 0),
        ]
        for preds, det, false in cases:
            with self.subTest(preds=preds):
                s = ec.score_detections(t, {"a.jpg": preds})
                self.assertEqual((s["all"]["detected"], s["all"]["false"]), (det, false))
                self.assertEqual(s["all"]["recall"], det / 1.0)

    def test_greedy_pairs_best_overlap_first(self):
        t = truth_of(a_jpg=[[(0, 0, 99, 99), (60, 0, 159, 99)]])
        s = ec.score_detections(t, {"a.jpg": [(60, 0, 159, 99), (0, 0, 99, 99)]})
        self.assertEqual(s["all"]["detected"], 2)
        self.assertAlmostEqual(s["all"]["mean_iou"], 1.0)

    def test_ignore_boxes_and_faceless_images(self):
        t = truth_of(a_jpg=[[(0, 0, 99, 99)], [(200, 200, 299, 299)]], n_jpg=[[]])
        s = ec.score_detections(t, {"a.jpg": [(0, 0, 99, 99), (205, 205, 299, 299)],
                                    "n.jpg": [(0, 0, 49, 49)]})
        self.assertEqual(s["all"]["false"], 1)        # only the one on the faceless image
        self.assertEqual(s["large"]["false"], 1)
        self.assertAlmostEqual(s["all"]["precision"], 0.5)

    def test_size_split_at_40_pixels(self):
        t = truth_of(a_jpg=[[(0, 0, 38, 38), (100, 100, 139, 139)]])
        s = ec.score_detections(t, {"a.jpg": [(0, 0, 38, 38), (300, 300, 309, 309)]})
        self.assertEqual((s["small"]["truth"], s["large"]["truth"]), (1, 1))
        self.assertEqual((s["small"]["detected"], s["large"]["detected"]), (1, 0))
        self.assertEqual((s["small"]["false"], s["large"]["false"]), (1, 0))
        self.assertEqual(s["large"]["recall"], 0.0)
        self.assertIsNone(s["large"]["precision"])

    def test_image_names_match_by_path_suffix(self):
        m = ec.match_names(["images/clm/a.jpg", "images/b/00001.jpg", "images/c/00001.jpg"],
                           ["/work/kit/images/clm/a.jpg", "c/00001.jpg", "other/a.jpg", "images/clm/a.jpg"])
        self.assertEqual(m["/work/kit/images/clm/a.jpg"], "images/clm/a.jpg")
        self.assertEqual(m["c/00001.jpg"], "images/c/00001.jpg")
        self.assertIsNone(m["other/a.jpg"])
        self.assertEqual(m["images/clm/a.jpg"], "images/clm/a.jpg")


def mean_like_contour(dx=0.0, dy=0.0, groups=(), scale=100.0):
    """A contour with the eyes 'scale' apart, shifted by (dx, dy) in the given
    groups."""
    pts = []
    for i in range(95):
        x, y = float(i % 10), float(i // 10)
        if 39 <= i <= 50:
            x, y = 0.0, 0.0
        elif 51 <= i <= 62:
            x, y = scale, 0.0
        if any(i in ec.GROUPS[g] for g in groups):
            x, y = x + dx, y + dy
        pts.append([x, y])
    return pts


class ContourScore(unittest.TestCase):
    def test_group_errors(self):
        t = mean_like_contour()
        cases = [
            ((), {"outline": 0, "brows": 0, "eyes": 0, "nose": 0, "mouth": 0, "overall": 0}),
            (tuple(ec.GROUPS), {"outline": .1, "brows": .1, "eyes": .1, "nose": .1, "mouth": .1, "overall": .1}),
            (("mouth",), {"outline": 0, "brows": 0, "eyes": 0, "nose": 0, "mouth": .1, "overall": .1 * 20 / 95}),
        ]
        for groups, want in cases:
            with self.subTest(groups=groups):
                e = ec.contour_errors(mean_like_contour(6.0, 8.0, groups), t)
                for g, v in want.items():
                    self.assertAlmostEqual(e[g], v)

    def test_pairing_missing_and_failures(self):
        t = {"a.jpg": [mean_like_contour(), mean_like_contour(1000, 0, tuple(ec.GROUPS))]}
        p = {"x/a.jpg": [mean_like_contour(60, 80, ("outline",))]}  # a bad outline on the first face only
        s = ec.score_contours(t, p)
        self.assertEqual((s["faces"], s["missing"]), (1, 1))
        self.assertAlmostEqual(s["outline"]["mean"], 1.0)
        self.assertAlmostEqual(s["overall"]["mean"], 19 / 95)
        self.assertAlmostEqual(s["failure_rate"], 1.0)

    def test_open_mouths_scored_apart(self):
        # The mouth's corners 75 and 81 lie 50 apart; the inner lips 88-94, 89-93, 90-92 as far
        # apart as the case says. Every prediction has its mouth 6, 8 off (0.1 of the eyes' 100).
        def face(gap, x0=0.0):
            pts = mean_like_contour()
            pts = [[x + x0, y] for x, y in pts]
            pts[75], pts[81] = [x0, 50.0], [x0 + 50.0, 50.0]
            for a, b in ((88, 94), (89, 93), (90, 92)):
                pts[a], pts[b] = [x0 + 25.0, 50.0 - gap / 2], [x0 + 25.0, 50.0 + gap / 2]
            return pts

        def moved(pts):
            return [[x + 6, y + 8] if i in ec.GROUPS["mouth"] else [x, y] for i, (x, y) in enumerate(pts)]
        cases = [  # inner-lip gaps of the truth faces -> faces counted as open
            ((0.0, 2.0), 0),
            ((0.0, 5.0), 1),    # 0.10 of the width: open
            ((4.9, 30.0), 1),
            ((10.0, 20.0), 2),
        ]
        for gaps, opened in cases:
            with self.subTest(gaps=gaps):
                truth = {"a.jpg": [face(g, 1000.0 * i) for i, g in enumerate(gaps)]}
                preds = {"a.jpg": [moved(f) for f in truth["a.jpg"]]}
                s = ec.score_contours(truth, preds)
                self.assertEqual(s["faces"], 2)
                self.assertEqual(s["open_faces"], opened)
                if opened:
                    self.assertAlmostEqual(s["mouth_open"]["mean"], 0.1)
                else:
                    self.assertIsNone(s["mouth_open"]["mean"])
        self.assertAlmostEqual(ec.inner_lip_gap(face(5.0)), 0.1)

    def test_contour_shapes_are_checked(self):
        for bad in ([[0, 0]] * 94, [[0, 0, 0]] * 95, [0.0] * 189, [[0, float("nan")]] * 95):
            with self.subTest(n=len(bad)):
                with self.assertRaises(ec.FormatError):
                    ec._contour(bad, "x")
        self.assertEqual(len(ec._contour([1.0] * 190, "x")), 95)

    def test_degenerate_truth_is_an_error(self):
        with self.assertRaises(ec.FormatError):
            ec.contour_errors([[0, 0]] * 95, [[0, 0]] * 95)


class CommandLine(unittest.TestCase):
    def run_tool(self, mod, *args):
        out, err = io.StringIO(), io.StringIO()
        with redirect_stdout(out), redirect_stderr(err):
            rc = mod.main(list(args))
        return rc, out.getvalue(), err.getvalue()

    def test_samples_score_perfectly_against_themselves(self):
        samples = os.path.join(REPO, "samples")
        rc, out, _ = self.run_tool(eval_contour, samples, samples, "--json")
        self.assertEqual(rc, 0)
        s = json.loads(out)
        self.assertGreaterEqual(s["faces"], 3)
        self.assertEqual(s["overall"]["mean"], 0.0)
        with tempfile.TemporaryDirectory() as d:
            pred = os.path.join(d, "p.txt")
            with open(pred, "w") as f:
                for name in sorted(os.listdir(samples)):
                    if name.endswith(".json"):
                        with open(os.path.join(samples, name)) as lf:
                            doc = json.load(lf)
                        for face in doc["faces"]:
                            f.write("%s %d %d %d %d 1\n" % ((doc["image"],) + tuple(face["box"])))
            rc, out, _ = self.run_tool(eval_detect, samples, pred, "--json")
            self.assertEqual(rc, 0)
            s = json.loads(out)
            self.assertEqual(s["all"]["recall"], 1.0)
            self.assertEqual(s["all"]["precision"], 1.0)

    def test_malformed_input_exits_2(self):
        with tempfile.TemporaryDirectory() as d:
            t = os.path.join(d, "t.txt")
            p = os.path.join(d, "p.txt")
            for path, text in ((t, "a.jpg 0 0 9 9 1\n"), (p, "a.jpg 0 0 9\n")):
                with open(path, "w") as f:
                    f.write(text)
            rc, _, err = self.run_tool(eval_detect, t, p)
            self.assertEqual(rc, 2)
            self.assertIn("p.txt:1", err)
            c = os.path.join(d, "c.jsonl")
            with open(c, "w") as f:
                f.write('{"image": "a.jpg", "contour95": [[0, 0]]}\n')
            rc, _, err = self.run_tool(eval_contour, c, c)
            self.assertEqual(rc, 2)


if __name__ == "__main__":
    unittest.main()
