#!/usr/bin/env python3
"""Draws the project's own makeup templates and standard feature shapes.

Outputs (paths relative to the repository root):
  templates/<Effect>/<name>.ini        model file: KeyPoint, GrayList and ColorList lines
  templates/<Effect>/<name>_<k>.png    grey planes of the model (8-bit greyscale PNG)
  templates/<Effect>/<name>_<k>.pgm    the same planes as binary PGM, for tests
  templates/LipTattoo/<name>.ini       colour tattoo: KeyPoint and ColorImage lines, with the picture
                                       as RGB PNG and binary PPM
  templates/Iris/<name>.ini            iris model: one GrayList plane, no key points
  templates/ContactLens/<name>.ini     lens model: one ColorImage line naming a 24-bit picture
  templates/ContactLens/<name>.png     the lens picture (8-bit RGB PNG), and .ppm for tests
  makeup/base/afm_standshapes.cpp      compiled-in standard left eye and lip masks

Usage: tools/templategen/templategen.py [repository root]
Only the Python standard library is used.
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import eye_lip_shapes as els  # noqa: E402
import iris_shapes  # noqa: E402
import shapes  # noqa: E402


def write_png(path, w, h, data, channels=1):
    def chunk(kind, payload):
        return (struct.pack(">I", len(payload)) + kind + payload +
                struct.pack(">I", zlib.crc32(kind + payload) & 0xFFFFFFFF))
    row = w * channels
    raw = b"".join(b"\x00" + bytes(data[y * row:(y + 1) * row]) for y in range(h))
    colour_type = 0 if channels == 1 else 2
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, colour_type, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)


def write_pgm(path, w, h, data):
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (w, h))
        f.write(bytes(data))


def write_model(directory, name, w, h, planes, key_points, colours):
    os.makedirs(directory, exist_ok=True)
    names = []
    for k, plane in enumerate(planes):
        base = "%s_%d" % (name, k)
        write_png(os.path.join(directory, base + ".png"), w, h, plane)
        write_pgm(os.path.join(directory, base + ".pgm"), w, h, plane)
        names.append(base + ".png")
    with open(os.path.join(directory, name + ".ini"), "w", newline="\n") as f:
        if key_points:
            f.write("KeyPoint " + "".join("(%d,%d)" % p for p in key_points) + "\n")
        f.write("GrayList " + " ".join('"%s"' % n for n in names) + "\n")
        if colours:
            f.write("ColorList " + " ".join("#%02X%02X%02X" % c for c in colours) + "\n")


# Blush templates are drawn for the left cheek (the cheek on the image's left). Key points, in order:
# face border, outer eye corner, mouth corner.
BLUSH_W, BLUSH_H = 128, 128
BLUSH_KEYS = [(10, 100), (58, 8), (100, 116)]


def blush_models():
    W, H = BLUSH_W, BLUSH_H
    apple = shapes.blush_plane(W, H, 58, 64, 46, 32, -22, power=2.0)
    sweep = shapes.blush_plane(W, H, 36, 52, 34, 14, -40, power=1.2)
    glow = shapes.blush_plane(W, H, 58, 72, 22, 16, -20, power=2.0)
    rim = shapes.blush_plane(W, H, 44, 80, 38, 12, -15, power=1.4)
    return [
        ("blush_soft", [apple], [(0xE1, 0x80, 0x6D)]),
        ("blush_duo", [apple, sweep], [(0xE8, 0x7A, 0x7A), (0xC0, 0x6A, 0x50)]),
        ("blush_trio", [apple, sweep, glow], [(0xE0, 0x78, 0x80), (0xB8, 0x60, 0x50), (0xF4, 0xA0, 0x90)]),
        ("blush_quad", [apple, sweep, glow, rim],
         [(0xE0, 0x78, 0x80), (0xB8, 0x60, 0x50), (0xF4, 0xA0, 0x90), (0xD0, 0x70, 0x60)]),
    ]


# Eye and lip templates, drawn for the left eye (outer corner on the left). Eye shadow and glitter take
# two key points (outer corner, inner corner); liner and lashes three (outer corner, lid middle, inner
# corner); lip templates six (corner, top, corner, bottom, inner upper, inner lower).
def eye_shadow_models():
    soft, trio = els.eye_shadow_planes()
    return [
        ("shadow_soft", [soft], [(0x8C, 0x64, 0x58)]),
        ("shadow_trio", trio, [(0xB0, 0x88, 0x78), (0x5E, 0x40, 0x44), (0xF0, 0xD8, 0xC0)]),
        ("shadow_mark", [els.mark_plane()], [(0x30, 0x30, 0x30)]),
    ]


def write_eye_lip_templates(root):
    t = os.path.join(root, "templates")
    for name, planes, colours in eye_shadow_models():
        write_model(os.path.join(t, "EyeShadow"), name, els.SHADOW_W, els.SHADOW_H, planes, els.SHADOW_KEYS, colours)
    write_model(os.path.join(t, "EyeShadow"), "glitter_lid", els.GLITTER_W, els.GLITTER_H, [els.glitter_plane()],
                els.GLITTER_KEYS, [])
    write_model(os.path.join(t, "EyeLine"), "liner_upper", els.LINER_UPPER_W, els.LINER_UPPER_H, [els.liner_upper()],
                els.LINER_UPPER_KEYS, [])
    write_model(os.path.join(t, "EyeLine"), "liner_lower", els.LINER_LOWER_W, els.LINER_LOWER_H, [els.liner_lower()],
                els.LINER_LOWER_KEYS, [])
    write_model(os.path.join(t, "EyeLash"), "lash_upper", els.LASH_UPPER_W, els.LASH_UPPER_H, [els.lash_upper()],
                els.LASH_UPPER_KEYS, [])
    write_model(os.path.join(t, "EyeLash"), "lash_lower", els.LASH_LOWER_W, els.LASH_LOWER_H, [els.lash_lower()],
                els.LASH_LOWER_KEYS, [])
    write_model(os.path.join(t, "Lipstick"), "lip_full", els.LIP_W, els.LIP_H, [els.lip_shape()], els.LIP_KEYS, [])
    for name, rgb in (("lip_tattoo_ombre", els.lip_tattoo_ombre()), ("lip_tattoo_rim", els.lip_tattoo_rim())):
        write_colour_model(os.path.join(t, "LipTattoo"), name, els.LIP_W, els.LIP_H, rgb, els.LIP_KEYS)


def write_colour_model(directory, name, w, h, rgb, key_points):
    os.makedirs(directory, exist_ok=True)
    write_png(os.path.join(directory, name + ".png"), w, h, rgb, channels=3)
    with open(os.path.join(directory, name + ".ppm"), "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h))
        f.write(bytes(rgb))
    with open(os.path.join(directory, name + ".ini"), "w", newline="\n") as f:
        f.write("KeyPoint " + "".join("(%d,%d)" % p for p in key_points) + "\n")
        f.write('ColorImage "%s.png"\n' % name)


# Templates the engine must refuse: an eye shadow without key points, and a three-plane blush whose
# colour list holds two colours.
def write_negative_templates(root):
    t = os.path.join(root, "templates")
    soft, _ = els.eye_shadow_planes()
    write_model(os.path.join(t, "EyeShadow"), "shadow_no_keys", els.SHADOW_W, els.SHADOW_H, [soft], [],
                [(0x8C, 0x64, 0x58)])
    trio_planes = dict((name, planes) for name, planes, _ in blush_models())["blush_trio"]
    write_model(os.path.join(t, "Blush"), "blush_bad_count", BLUSH_W, BLUSH_H, trio_planes, BLUSH_KEYS,
                [(0xE0, 0x78, 0x80), (0xB8, 0x60, 0x50)])


def emit_array(name, data, width):
    lines = ["SP_EXPORT extern const MByte %s[%d] = {" % (name, len(data))]
    for y in range(0, len(data), width):
        row = data[y:y + width]
        for k in range(0, len(row), 25):
            lines.append("  " + ",".join(str(v) for v in row[k:k + 25]) + ",")
    lines.append("};")
    return "\n".join(lines)


def write_standard_shapes(path):
    eye = shapes.standard_left_eye()
    lip = shapes.standard_lip()
    text = [
        "// Standard left eye (200 x 86) and lip (120 x 100) masks with their reference points.",
        "// Generated by tools/templategen/templategen.py from analytic lid and lip curves; do not edit.",
        '#include "afm_base.h"',
        "",
        'extern "C" {',
        "",
        emit_array("g_pStandLeftEye", eye, 200),
        "",
        "SP_EXPORT extern const MPOINT g_ppt4StandLeftEye[4] = {{-4, 52}, {102, -2}, {200, 60}, {94, 88}};",
        "",
        emit_array("g_pStandLip", lip, 120),
        "",
        "SP_EXPORT extern const MPOINT g_ppt6_StandLip[6] = {{-2, 36}, {59, 4}, {120, 36}, {59, 96}, {59, 40}, {59, 66}};",
        "",
        '}  // extern "C"',
        "",
    ]
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(text))


def write_iris_models(root):
    """Grey iris templates: a model file with one GrayList plane and no key points (the engine places
    them by the detected iris, not by points)."""
    directory = os.path.join(root, "templates", "Iris")
    os.makedirs(directory, exist_ok=True)
    size = iris_shapes.IRIS_SIZE
    for name, plane in iris_shapes.iris_models():
        base = name + "_0"
        write_png(os.path.join(directory, base + ".png"), size, size, plane)
        write_pgm(os.path.join(directory, base + ".pgm"), size, size, plane)
        with open(os.path.join(directory, name + ".ini"), "w", newline="\n") as f:
            f.write('GrayList "%s.png"\n' % base)


def write_lens_models(root):
    """24-bit contact-lens templates: a model file with one ColorImage line."""
    directory = os.path.join(root, "templates", "ContactLens")
    os.makedirs(directory, exist_ok=True)
    size = iris_shapes.IRIS_SIZE
    for name, bgr in iris_shapes.lens_models():
        rgb = bytes(v for o in range(0, len(bgr), 3) for v in (bgr[o + 2], bgr[o + 1], bgr[o]))
        write_png(os.path.join(directory, name + ".png"), size, size, rgb, channels=3)
        with open(os.path.join(directory, name + ".ppm"), "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (size, size) + rgb)
        with open(os.path.join(directory, name + ".ini"), "w", newline="\n") as f:
            f.write('ColorImage "%s.png"\n' % name)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    blush_dir = os.path.join(root, "templates", "Blush")
    for name, planes, colours in blush_models():
        write_model(blush_dir, name, BLUSH_W, BLUSH_H, planes, BLUSH_KEYS, colours)
    write_standard_shapes(os.path.join(root, "makeup", "base", "afm_standshapes.cpp"))
    write_eye_lip_templates(root)
    write_negative_templates(root)
    write_iris_models(root)
    write_lens_models(root)


if __name__ == "__main__":
    main()
