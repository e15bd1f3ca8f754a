#!/usr/bin/python3
"""Tests of eval_iris.py: run with `python3 -m unittest test_eval_iris` from this folder (CTest runs
them as datakit_eval_iris)."""

import os
import stat
import sys
import json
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
                f.write("#!/bin/sh\necho 'a.png 0 0 1 2 3 4 5 6 0.5 found'\n"
                        "echo 'a.png 1 -1404 9 9 9 1 1 1 0.6 thin-mask:L'\necho 'b.png 0 0 50 50 5 150 50 5 0.7'\n")
            os.chmod(tool, stat.S_IRWXU)
            eval_iris.run_tool(tool, faces)
        self.assertEqual(faces[0]["result"], 0)
        self.assertEqual(faces[0]["circles"], [(1, 2, 3), (4, 5, 6)])
        self.assertEqual(faces[1]["result"], -1404)
        self.assertEqual(faces[1]["circles"], [(1, 1, 1), (9, 9, 9)])  # sorted left to right
        self.assertEqual(faces[1]["why"], "thin-mask:L")
        self.assertAlmostEqual(faces[2]["ms"], 0.7)


def dlib_with(eyes):
    """68 points with two eyes ((cx, cy, width, opening) each): corners and lids as dlib numbers them."""
    p = [[0.0, 0.0] for _ in range(68)]
    for (a, b, g1, g2), (x, y, w, o) in zip(eval_iris.DLIB_EYES, eyes):
        p[a], p[b] = [x - w / 2, y], [x + w / 2, y]
        for up, lo in (g1, g2):
            p[up], p[lo] = [x, y - o * w / 2], [x, y + o * w / 2]
        # The other two points of the six sit on the corners' line, so the middle stays (x, y).
        for k in range(a, a + 6):
            if k not in (a, b) + g1 + g2:
                p[k] = [x, y]
    return p


class Dlib(unittest.TestCase):
    def test_openness_and_eye_middles(self):
        p = dlib_with([(200, 100, 40, 0.3), (100, 102, 40, 0.1)])
        o = eval_iris.dlib_openness(p)
        self.assertAlmostEqual(o[0], 0.1)
        self.assertAlmostEqual(o[1], 0.3)
        (l, r) = eval_iris.dlib_eye_middles(p)
        self.assertAlmostEqual(l[0], 100)
        self.assertAlmostEqual(r[0], 200)

    def test_near_counts_irises_within_a_tenth_of_the_eye_distance(self):
        face = {"dlib68": dlib_with([(100, 100, 40, 0.3), (200, 100, 40, 0.3)]), "iod": 100.0,
                "circles": [(105, 100, 5), (200, 115, 5)]}  # 0.05 and 0.15 IOD away
        self.assertAlmostEqual(eval_iris.dlib_near([face]), 0.5)

    def test_off_eye_counts_centres_outside_the_lids(self):
        eyes = dlib_with([(100, 100, 40, 0.3), (200, 100, 40, 0.3)])  # lids 6 above and below the middle
        cases = [([(105, 100, 5), (200, 104, 5)], 0),   # both between the lids
                 ([(100, 107, 5), (200, 100, 5)], 1),   # left below its lower lid
                 ([(100, 100, 5), (221, 100, 5)], 1),   # right beyond its outer corner
                 ([(100, 93, 5), (150, 100, 5)], 2)]    # left above its upper lid; right between the eyes
        for circles, off in cases:
            face = {"dlib68": eyes, "circles": circles}
            self.assertEqual(eval_iris.dlib_off_eye([face]), off, circles)

    def test_refusals_count_under_each_test_and_kind(self):
        faces = [{"result": 0, "why": "found", "kind": "real", "iod": 50},
                 {"result": -1404, "why": "not-dark:L+thin-mask:LR", "kind": "real", "iod": 50},
                 {"result": -1405, "why": "no-circle", "kind": "grey", "iod": 20}]
        g = eval_iris.grouped(faces)
        self.assertEqual(g["all"]["faces"], 3)
        self.assertAlmostEqual(g["all"]["share_found"], 1 / 3)
        self.assertEqual(g["all"]["refused_by"], {"not-dark": 1, "thin-mask": 1, "no-circle": 1})
        self.assertEqual(g["kind real"]["found"], 1)
        self.assertEqual(g["iod 0-30"]["faces"], 1)

    def test_host_road_takes_the_most_overlapping_outline(self):
        faces = [{"image": "a.png", "box": [10, 10, 60, 60], "contour": "label"},
                 {"image": "a.png", "box": [200, 10, 250, 60], "contour": "label"},
                 {"image": "b.png", "box": [0, 0, 50, 50], "contour": "label"}]
        pts = [[0, 0]] * 95
        lines = ['{"image": "a.png", "box": [12, 12, 62, 62], "points": %s}' % json.dumps([[1, 1]] * 95),
                 '{"image": "a.png", "box": [0, 0, 40, 40], "points": %s}' % json.dumps(pts),
                 '{"image": "a.png", "box": [230, 40, 280, 90], "points": %s}' % json.dumps(pts),  # too little overlap
                 '{"image": "b.png", "box": [0, 0, 50, 50], "points": []}']  # no outline
        kept = eval_iris.host_contours(faces, lines)
        self.assertEqual(len(kept), 1)
        self.assertEqual(kept[0]["contour"][0], [1, 1])


if __name__ == "__main__":
    unittest.main()
