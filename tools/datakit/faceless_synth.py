"""Faceless training pictures made from packages' material, for the detectors' hard negatives: what
false faces were found on and the faceless photographs lack (printed text and captions, objects and
clothing, textures, the borders of photo mosaics).

Each kind is named by the package its material comes from, so that it falls into that source's fold
(sources.source_fold) and never into the held-out split:
- text pages, captions and screen-like panels set in the fonts of `fonts-dejavu-core` and of
  `fonts-freefont-ttf` (words from the licence texts of `base-files`);
- collages of the photographed objects of `tuxpaint-stamps-default` (clothing, food, household,
  plants, town, vehicles, sports, space; no people, animals, statues or toys with faces) on plain,
  graded or textured grounds;
- tilings of the texture patterns of `gimp-data` and the paper grounds of `mypaint-data-extras`;
- mosaics of a training package's own faceless photos with white, black or grey borders (made by
  mosaics() after the photos are in the kit, with the package's name as their source).

Deterministic for a given seed and set of installed packages.
"""

import glob
import os
import random
import struct

from PIL import Image, ImageDraw, ImageFilter, ImageFont

FONT_DIRS = {"fonts-dejavu-core": "/usr/share/fonts/truetype/dejavu",
             "fonts-freefont-ttf": "/usr/share/fonts/truetype/freefont"}
LICENCE_TEXTS = ["/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0",
                 "/usr/share/common-licenses/MPL-2.0"]
STAMPS = "/usr/share/tuxpaint/stamps"
STAMP_FOLDERS = ["clothes", "food", "household", "hobbies", "plants", "town", "vehicles", "sports", "space"]
# Stamps with a face or a figure in them.
STAMP_LEFT_OUT = {"rubberduck.png", "statue.png", "totem.png", "spacewalk.png", "inukshuk-photo.png",
                  "inukshuk-outline.png"}
GIMP_PATTERNS = "/usr/share/gimp/2.0/patterns"
MYPAINT_GROUNDS = "/usr/share/mypaint/backgrounds"


def _words():
    words = []
    for p in LICENCE_TEXTS:
        if os.path.exists(p):
            with open(p, encoding="utf-8", errors="replace") as f:
                words += f.read().split()
    return words or ["faceless", "text"]


def _ground(rng, w, h):
    """A plain, graded or speckled ground."""
    kind = rng.randrange(3)
    c0 = tuple(rng.randrange(256) for _ in range(3))
    if kind == 0:
        return Image.new("RGB", (w, h), c0)
    c1 = tuple(rng.randrange(256) for _ in range(3))
    g = Image.linear_gradient("L").resize((w, h)).rotate(rng.choice((0, 90, 180, 270)), expand=False)
    im = Image.composite(Image.new("RGB", (w, h), c1), Image.new("RGB", (w, h), c0), g)
    if kind == 2:
        noise = Image.effect_noise((w, h), rng.uniform(10, 40)).convert("RGB")
        im = Image.blend(im, noise, 0.25)
    return im


def _fonts(pkg):
    return sorted(glob.glob(os.path.join(FONT_DIRS[pkg], "*.ttf")))


def _text_block(draw, rng, words, font, x, y, width, height, fill):
    line_h = int(font.size * rng.uniform(1.1, 1.6))
    k = rng.randrange(len(words))
    while y + line_h <= height:
        line = ""
        while True:
            w = words[k % len(words)]
            k += 1
            nxt = (line + " " + w).strip()
            if draw.textlength(nxt, font=font) > width - x:
                break
            line = nxt
        if line:
            draw.text((x, y), line, font=font, fill=fill)
        y += line_h
        if rng.random() < 0.12:
            y += line_h  # paragraph break
    return y


