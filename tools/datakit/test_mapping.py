#!/usr/bin/python3
"""Tests of the teacher-to-contour mappings (need numpy): run with
`python3 -m unittest test_mapping` from this folder (CTest runs them as
datakit_mapping)."""

import json
import math
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import contour95 as c95  # noqa: E402
import eval_feature_mirror as efm  # noqa: E402
import label  # noqa: E402
import mesh95  # noqa: E402

REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def turn(p, deg, centre=(0.0, 0.0), scale=1.0, shift=(0.0, 0.0)):
    c, s = math.cos(math.radians(deg)), math.sin(math.radians(deg))
    q = np.asarray(p, np.float64) - centre
    return q @ (scale * np.array([[c, -s], [s, c]])).T + centre + shift


class MeanShape(unittest.TestCase):
    def test_order_and_sides(self):
        m = c95.MEAN95
        self.assertLess(m[0, 0], m[18, 0])                 # outline runs left to right
        self.assertEqual(int(np.argmax(m[0:19, 1])), 9)    # chin in the middle
        self.assertLess(m[39, 0], m[45, 0])                # left eye: outer corner, then inner
        self.assertLess(m[51, 0], m[57, 0])                # right eye: inner corner, then outer
        self.assertLess(m[45, 0], m[51, 0])
        self.assertLess(m[42, 1], m[48, 1])                # upper lid above lower lid
        self.assertLess(m[21, 1], m[27, 1])                # brow's upper edge above its lower edge
        self.assertLess(m[78, 1], m[84, 1])                # upper lip above lower lip
        self.assertLess(m[75, 0], m[81, 0])

    def test_mirror_table(self):
        mir = c95.MIRROR95
        self.assertEqual(sorted(mir), list(range(95)))
        self.assertTrue(all(mir[mir[i]] == i for i in range(95)))
        # The mean shape is nearly symmetric: reflected, each point lands near
        # its mirror partner (its brows' points are spaced a little
        # differently; a partner one place off would miss by 0.14 or more).
        m = c95.MEAN95
        refl = np.stack([1.0 - m[:, 0], m[:, 1]], axis=1)[mir]
        self.assertLess(np.linalg.norm(refl - m, axis=1).max(), 0.09)

    def test_mirrored_mean_is_the_mean(self):
        # Mirrored about its own middle line, the mean shape must come back as
        # itself, brows included (their points are resampled, not swapped).
        m = c95.MEAN95 * 200.0 + 50.0
        cx = c95.MEAN95[[9, 78, 84, 89, 93], 0].mean() * 200.0 + 50.0
        width = 2.0 * cx + 1.0
        iod = c95.inter_ocular(m)
        once = c95.mirror95(m, width)
        self.assertLess(np.linalg.norm(once - m, axis=1).max() / iod, 0.01)
        twice = c95.mirror95(once, width)
        self.assertLess(np.linalg.norm(twice - m, axis=1).max() / iod, 0.001)
        swapped = np.stack([width - 1 - m[:, 0], m[:, 1]], axis=1)[c95.MIRROR95]
        self.assertGreater(np.linalg.norm(swapped[19:39] - m[19:39], axis=1).max() / iod, 0.05)

    def test_place_mean_matches_the_library_examples(self):
        p = c95.place_mean([0, 0, 99, 99])
        self.assertEqual(tuple(p[9]), (51, 103))
        p = c95.place_mean([20, 40, 219, 139])
        self.assertEqual(tuple(p[0]), (36, 70))

    def test_box_fit_recovers_a_placed_and_turned_mean(self):
        for box, roll in (([100, 50, 299, 249], 0.0), ([10, 20, 89, 99], 0.0), ([300, 300, 459, 459], 20.0)):
            with self.subTest(box=box, roll=roll):
                l, t, r, b = box
                p = np.stack([l + (r - l + 1) * c95.MEAN95[:, 0], t + (b - t + 1) * c95.MEAN95[:, 1]], axis=1)
                centre = ((l + r + 1) / 2.0, (t + b + 1) / 2.0)
                got = c95.box_from_95(turn(p, roll, centre), roll)
                self.assertTrue(all(abs(g - w) <= 1 for g, w in zip(got, box)), (got, box))


class DlibMapping(unittest.TestCase):
    def setUp(self):
        self.anchors = label.load_anchors()

    def test_anchors_map_back_to_the_mean_shape(self):
        # dlib points lying exactly on the anchors (in a 200-pixel box, turned
        # and shifted) give the mean shape in that box.
        for roll in (0.0, 25.0):
            with self.subTest(roll=roll):
                p68 = turn(self.anchors * 200.0, roll, (100, 100), 1.0, (40, 60))
                want = turn(c95.MEAN95 * 200.0, roll, (100, 100), 1.0, (40, 60))
                got = c95.dlib_to_95(p68, self.anchors)
                err = np.linalg.norm(got - want, axis=1).max() / c95.inter_ocular(want)
                self.assertLess(err, 0.02)

    def test_points_with_the_same_meaning_are_copied(self):
        rng = np.random.RandomState(1)
        p68 = self.anchors * 180.0 + rng.normal(0, 2.0, (68, 2))
        got = c95.dlib_to_95(p68, self.anchors)
        for k, v in c95.DLIB_SAME.items():
            self.assertLess(np.linalg.norm(got[v] - p68[k]), 0.5, (k, v))

    def test_roll_and_yaw(self):
        p68 = self.anchors * 200.0
        roll, yaw = c95.roll_yaw_68(turn(p68, 15.0, (100, 100)))
        self.assertAlmostEqual(roll, 15.0 + c95.roll_yaw_68(p68)[0], places=6)
        # The nose moved towards the picture's right turns the yaw positive.
        q = p68.copy()
        q[27:36, 0] += 30.0
        self.assertGreater(c95.roll_yaw_68(q)[1], c95.roll_yaw_68(p68)[1] + 10.0)


