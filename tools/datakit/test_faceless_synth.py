"""Self-tests of the faceless training pictures: GIMP patterns read pixel for pixel, refused when
they are not one, and mosaics that keep their photos inside borders of one colour."""
import os
import struct
import sys
import tempfile
import unittest

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import faceless_synth as fs  # noqa: E402


def pattern_bytes(w, h, bpp, pixels, magic=b"GPAT", name=b"test\0"):
    header = struct.pack(">5I", 24 + len(name), 1, w, h, bpp) + magic + name
    return header + bytes(pixels)


class GimpPatterns(unittest.TestCase):
    def test_read(self):
        rgb = [10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120]
        grey = [0, 100, 200, 255]
        cases = [  # (bytes, expected RGB pixels or None)
            (pattern_bytes(2, 2, 3, rgb), [(10, 20, 30), (40, 50, 60), (70, 80, 90), (100, 110, 120)]),
            (pattern_bytes(2, 2, 1, grey), [(0, 0, 0), (100, 100, 100), (200, 200, 200), (255, 255, 255)]),
            (pattern_bytes(2, 2, 3, rgb, magic=b"GBRH"), None),       # not a pattern
            (pattern_bytes(2, 2, 3, rgb[:-1]), None),                  # pixels cut short
            (pattern_bytes(2, 2, 5, rgb + rgb), None),                 # no such pixel size
            (pattern_bytes(0, 2, 3, rgb), None),                       # empty
            (b"GPAT", None),
        ]
        with tempfile.TemporaryDirectory() as d:
            for i, (data, want) in enumerate(cases):
                p = os.path.join(d, "%d.pat" % i)
                with open(p, "wb") as f:
                    f.write(data)
                im = fs.read_gimp_pattern(p)
                if want is None:
                    self.assertIsNone(im, i)
                else:
                    self.assertEqual(im.size, (2, 2), i)
                    self.assertEqual(list(im.getdata()), want, i)


class Mosaics(unittest.TestCase):
    def test_photos_inside_borders(self):
        colours = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)]
        with tempfile.TemporaryDirectory() as d:
            photos = []
            for i, c in enumerate(colours):
                p = os.path.join(d, "%d.png" % i)
                Image.new("RGB", (50 + 10 * i, 40), c).save(p)
                photos.append(p)
            made = fs.mosaics({"pkg": photos, "few": photos[:3]}, per_package=4)
        # Packages of fewer than four photos make none; each mosaic is named by its package.
        self.assertEqual([(p, n) for p, n, _ in made], [("pkg", "mosaic%d" % i) for i in range(4)])
        for _, _, im in made:
            w, h = im.size
            border = im.getpixel((0, 0))
            self.assertIn(border, [(255, 255, 255), (0, 0, 0), (128, 128, 128), (235, 230, 220)])
            # The frame round the mosaic is the border's colour all the way round.
            for x in range(w):
                self.assertEqual(im.getpixel((x, 0)), border)
                self.assertEqual(im.getpixel((x, h - 1)), border)
            for y in range(h):
                self.assertEqual(im.getpixel((0, y)), border)
                self.assertEqual(im.getpixel((w - 1, y)), border)
            # Every photo colour seen inside is one of the photos'.
            inner = set(im.crop((30, 30, w - 30, h - 30)).getdata())
            self.assertTrue(inner & set(colours))
            self.assertTrue(inner <= set(colours) | {border}, inner - set(colours))


if __name__ == "__main__":
    unittest.main()
