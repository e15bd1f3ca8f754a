"""Pictures of contours: the mean shape with its point numbers, and faces with
their labels drawn over them."""

import numpy as np
from PIL import Image, ImageDraw, ImageFont

import contour95 as c95

GROUP_COLOURS = {
    "outline": (255, 210, 0),
    "brows": (255, 90, 40),
    "eyes": (40, 220, 255),
    "nose": (120, 255, 90),
    "mouth": (255, 60, 200),
}


def _font(size):
    for path in ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                 "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"):
        try:
            return ImageFont.truetype(path, size)
        except OSError:
            pass
    return ImageFont.load_default()


def _colour(i):
    for g, idx in c95.GROUPS.items():
        if i in idx:
            return GROUP_COLOURS[g]
    return (255, 255, 255)


def draw_contour(draw, p95, numbers=False, font=None, radius=2, width=1):
    p = np.asarray(p95, np.float64)
    for a, b, closed in c95.POLYLINES95:
        seq = list(range(a, b + 1)) + ([a] if closed else [])
        draw.line([tuple(p[i]) for i in seq], fill=_colour(a), width=width)
    for i, (x, y) in enumerate(p):
        draw.ellipse([x - radius, y - radius, x + radius, y + radius], fill=_colour(i))
        if numbers:
            draw.text((x + radius + 1, y - radius - 1), str(i), fill=(255, 255, 255), font=font)


def draw_68(draw, p68, radius=1):
    p = np.asarray(p68, np.float64)
    for x, y in p:
        draw.rectangle([x - radius, y - radius, x + radius, y + radius], outline=(255, 255, 255))


def mean_shape_picture(path, size=900):
    """The library's mean shape in a square rectangle, every point numbered."""
    margin = 60
    s = size - 2 * margin
    img = Image.new("RGB", (size, int(size * 1.08)), (24, 24, 28))
    d = ImageDraw.Draw(img)
    d.rectangle([margin, margin, margin + s, margin + s], outline=(90, 90, 90))
    p = np.stack([margin + c95.MEAN95[:, 0] * s, margin + c95.MEAN95[:, 1] * s], axis=1)
    draw_contour(d, p, numbers=True, font=_font(13), radius=3, width=2)
    f = _font(16)
    d.text((margin, 12), "mean shape of the 95-point contour in its face rectangle (grey)", fill=(220, 220, 220), font=f)
    y = margin + s + 0.07 * s
    x = margin
    for g, col in GROUP_COLOURS.items():
        idx = c95.GROUPS[g]
        label = "%s %d-%d" % (g, idx[0], idx[-1])
        d.text((x, y), label, fill=col, font=f)
        x += 150
    img.save(path, optimize=True)


def faces_picture(path, items, tile=300, cols=3, show68=True):
    """items: list of (PIL image, list of face dicts with 'contour95' and
    'dlib68' and 'box', title). Each face is cut out around its box, scaled to
    a tile and drawn with its labels."""
    tiles = []
    for img, face, title in items:
        l, t, r, b = face["box"]
        w = r - l + 1
        m = int(0.35 * w)
        crop = (l - m, t - m, r + m + 1, b + m + 1)
        sc = tile / float(crop[2] - crop[0])
        im = img.convert("RGB").crop(crop).resize((tile, tile), Image.LANCZOS)
        d = ImageDraw.Draw(im)
        off = np.array([crop[0], crop[1]], np.float64)

        def tr(p):
            return (np.asarray(p, np.float64) - off) * sc
        bl, bt = tr([l, t])
        br, bb = tr([r + 1, b + 1])
        d.rectangle([bl, bt, br, bb], outline=(160, 160, 160))
        if show68 and face.get("dlib68"):
            draw_68(d, tr(face["dlib68"]))
        draw_contour(d, tr(face["contour95"]), radius=2)
        d.text((4, 2), title, fill=(255, 255, 255), font=_font(12))
        tiles.append(im)
    rows = (len(tiles) + cols - 1) // cols
    out = Image.new("RGB", (cols * tile, rows * tile), (0, 0, 0))
    for i, t in enumerate(tiles):
        out.paste(t, ((i % cols) * tile, (i // cols) * tile))
    out.save(path, optimize=True)