class Outline(unittest.TestCase):
    def test_mean_outline_is_kept(self):
        p = c95.MEAN95 * 300.0
        got = c95.normalise_outline(p[0:19], p)
        self.assertLess(np.linalg.norm(got - p[0:19], axis=1).max(), 1.0)

    def test_short_outline_is_extended_to_the_eye_line(self):
        p = c95.MEAN95 * 300.0
        short = p[2:17]   # starts and ends well below the eyes
        got = c95.normalise_outline(short, p)
        self.assertEqual(got.shape, (19, 2))
        self.assertLess(abs(got[0, 1] - p[0, 1]), 3.0)
        self.assertLess(abs(got[18, 1] - p[18, 1]), 3.0)


class MeshMapping(unittest.TestCase):
    def test_sample_labels_are_consistent(self):
        # The bundled samples carry both teachers' contours; their mean is the
        # label and the agreement is what the scorer says it is.
        for name in ("astronaut.json", "grace_hopper.json", "mona_lisa.json"):
            with open(os.path.join(REPO, "samples", name)) as f:
                doc = json.load(f)
            for face in doc["faces"]:
                if face["contour95_from"] != "mean":
                    continue
                m, d = np.array(face["mesh95"]), np.array(face["dlib95"])
                self.assertLess(np.abs((m + d) / 2 - np.array(face["contour95"])).max(), 0.11)
                self.assertAlmostEqual(label.group_errors(m, d)["overall"], face["agreement"]["overall"], places=3)
                self.assertLess(face["agreement"]["overall"], label.MAX_DISAGREEMENT)
                l, t, r, b = face["box"]
                p = np.array(face["contour95"])
                self.assertTrue(l <= p[39:63, 0].min() and p[39:63, 0].max() <= r)

    def test_feature_lines_are_resampled_at_the_mean_places(self):
        # A synthetic eye whose lids are straight lines: the resampled points
        # fall on them at the mean shape's fractions between the corners.
        a, b = np.array([10.0, 50.0]), np.array([40.0, 50.0])
        upper = [a + (b - a) * t + np.array([0, -5.0 * math.sin(math.pi * t)]) for t in np.linspace(0, 1, 9)]
        pts = mesh95._along(np.array(upper), a, b, [0.0, 0.5, 1.0])
        self.assertTrue(np.allclose(pts[0], a) and np.allclose(pts[2], b))
        self.assertAlmostEqual(pts[1][0], 25.0, places=6)
        self.assertAlmostEqual(pts[1][1], 45.0, places=6)


class MirrorTest(unittest.TestCase):
    """The mirror test's conventions: a face, its mirrored copy and the mirrored points of a symmetric
    system give each eye the same signed errors through the other eye's steps."""

    def setUp(self):
        self.width = 400
        c = turn(c95.MEAN95 * 200 + (100, 60), 12, centre=(200, 160))
        self.face = {"box": [90, 50, 310, 280], "width": self.width, "height": 320,
                     "contour": [tuple(p) for p in c]}
        # Points near the teacher's corners, each moved its own way.
        corners = [self.face["contour"][efm.REF[n]] for n in efm.CORNERS]
        le, re = c[39:51].mean(axis=0), c[51:63].mean(axis=0)
        centres = [tuple(le + (3, -2)), tuple(le + (3, -2)), tuple(re + (-4, 1)), tuple(re + (-4, 1))]
        self.runs = {"centres": [tuple(map(round, p)) for p in centres],
                     "own": [(round(x + 2 * k - 3), round(y + k)) for k, (x, y) in enumerate(corners)],
                     "ideal_eyes": [(round(x - k), round(y + 2 - k)) for k, (x, y) in enumerate(corners)]}

    def test_mirrored_points_pair_with_the_other_eye(self):
        m = efm.mirror_face(self.face, "mirrored.png")
        self.assertEqual(m["box"], [89, 50, 309, 280])
        w = self.width
        mirrored_runs = {r: [(w - 1 - x, y) for x, y in reversed(pts)] for r, pts in self.runs.items()}
        a = efm.signed_errors(self.face["contour"], self.runs)
        b = efm.signed_errors(m["contour"], mirrored_runs)
        for r in efm.RUNS:
            for n in efm.CORNERS:
                for i in range(3):
                    self.assertAlmostEqual(b[(r, efm.PARTNER[n])][i], a[(r, n)][i], places=9, msg=(r, n, i))

    def test_outward_is_away_from_the_other_eye(self):
        c = self.face["contour"]
        le, re = np.mean(c[39:51], axis=0), np.mean(c[51:63], axis=0)
        u = (re - le) / np.linalg.norm(re - le)
        n = np.array([-u[1], u[0]])
        iod = np.linalg.norm(re - le)
        runs = {}
        for r in efm.RUNS:
            runs[r] = [tuple(np.asarray(c[efm.REF[k]]) + iod * ((-0.05 if k in ("F0", "F3") else 0.05) * u + 0.02 * n))
                       for k in efm.CORNERS]
        e = efm.signed_errors(c, runs)
        for k in efm.CORNERS:
            self.assertAlmostEqual(e[("own", k)][0], 0.05, places=9)
            self.assertAlmostEqual(e[("own", k)][1], 0.02, places=9)


if __name__ == "__main__":
    unittest.main()
