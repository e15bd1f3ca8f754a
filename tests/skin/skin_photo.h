// A drawn photo for the extraction tests: a face oval with eyes, brows and mouth, hair and a neck.
#pragma once

#include <algorithm>
#include <cmath>

#include "skin_test_util.h"

namespace skintest {

// A drawn photo: background, hair, a skin-coloured face oval with eyes, brows and mouth, a neck.
struct Photo {
  MLong w, h, pitch;
  std::vector<MByte> px;
  std::vector<MByte> truth;  // 1 where the face oval's skin is (eyes, brows and mouth excluded)
  std::vector<MByte> oval;   // 1 inside the face oval
  Photo(MLong w_, MLong h_, const MRECT &f, uint32_t seed = 1) : w(w_), h(h_), pitch((3 * w_ + 3) & ~3) {
    px.assign((size_t)pitch * h, 0);
    truth.assign((size_t)w * h, 0);
    oval.assign((size_t)w * h, 0);
    std::mt19937 rng(seed);
    const double cx = (f.left + f.right) / 2.0, cy = (f.top + f.bottom) / 2.0;
    const double ax = (f.right - f.left) / 2.0, ay = (f.bottom - f.top) / 2.0 * 1.15;
    const double fw = f.right - f.left, fh = f.bottom - f.top;
    for (MLong y = 0; y < h; ++y)
      for (MLong x = 0; x < w; ++x) {
        const double dx = (x - cx) / ax, dy = (y - cy) / ay;
        const bool oval = dx * dx + dy * dy < 1.0;
        const bool hair = !oval && dx * dx + (dy + 0.25) * (dy + 0.25) < 1.15 && y < cy;
        const bool neck = !oval && std::fabs(x - cx) < fw * 0.28 && y > cy && y < f.bottom + fh * 0.8;
        const double ey = cy - 0.12 * fh, my = cy + 0.3 * fh;
        const bool eye = std::fabs(y - ey) < 0.04 * fh && std::fabs(std::fabs(x - cx) - 0.2 * fw) < 0.09 * fw;
        const bool brow = std::fabs(y - (ey - 0.1 * fh)) < 0.025 * fh &&
                          std::fabs(std::fabs(x - cx) - 0.2 * fw) < 0.11 * fw;
        const bool mouth = std::fabs(y - my) < 0.04 * fh && std::fabs(x - cx) < 0.16 * fw;
        MByte c[3] = {150, 160, 120};  // greyish-green background (B, G, R)
        if (hair) c[0] = 30, c[1] = 35, c[2] = 45;
        if (oval || neck) c[0] = 120, c[1] = 150, c[2] = 210;
        if (oval && (eye || brow)) c[0] = 40, c[1] = 40, c[2] = 50;
        if (oval && mouth) c[0] = 90, c[1] = 80, c[2] = 190;
        MByte *p = &px[(size_t)y * pitch + 3 * x];
        for (int j = 0; j < 3; ++j) p[j] = (MByte)std::min(255, c[j] + (int)(rng() % 9));
        truth[(size_t)y * w + x] = oval && !eye && !brow && !mouth;
        this->oval[(size_t)y * w + x] = oval;
      }
  }
  ASVLOFFSCREEN Image() {
    ASVLOFFSCREEN o;
    std::memset(&o, 0, sizeof o);
    o.u32PixelArrayFormat = ASE_IMAGE_BGR24;
    o.i32Width = w;
    o.i32Height = h;
    o.ppu8Plane[0] = px.data();
    o.pi32Pitch[0] = pitch;
    return o;
  }
  // The photo in grey (the luma of its colours in every channel), its background (greyish green,
  // blue and green between 150 and 168) as light as the face's skin.
  Photo GreyWall() const {
    Photo g(*this);
    auto luma = [](const MByte *p) { return (MByte)((p[0] * 29 + p[1] * 150 + p[2] * 77 + 128) >> 8); };
    const MByte skin[3] = {120, 150, 210};
    for (MLong y = 0; y < h; ++y)
      for (MLong x = 0; x < w; ++x) {
        MByte *p = &g.px[(size_t)y * pitch + 3 * x];
        const bool wall = p[0] >= 150 && p[0] <= 158 && p[1] >= 160 && p[1] <= 168;
        // The wall keeps its own noise, around the skin's grey.
        const MByte v = wall ? (MByte)(luma(skin) + (p[0] - 150) - 4) : luma(p);
        p[0] = p[1] = p[2] = v;
      }
    return g;
  }
  // The part [x0, x0 + cw) x [y0, y0 + ch) of the photo, as a photo of its own.
  Photo Cropped(MLong x0, MLong y0, MLong cw, MLong ch) const {
    Photo c(*this);
    c.w = cw;
    c.h = ch;
    c.pitch = (3 * cw + 3) & ~3;
    c.px.assign((size_t)c.pitch * ch, 0);
    c.truth.assign((size_t)cw * ch, 0);
    c.oval.assign((size_t)cw * ch, 0);
    for (MLong y = 0; y < ch; ++y) {
      std::memcpy(&c.px[(size_t)y * c.pitch], &px[(size_t)(y + y0) * pitch + 3 * x0], (size_t)3 * cw);
      for (MLong x = 0; x < cw; ++x) {
        c.truth[(size_t)y * cw + x] = truth[(size_t)(y + y0) * w + x + x0];
        c.oval[(size_t)y * cw + x] = oval[(size_t)(y + y0) * w + x + x0];
      }
    }
    return c;
  }
  // The photo turned 90 degrees counter-clockwise: the face then needs a clockwise quarter turn.
  Photo Turned() const {
    Photo t(*this);
    t.w = h;
    t.h = w;
    t.pitch = (3 * t.w + 3) & ~3;
    t.px.assign((size_t)t.pitch * t.h, 0);
    t.truth.assign((size_t)t.w * t.h, 0);
    t.oval.assign((size_t)t.w * t.h, 0);
    for (MLong y = 0; y < h; ++y)
      for (MLong x = 0; x < w; ++x) {
        const MLong nx = y, ny = w - 1 - x;
        std::memcpy(&t.px[(size_t)ny * t.pitch + 3 * nx], &px[(size_t)y * pitch + 3 * x], 3);
        t.truth[(size_t)ny * t.w + nx] = truth[(size_t)y * w + x];
        t.oval[(size_t)ny * t.w + nx] = oval[(size_t)y * w + x];
      }
    return t;
  }
};

}  // namespace skintest
