"""Self-tests of the faceless training pictures: GIMP patterns read pixel for pixel, refused when
they are not one, and mosaics that keep their photos inside borders of one colour."""
import io
import os
import struct
import sys
import tempfile
import unittest
import zipfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import faceless_synth as fs  # noqa: E402
import sources  # noqa: E402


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


def scene(w, h, seed):
    """A picture with structure at every scale (gradients, blocks, a disc), different for each seed."""
    im = Image.new("RGB", (w, h))
    px = im.load()
    for y in range(h):
        for x in range(w):
            v = (x * (3 + seed) + y * (5 + 2 * seed) + ((x // (7 + seed)) ^ (y // 11)) * 37) % 256
            if (x - w * (0.3 + 0.1 * seed)) ** 2 + (y - h / 2) ** 2 < (h / 4) ** 2:
                v = 255 - v
            px[x, y] = (v, (v * 7) % 256, (x * 255) // w)
    return im


class PackageTrees(unittest.TestCase):
    def test_pictures_taken_and_left_out(self):
        # The same names in a folder and in a zip archive: pictures whose path holds a taken part and
        # no left-out part, in name order; other files and suffixes are never read.
        # A picture kept in two formats is taken once (the kit names its copy by the path without
        # the suffix, so both would land on one file and be listed twice).
        names = ["b/wall001.jpg", "a/wall002.PNG", "a/wall002_nm.png", "posters/girl.jpg", "b/notes.txt",
                 "b/floor.tga", "c/skin.jpg", "b/wall001.tga", "b/floor.png"]
        cases = [  # (take, leave, expected)
            ([""], [], ["a/wall002.PNG", "a/wall002_nm.png", "b/floor.png", "b/wall001.jpg", "c/skin.jpg",
                        "posters/girl.jpg"]),
            (["wall"], ["_nm."], ["a/wall002.PNG", "b/wall001.jpg"]),
            (["a/", "b/"], ["floor"], ["a/wall002.PNG", "a/wall002_nm.png", "b/wall001.jpg"]),
            ([""], ["posters/", "skin", "_nm."], ["a/wall002.PNG", "b/floor.png", "b/wall001.jpg"]),
            (["nothing"], [], []),
        ]
        with tempfile.TemporaryDirectory() as d:
            folder, archive = os.path.join(d, "tree"), os.path.join(d, "pack.pk3")
            with zipfile.ZipFile(archive, "w") as z:
                for n in names:
                    os.makedirs(os.path.dirname(os.path.join(folder, n)), exist_ok=True)
                    with open(os.path.join(folder, n), "wb") as f:
                        f.write(n.encode())
                    z.writestr(n, n.encode())
            for place in (folder, archive):
                for take, leave, want in cases:
                    got = sources.tree_pictures(place, take, leave)
                    self.assertEqual([n for n, _ in got], want, (place, take, leave))
                    self.assertEqual([read() for _, read in got], [n.encode() for n in want])
            self.assertEqual(sources.tree_pictures(os.path.join(d, "missing"), [""], []), [])

    def test_copies_of_a_held_out_picture(self):
        # A held-out picture re-encoded, scaled or both is a copy; other pictures, the picture
        # mirrored and a flat one are not.
        held = scene(240, 160, 0)
        hashes = [sources.picture_hash(held), sources.picture_hash(scene(200, 200, 3))]

        def jpeg(im, q):
            b = io.BytesIO()
            im.save(b, "JPEG", quality=q)
            return Image.open(io.BytesIO(b.getvalue()))

        cases = [  # (picture, a copy)
            (held, True),
            (jpeg(held, 60), True),
            (held.resize((120, 80), Image.LANCZOS), True),
            (jpeg(held.resize((600, 400), Image.BICUBIC), 85), True),
            (scene(240, 160, 1), False),
            (scene(240, 160, 2), False),
            (held.transpose(Image.FLIP_LEFT_RIGHT), False),
            (Image.new("RGB", (240, 160), (90, 90, 90)), False),
        ]
        for i, (im, copy) in enumerate(cases):
            self.assertEqual(sources.near_copy(sources.picture_hash(im), hashes), copy, i)
        self.assertFalse(sources.near_copy(hashes[0], []))


if __name__ == "__main__":
    unittest.main()