def text_picture(rng, pkg, words):
    """A page of text, a caption over a ground or a screen-like panel of labelled boxes."""
    fonts = _fonts(pkg)
    w, h = rng.choice(((800, 600), (600, 800), (1000, 500), (640, 640)))
    kind = rng.randrange(3)
    if kind == 0:  # a page: paper, dark ink, headings and paragraphs
        paper = tuple(rng.randrange(215, 256) for _ in range(3))
        im = Image.new("RGB", (w, h), paper)
        d = ImageDraw.Draw(im)
        y = rng.randrange(10, 40)
        while y < h - 20:
            size = rng.choice((11, 13, 15, 18, 22, 28, 36))
            font = ImageFont.truetype(rng.choice(fonts), size)
            ink = tuple(rng.randrange(0, 90) for _ in range(3))
            y = _text_block(d, rng, words, font, rng.randrange(10, 60), y, w - rng.randrange(10, 60),
                            min(h, y + rng.randrange(2, 10) * size * 2), ink) + size
    elif kind == 1:  # captions: large lines on a ground, in a band or with an outline
        im = _ground(rng, w, h)
        d = ImageDraw.Draw(im)
        for _ in range(rng.randrange(1, 4)):
            size = rng.randrange(24, 90)
            font = ImageFont.truetype(rng.choice(fonts), size)
            y = rng.randrange(0, max(1, h - size * 2))
            text = " ".join(words[(rng.randrange(len(words)) + i) % len(words)] for i in range(rng.randrange(1, 6)))
            light = rng.random() < 0.5
            fg, bg = ((255, 255, 255), (0, 0, 0)) if light else ((0, 0, 0), (255, 255, 255))
            if rng.random() < 0.5:
                d.rectangle((0, y - size // 4, w, y + size * 5 // 4), fill=tuple(c // 2 + 64 for c in bg))
                d.text((rng.randrange(0, max(1, w // 4)), y), text, font=font, fill=fg)
            else:
                d.text((rng.randrange(0, max(1, w // 4)), y), text, font=font, fill=fg, stroke_width=max(1, size // 15),
                       stroke_fill=bg)
    else:  # a screen-like panel: boxes, buttons and labels in a grid
        im = Image.new("RGB", (w, h), tuple(rng.randrange(200, 256) for _ in range(3)))
        d = ImageDraw.Draw(im)
        y = 0
        while y < h:
            bh = rng.randrange(24, 120)
            x = 0
            while x < w:
                bw = rng.randrange(40, 300)
                fill = tuple(rng.randrange(256) for _ in range(3))
                d.rectangle((x + 2, y + 2, x + bw - 2, y + bh - 2), fill=fill,
                            outline=tuple(rng.randrange(128) for _ in range(3)))
                size = max(9, min(bh // 2, rng.randrange(10, 30)))
                font = ImageFont.truetype(rng.choice(fonts), size)
                ink = (255, 255, 255) if sum(fill) < 380 else (0, 0, 0)
                d.text((x + 6, y + (bh - size) // 2), words[rng.randrange(len(words))], font=font, fill=ink)
                x += bw
            y += bh
    return im


def _stamp_files():
    out = []
    for folder in STAMP_FOLDERS:
        for p in sorted(glob.glob(os.path.join(STAMPS, folder, "**", "*.png"), recursive=True)):
            if os.path.basename(p) not in STAMP_LEFT_OUT and "thumb" not in p:
                out.append(p)
    return out


def stamp_collage(rng, files, grounds):
    w, h = rng.choice(((800, 600), (600, 800), (900, 600)))
    im = rng.choice(grounds).copy().resize((w, h)) if grounds and rng.random() < 0.4 else _ground(rng, w, h)
    for _ in range(rng.randrange(4, 14)):
        with Image.open(rng.choice(files)) as f:
            st = f.convert("RGBA")
        side = rng.randrange(60, 360)
        s = side / float(max(st.size))
        st = st.resize((max(1, int(st.size[0] * s)), max(1, int(st.size[1] * s))), Image.LANCZOS)
        if rng.random() < 0.5:
            st = st.transpose(Image.FLIP_LEFT_RIGHT)
        st = st.rotate(rng.uniform(-30, 30), expand=True, resample=Image.BICUBIC)
        im.paste(st, (rng.randrange(-st.size[0] // 3, w - st.size[0] * 2 // 3),
                      rng.randrange(-st.size[1] // 3, h - st.size[1] * 2 // 3)), st)
    return im


def read_gimp_pattern(path):
    """A GIMP pattern file (.pat): big-endian header size, version, width, height, bytes per pixel,
    'GPAT', name; then the pixels. None when it is not one."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 24 or data[20:24] != b"GPAT":
        return None
    hs, _, w, h, bpp = struct.unpack(">5I", data[:20])
    if not (0 < w <= 4096 and 0 < h <= 4096 and bpp in (1, 2, 3, 4) and hs + w * h * bpp <= len(data)):
        return None
    mode = {1: "L", 2: "LA", 3: "RGB", 4: "RGBA"}[bpp]
    return Image.frombytes(mode, (w, h), data[hs:hs + w * h * bpp]).convert("RGB")


def tiled(tile, rng, w, h):
    z = rng.choice((1, 1, 2, 3))
    tile = tile.resize((tile.size[0] * z, tile.size[1] * z), Image.BICUBIC)
    im = Image.new("RGB", (w, h))
    for y in range(0, h, tile.size[1]):
        for x in range(0, w, tile.size[0]):
            im.paste(tile, (x, y))
    return im


def pictures(seed=20261211):
    """-> [(source package, file stem, image)] of every kind that needs no kit photo."""
    rng = random.Random(seed)
    words = _words()
    out = []
    for pkg in sorted(FONT_DIRS):
        if not _fonts(pkg):
            continue
        for i in range(45):
            out.append((pkg, "text%02d" % i, text_picture(rng, pkg, words)))
    files = _stamp_files()
    grounds = []
    for p in sorted(glob.glob(os.path.join(GIMP_PATTERNS, "**", "*.pat"), recursive=True)):
        pat = read_gimp_pattern(p)
        if pat is not None:
            grounds.append(tiled(pat, rng, 640, 480))
            out.append(("gimp-data", "pattern_" + os.path.basename(p)[:-4], grounds[-1]))
    for p in sorted(glob.glob(os.path.join(MYPAINT_GROUNDS, "**", "*.png"), recursive=True)):
        with Image.open(p) as f:
            out.append(("mypaint-data-extras", "ground_" + os.path.basename(p)[:-4], tiled(f.convert("RGB"), rng, 768, 576)))
    if files:
        for i in range(60):
            out.append(("tuxpaint-stamps-default", "collage%02d" % i, stamp_collage(rng, files, grounds)))
    return out


def mosaic(rng, photos):
    """Two to six photos side by side in a grid, with borders between them and round them."""
    cols, rows = rng.choice(((2, 1), (1, 2), (2, 2), (3, 2), (3, 1)))
    cell_w, cell_h = rng.choice(((320, 240), (240, 320), (300, 300)))
    border = rng.choice((2, 4, 8, 16, 24))
    colour = rng.choice(((255, 255, 255), (0, 0, 0), (128, 128, 128), (235, 230, 220)))
    w, h = cols * cell_w + (cols + 1) * border, rows * cell_h + (rows + 1) * border
    im = Image.new("RGB", (w, h), colour)
    picks = [photos[rng.randrange(len(photos))] for _ in range(cols * rows)]
    for i, p in enumerate(picks):
        with Image.open(p) as f:
            src = f.convert("RGB")
        s = max(cell_w / float(src.size[0]), cell_h / float(src.size[1]))
        src = src.resize((max(cell_w, int(src.size[0] * s + 0.5)), max(cell_h, int(src.size[1] * s + 0.5))),
                         Image.LANCZOS)
        x0 = (src.size[0] - cell_w) // 2
        y0 = (src.size[1] - cell_h) // 2
        cell = src.crop((x0, y0, x0 + cell_w, y0 + cell_h))
        if rng.random() < 0.3:
            cell = cell.filter(ImageFilter.GaussianBlur(1))
        im.paste(cell, (border + (i % cols) * (cell_w + border), border + (i // cols) * (cell_h + border)))
    return im


def mosaics(by_package, per_package=3, seed=20261212):
    """-> [(package, file stem, image)]: mosaics of each package's own faceless photos (paths), for
    packages with at least four photos."""
    rng = random.Random(seed)
    out = []
    for pkg in sorted(by_package):
        photos = sorted(by_package[pkg])
        if len(photos) < 4:
            continue
        for i in range(per_package):
            out.append((pkg, "mosaic%d" % i, mosaic(rng, photos)))
    return out
