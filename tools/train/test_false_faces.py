"""Self-tests of false_faces.py: which found faces become the trainer's negative boxes, and a
generated table source read back into its bytes."""
import json
import unittest

import false_faces as ff

TRUTH = [
    {"image": "images/neg/wall/brick.jpg", "boxes": [], "ignore": []},
    {"image": "images/neg/cloth/shirt.png", "boxes": [], "ignore": []},
    {"image": "images/dlib/people.jpg", "boxes": [[10, 10, 50, 50]], "ignore": []},
    # Faces too small to count are ignored boxes: not a faceless picture.
    {"image": "images/dlib/crowd.jpg", "boxes": [], "ignore": [[5, 5, 9, 9]]},
]


class FalseFaces(unittest.TestCase):
    def test_kit_name_of_searched_photos(self):
        for path, want in [
            ("images/neg/wall/brick.jpg", ("images/neg/wall/brick.jpg", 0)),
            ("/tmp/run/turned/90/images/neg/wall/brick.jpg", ("images/neg/wall/brick.jpg", 90)),
            ("/tmp/run/turned/270/images/neg/cloth/shirt.png", ("images/neg/cloth/shirt.png", 270)),
            # A folder of the kit that happens to be called so is not a turned copy.
            ("images/neg/turned/45/x.jpg", ("images/neg/turned/45/x.jpg", 0)),
        ]:
            self.assertEqual(ff.kit_name(path), want, path)

    def test_faceless_pictures_and_left_fold(self):
        lines = [json.dumps(t) for t in TRUTH]
        self.assertEqual(ff.faceless_pictures(lines), {"images/neg/wall/brick.jpg", "images/neg/cloth/shirt.png"})
        self.assertEqual(ff.faceless_pictures(lines, {"images/neg/cloth/shirt.png"}), {"images/neg/wall/brick.jpg"})

    def test_only_frontal_faces_on_faceless_pictures(self):
        faceless = ff.faceless_pictures(json.dumps(t) for t in TRUTH)
        found = [
            "images/neg/wall/brick.jpg 1 2 30 31 1\n",          # kept
            "/tmp/run/turned/180/images/neg/wall/brick.jpg 5 6 40 41 4\n",  # kept: frontal at 180
            "images/neg/wall/brick.jpg 7 8 60 61 5\n",          # rolled code: not a frontal face
            "/tmp/run/turned/90/images/neg/cloth/shirt.png 3 4 20 21 11\n",  # rolled
            "images/neg/cloth/shirt.png\n",                      # nothing found
            "images/dlib/people.jpg 100 100 140 140 1\n",        # beside a face: not faceless
            "images/dlib/crowd.jpg 1 1 30 30 1\n",               # ignored faces there
        ]
        got = ff.false_frontal(found, faceless)
        self.assertEqual(got, [
            ("images/neg/wall/brick.jpg", "images/neg/wall/brick.jpg", (1, 2, 30, 31)),
            ("/tmp/run/turned/180/images/neg/wall/brick.jpg", "images/neg/wall/brick.jpg", (5, 6, 40, 41)),
        ])
        # The upright picture and its turn are two pictures for the trainer.
        names = {ff.pgm_name(p, n) for p, n, _ in got}
        self.assertEqual(len(names), 2)

    def test_source_of_a_picture(self):
        for name, want in [("images/neg/wall/brick.jpg", "wall"), ("images/dlib/people.jpg", "dlib"),
                           ("images/neg/x.jpg", "neg")]:
            self.assertEqual(ff.source_of(name), want, name)

    def test_table_bytes(self):
        src = ('// Generated\n#include "sp_models.h"\nextern "C" {\n'
               'alignas(4) const MByte afX[5] = {\n    56,90,\n    6,0,255,\n};\n}\n')
        self.assertEqual(ff.table_bytes(src), ("afX", bytes([56, 90, 6, 0, 255])))
        with self.assertRaises(ValueError):
            ff.table_bytes(src.replace("[5]", "[6]"))
        with self.assertRaises(ValueError):
            ff.table_bytes("// nothing here\n")

    def test_mining_order_takes_every_fourth_first(self):
        pics = ["p%02d" % i for i in range(10)]
        for count, want in [
            (10, ["p00", "p04", "p08", "p01", "p02", "p03", "p05", "p06", "p07", "p09"]),
            (4, ["p00", "p04", "p08", "p01"]),  # every fourth, then the next of the rest
            (2, ["p00", "p04"]),
            (50, ["p00", "p04", "p08", "p01", "p02", "p03", "p05", "p06", "p07", "p09"]),
        ]:
            self.assertEqual(ff.mining_order(pics, count), want, count)
        # The order is the names' sorted order whatever order they come in (a set, a listing).
        self.assertEqual(ff.mining_order(reversed(pics), 4), ["p00", "p04", "p08", "p01"])
        self.assertEqual([len(b) for b in ff.batches_of(list(range(130)))], [60, 60, 10])

    def test_windows_joined_in_batch_order(self):
        import os
        import tempfile
        with tempfile.TemporaryDirectory() as d:
            dirs = [os.path.join(d, "b%04d" % k) for k in range(3)]
            texts = ["w0 a.jpg#0 a.jpg 1 9 29\nw1 a.jpg#0 a.jpg 1 8 29\n", "",
                     "w2 b.jpg#0 b.jpg 1 9 24\nw3 b.jpg#1 b.jpg 4 7 30\n"]
            # Written last to first, as batches that end out of order would be.
            for k in (2, 1, 0):
                os.makedirs(dirs[k])
                with open(os.path.join(dirs[k], "windows.txt"), "w") as f:
                    f.write(texts[k])
            out = os.path.join(d, "neg.txt")
            self.assertEqual(ff.join_windows(dirs, out), (4, 3))
            with open(out) as f:
                self.assertEqual([line.split()[0] for line in f], ["w0", "w1", "w2", "w3"])

    def test_breadth_sources_are_left_out_by_name(self):
        names = ff.breadth_sources()
        self.assertIn("github:datitran/raccoon_dataset", names)
        self.assertIn("github:zxing/zxing", names)
        self.assertNotIn("github:alexeygrigorev/clothing-dataset", names)


if __name__ == "__main__":
    unittest.main()
