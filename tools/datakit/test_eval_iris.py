#!/usr/bin/python3
"""Tests of eval_iris.py: run with `python3 -m unittest test_eval_iris` from this folder (CTest runs
them as datakit_eval_iris)."""

import os
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import eval_iris  # noqa: E402


def mesh_with(irises, lids=((100, 100, 106, 0.3), (200, 100, 106, 0.3))):
    """A 478-point mesh with the given irises ((cx, cy, r) each) and eyes (cx, cy, width, opening)."""
    m = [[0.0, 0.0, 0.0] for _ in range(478)]
    for (c, rim), (x, y, r) in zip(eval_iris.MESH_IRIS, irises):
        m[c] = [x, y, 0]
        for k, (dx, dy) in zip(rim, ((r, 0), (0, -r), (-r, 0), (0, r))):
            m[k] = [x + dx, y + dy, 0]
    for (up, lo, a, b), (x, y, w, o) in zip(eval_iris.MESH_EYES, lids):
        m[a], m[b] = [x - w / 2, y, 0], [x + w / 2, y, 0]
        m[up], m[lo] = [x, y - o * w / 2, 0], [x, y + o * w / 2, 0]
    return m


class Mesh(unittest.TestCase):
    def test_irises_in_picture_order_with_rim_radius(self):
        m = mesh_with([(210, 90, 6), (95, 91, 5)])  # the first iris lies on the right
        (c0, r0), (c1, r1) = eval_iris.mesh_irises(m)
        self.assertEqual(c0, [95, 91])
        self.assertAlmostEqual(r0, 5)
        self.assertEqual(c1, [210, 90])
        self.assertAlmostEqual(r1, 6)

    def test_openness_smallest_first(self):
        m = mesh_with([(100, 100, 5), (200, 100, 5)], lids=((100, 100, 40, 0.3), (200, 100, 40, 0.05)))
        o = eval_iris.eye_openness(m)
        self.assertAlmostEqual(o[0], 0.05)
        self.assertAlmostEqual(o[1], 0.3)


class Scores(unittest.TestCase):
    def face(self, circles, iod=100.0):
        contour = [[0, 0] for _ in range(95)]
        contour[39], contour[45], contour[51], contour[57] = [90, 100], [110, 100], [190, 100], [210, 100]
        return {"mesh": mesh_with([(100, 100, 5), (200, 100, 5)]), "contour": contour, "iod": iod,
                "circles": circles}

    def test_share_mean_and_radius(self):
        # One iris 3 px off (0.03 IOD), one 8 px off (0.08): half within 0.05.
        s = eval_iris.score([self.face([(103, 100, 5), (200, 108, 7)])])
        self.assertEqual(s["detector"]["irises"], 2)
        self.assertAlmostEqual(s["detector"]["share_within"], 0.5)
        self.assertAlmostEqual(s["detector"]["mean"], 0.055)
        self.assertAlmostEqual(s["radius_ratio_within_20pct"], 0.5)
        self.assertAlmostEqual(s["contour_eye_middle"]["mean"], 0.0)

    def test_tool_lines_follow_the_list_order(self):
        faces = [dict(self.face(None), image="a.png"), dict(self.face(None), image="a.png"),
                 dict(self.face(None), image="b.png")]
        with tempfile.TemporaryDirectory() as d:
            tool = os.path.join(d, "tool")
            with open(tool, "w") as f:
                f.write("#!/bin/sh\necho 'a.png 0 0 1 2 3 4 5 6 0.5'\necho 'a.png 1 -1404 9 9 9 1 1 1 0.6'\n"
                        "echo 'b.png 0 0 50 50 5 150 50 5 0.7'\n")
            os.chmod(tool, stat.S_IRWXU)
            eval_iris.run_tool(tool, faces)
        self.assertEqual(faces[0]["result"], 0)
        self.assertEqual(faces[0]["circles"], [(1, 2, 3), (4, 5, 6)])
        self.assertEqual(faces[1]["result"], -1404)
        self.assertEqual(faces[1]["circles"], [(1, 1, 1), (9, 9, 9)])  # sorted left to right
        self.assertAlmostEqual(faces[2]["ms"], 0.7)


if __name__ == "__main__":
    unittest.main()
