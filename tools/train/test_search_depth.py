"""Self-tests of search_depth.py: the stage count from one held-out report and from several folds
pooled by their held-out faces."""
import os
import tempfile
import unittest

import search_depth as sd

HEAD = ("| stage | features | train hit | train false | held-out eyes within 0.10 (found by the cascade) | "
        "val eyes within 0.10, mean error |\n|---|---|---|---|---|---|\n")


def report(faces, shares, val=0.99):
    lines = ["table x, %d stages\n" % len(shares)]
    if faces is not None:
        lines.append("settings: seed 1, held out: a,b (%d faces)\n" % faces)
    lines.append(HEAD)
    for i, s in enumerate(shares):
        # The validation column is never read: it is highest at the first stage here.
        lines.append("| %d | %d | 0.99 | 0.5 | %.3f (1.000) | %.3f, 0.050 |\n" % (i, 5 * (i + 1), s, val - 0.1 * i))
    return "".join(lines)


class SearchDepth(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_one_report_takes_the_first_best_stage(self):
        cases = [([0.5, 0.9, 0.8], 2), ([0.5, 0.9, 0.9], 2), ([0.9, 0.5, 0.5], 1), ([0.1, 0.2, 0.3], 3)]
        for shares, want in cases:
            with self.subTest(shares=shares):
                self.assertEqual(sd.choose([self.write("r.txt", report(10, shares))]), want)

    def test_folds_are_pooled_by_their_held_out_faces(self):
        a = self.write("a.txt", report(10, [0.5, 0.9, 0.8]))
        b = self.write("b.txt", report(30, [0.5, 0.6, 0.9]))
        # Pooled: 0.5, 0.675, 0.875; fold A alone would stop at 2, fold B at 3.
        self.assertEqual(sd.choose([a, b]), 3)
        c = self.write("c.txt", report(90, [0.5, 0.9, 0.7]))
        self.assertEqual(sd.choose([b, c]), 2)

    def test_a_report_without_a_face_count_weighs_one_and_none_gives_zero(self):
        self.assertEqual(sd.held_shares(self.write("n.txt", report(None, [0.4, 0.6])))[0], 1)
        self.assertEqual(sd.choose([self.write("e.txt", "no table\n")]), 0)


if __name__ == "__main__":
    unittest.main()
