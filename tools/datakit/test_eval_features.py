"""Self-tests of eval_features.py: the per-point errors against a known contour, the turn of
points with a photo and back, and the summary rows; of eval_feature_ideal.py: the true inputs
handed to the corner steps and the corners placed from the eye centres alone."""
import math
import unittest

import eval_feature_ideal as ei
import eval_features as ef


def contour():
    # A level face: eye centres 40 apart at (30, 50) and (70, 50) (each eye's 12 points on a
    # circle around it), every other point at a place of its own.
    c = [[float(i), 100.0 + i] for i in range(95)]
    for e, cx in ((39, 30.0), (51, 70.0)):
        for k in range(12):
            c[e + k] = [cx + 5 * math.cos(k * math.pi / 6), 50 + 5 * math.sin(k * math.pi / 6)]
    c[39], c[45], c[51], c[57] = [25.0, 50.0], [35.0, 50.0], [65.0, 50.0], [75.0, 50.0]
    for i in range(19):  # the outline: a vertical line at x = 10, then one at x = 90
        c[i] = [10.0 if i < 9 else 90.0, 60.0 + 5 * i]
    return c


def exact(c):
    return [ef.mean_pt([c[i] for i in ef.REF[f]]) for f in range(16)]


class FaceErrors(unittest.TestCase):
    def test_exact_points_have_no_error(self):
        c = contour()
        e = ef.face_errors(exact(c), c)
        for f in range(16):
            self.assertAlmostEqual(e[f], 0.0, places=9)
        self.assertAlmostEqual(e["le"], 0.0, places=9)
        self.assertAlmostEqual(e["corners"], 0.0, places=9)

    def test_errors_are_over_the_inter_ocular_distance(self):
        c = contour()
        p = exact(c)
        p[8] = (p[8][0] + 3.0, p[8][1] + 4.0)  # 5 pixels off: 0.125 of 40
        p[12] = (p[12][0], p[12][1] + 15.0)   # along the outline: far from point 4, on the outline
        e = ef.face_errors(p, c)
        self.assertAlmostEqual(e[8], 0.125)
        self.assertAlmostEqual(e["corners"], 0.125)
        self.assertAlmostEqual(e[12], 0.375)
        self.assertAlmostEqual(e["s12"], 0.0)
        rows = {r[0]: r for r in ef.summarise([e])}
        self.assertEqual(rows["F8 left mouth corner"][1], 0.0)
        self.assertEqual(rows["mouth corners"][1], 0.5)
        self.assertEqual(rows["all six eye and mouth corners"][1], 0.0)
        self.assertEqual(rows["side on outline"][1], 1.0)

    def test_turned_points_come_back(self):
        for q in range(4):
            for p in ((0, 0), (12, 7), (639, 479)):
                t = ef.turn_point(p, q, 640, 480)
                self.assertEqual(ef.unturn_point(t, q, 640, 480), p)
        self.assertEqual(ef.turn_point((0, 0), 1, 640, 480), (479, 0))  # clockwise: top-left to top-right
        self.assertEqual(ef.CODE[1], 3)


class IdealInputs(unittest.TestCase):
    def test_corners_from_the_eye_centres(self):
        # Eyes 100 apart: the span runs a quarter of it beyond each centre (150 wide); the inner
        # corners lie 0.3 and 0.7 along it; on a tilted pair the outer ones follow the tilt.
        cases = [(((100, 50), (200, 50)), {"F0": (75, 50), "F3": (120, 50), "F4": (180, 50), "F7": (225, 50)}),
                 (((100, 40), (200, 60)), {"F0": (75, 35), "F3": (120, 50), "F4": (180, 50), "F7": (225, 65)})]
        for (le, re), want in cases:
            got = ei.fallback(le, re)
            for k, p in want.items():
                self.assertAlmostEqual(got[k][0], p[0])
                self.assertAlmostEqual(got[k][1], p[1])

    def test_truth_line_holds_the_teacher_inputs(self):
        c = contour()
        for i in range(63, 75):
            c[i] = [40.0 + i - 63, 70.0]
        for i in range(75, 95):
            c[i] = [35.0 + (i - 75) % 10, 85.0 + (i - 75) // 10 * 6]
        v = ei.truth_line({"path": "p.png", "box": [1, 2, 3, 4], "contour": c}).split()
        self.assertEqual(v[:5], ["p.png", "1", "2", "3", "4"])
        self.assertEqual([float(x) for x in v[5:]],
                         [30.0, 50.0, 70.0, 50.0, 45.5, 70.0, 40.0, 51.0, 35.0, 85.0, 44.0, 91.0])


if __name__ == "__main__":
    unittest.main()
