"""Iris and contact-lens templates of the template generator.

An iris template is one grey plane laid over the box of a detected iris (the iris disc with a small
margin): dark values carry the chosen colour, white leaves the eye as it is (the pupil and the
outside). A lens template is a 24-bit colour picture of the same framing. Everything is drawn from
a few analytic rings and a fixed-seed pattern of radial fibres; nothing is traced or copied.
"""
import math
import random

# Radius of the iris disc in a template, as a share of the template's side: the engine's box holds the
# disc of radius r with a margin of about r / 10 on each side.
IRIS_SHARE = 0.455


def smoothstep(e0, e1, x):
    t = 0.0 if x <= e0 else 1.0 if x >= e1 else (x - e0) / (e1 - e0)
    return t * t * (3 - 2 * t)


class Fibres:
    """Radial fibre pattern of an iris: a sum of angular waves whose phase drifts with the radius."""

    def __init__(self, seed, count=9):
        rng = random.Random(seed)
        self.waves = [(rng.randint(7, 41), rng.uniform(0, 2 * math.pi), rng.uniform(-2.5, 2.5), rng.uniform(0.4, 1.0))
                      for _ in range(count)]
        self.norm = sum(a for _, _, _, a in self.waves)

    def __call__(self, a, rho):
        v = sum(amp * math.sin(k * a + ph + drift * rho) for k, ph, drift, amp in self.waves)
        return v / self.norm  # -1 .. 1


def iris_plane(size, seed, pupil=0.34, crypts=0.5):
    """Grey iris template: white pupil and outside, fibrous iris ring that carries the colour, a
    lighter collarette around the pupil and a limbal rim that keeps the eye's own dark edge."""
    c = (size - 1) / 2.0
    R = IRIS_SHARE * size
    fib = Fibres(seed)
    out = bytearray(size * size)
    for y in range(size):
        for x in range(size):
            dx, dy = x - c, y - c
            d = math.hypot(dx, dy) / R
            a = math.atan2(dy, dx)
            if d >= 1.0 or d <= pupil - 0.03:
                v = 255.0
            else:
                rho = (d - pupil) / (1 - pupil)
                f = fib(a, 6.0 * rho)
                v = 78 + 44 * f * (0.6 + crypts * rho)
                v += 40 * math.exp(-((rho - 0.22) / 0.08) ** 2)  # collarette
                v = v * (1 - smoothstep(0.80, 1.0, d)) + 215 * smoothstep(0.80, 1.0, d)  # limbal rim
                v = v * smoothstep(pupil - 0.03, pupil + 0.03, d) + 255 * (1 - smoothstep(pupil - 0.03, pupil + 0.03, d))
            out[y * size + x] = max(0, min(255, int(round(v))))
    return out


def lens_bgr(size, seed, ring, body, inner, pupil_share=0.33):
    """Colour lens template (B, G, R bytes): dark limbal ring, a fibrous coloured body, a warmer inner
    ring around the pupil and a dark pupil. Outside the lens disc the ring's colour continues, so the
    soft edge of the iris mask never pulls in a bright halo."""
    c = (size - 1) / 2.0
    R = IRIS_SHARE * size
    fib = Fibres(seed, 11)
    out = bytearray(size * size * 3)

    def mix(p, q, t):
        return [p[i] * (1 - t) + q[i] * t for i in range(3)]

    for y in range(size):
        for x in range(size):
            dx, dy = x - c, y - c
            d = math.hypot(dx, dy) / R
            a = math.atan2(dy, dx)
            rho = max(0.0, (d - pupil_share) / (1 - pupil_share))
            f = fib(a, 7.0 * rho)
            col = [v * (1.0 + 0.22 * f) for v in body]
            col = mix(col, inner, math.exp(-(rho / 0.22) ** 2))
            col = mix(col, ring, smoothstep(0.78, 0.97, d))
            col = mix([22, 22, 26], col, smoothstep(pupil_share - 0.04, pupil_share + 0.04, d))
            rgb = [max(0, min(255, int(round(v)))) for v in col]
            o = 3 * (y * size + x)
            out[o], out[o + 1], out[o + 2] = rgb[2], rgb[1], rgb[0]
    return out


def flat_lens_bgr(size, rgb):
    """Flat-colour lens template: one colour everywhere; the engine shades its luma toward the pupil."""
    b = bytes([rgb[2], rgb[1], rgb[0]])
    return bytearray(b * (size * size))


IRIS_SIZE = 128


def iris_models():
    """(name, grey plane) of the iris templates."""
    return [("iris_fibre", iris_plane(IRIS_SIZE, 28)),
            ("iris_starburst", iris_plane(IRIS_SIZE, 2801, pupil=0.30, crypts=0.9))]


def lens_models():
    """(name, BGR pixels) of the lens templates; "actual" in a name marks a picture of a real-looking
    lens, which the engine lays over the iris as it is."""
    return [("lens_actual_blue", lens_bgr(IRIS_SIZE, 5, ring=(38, 52, 78), body=(78, 132, 196), inner=(150, 160, 120))),
            ("lens_actual_hazel", lens_bgr(IRIS_SIZE, 11, ring=(52, 40, 26), body=(128, 110, 58), inner=(170, 120, 60))),
            ("lens_green", flat_lens_bgr(IRIS_SIZE, (96, 170, 110)))]
