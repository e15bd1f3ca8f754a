// A face context over its own 32 MiB pool with a small two-face photograph, and the reference
// conversions the expected images are built with.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aff_pipeline.h"
#include "mpbase.h"
#include "sp_pixconv.h"

struct Photo {
  MLong w, h, pitch;
  std::vector<MByte> px;
  ASVLOFFSCREEN img{};

  Photo(MLong width, MLong height, int seed = 0) : w(width), h(height), pitch(4 * width + 8) {
    px.assign(static_cast<size_t>(pitch) * h, 0x11);
    for (MLong y = 0; y < h; ++y)
      for (MLong x = 0; x < w; ++x) {
        MByte *p = &px[y * pitch + 4 * x];
        p[0] = static_cast<MByte>(60 + (x * 3 + seed) % 120);
        p[1] = static_cast<MByte>(70 + (y * 2 + seed) % 110);
        p[2] = static_cast<MByte>(90 + (x + y) % 80);
        p[3] = 255;
      }
    Describe();
  }
  Photo(const Photo &o) : w(o.w), h(o.h), pitch(o.pitch), px(o.px) { Describe(); }
  void Describe() {
    img = ASVLOFFSCREEN{};
    img.u32PixelArrayFormat = ASVL_PAF_RGBA8888;
    img.i32Width = w;
    img.i32Height = h;
    img.ppu8Plane[0] = px.data();
    img.pi32Pitch[0] = pitch;
  }
  std::vector<MByte> Yuyv() const {
    std::vector<MByte> y(static_cast<size_t>(w & ~1) * h * 2);
    RGBA8888_to_YUYV(px.data(), y.data(), w, h, pitch);
    return y;
  }
  // This photograph's pixels replaced by a YUYV image converted back (what process writes).
  Photo With(const std::vector<MByte> &yuyv) const {
    Photo out(*this);
    YUYV_to_RGBA8888(yuyv.data(), out.px.data(), w & ~1, h, 2 * (w & ~1), pitch);
    return out;
  }
};

class PipelineTest : public ::testing::Test {
 protected:
  static constexpr MLong kW = 64, kH = 48;
  std::vector<MByte> poolMem = std::vector<MByte>(AFF_POOL_SIZE);
  MHandle pool = nullptr;
  FaceContext *ctx = nullptr;
  Photo photo{kW, kH};
  MRECT rects[2] = {{4, 4, 20, 20}, {36, 20, 56, 40}};

  void SetUp() override {
    pool = MMemMgrCreate(poolMem.data(), AFF_POOL_SIZE);
    ASSERT_NE(pool, nullptr);
    ASSERT_EQ(aff_init(pool, &ctx), 0);
    Load(photo, 2);
  }
  void TearDown() override { aff_done(&ctx); }

  void Load(Photo &p, MLong faces) {
    ASSERT_EQ(aff_load_image(ctx, &p.img), 0);
    MLong n = faces;
    MLong orients[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(aff_detect_face(ctx, &n, orients, rects, 0), 0);
    for (MLong i = 0; i < faces; ++i) SetOutline(i, rects[i]);
  }
  // An outline whose bounding box is the rectangle: its two corners, every other point in the middle.
  void SetOutline(MLong face, const MRECT &r) {
    std::vector<MLong> pts(2 * SP_OUTLINE_POINTS);
    for (int i = 0; i < SP_OUTLINE_POINTS; ++i) {
      pts[2 * i] = (r.left + r.right) / 2;
      pts[2 * i + 1] = (r.top + r.bottom) / 2;
    }
    pts[0] = r.left, pts[1] = r.top, pts[2] = r.right, pts[3] = r.bottom;
    ASSERT_EQ(aff_set_outline(ctx, face, SP_OUTLINE_POINTS, pts.data()), 0);
  }
};

// A parameter text with the effects the tests use, each switched on only when its intensity is given.
inline std::string Look(int tzone, int soften = -1, int blush = -1, int colorNum = 1) {
  std::string t;
  auto sec = [&](const char *name, int v) {
    t += std::string("[") + name + "]\r\nEnable=" + (v >= 0 ? "1" : "0") + "\r\nnIntensity=" +
         std::to_string(v >= 0 ? v : 50) + "\r\n";
  };
  sec("TZone", tzone);
  sec("SkinSoften", soften);
  sec("Blush", blush);
  t += "ColorNum=" + std::to_string(colorNum) + "\r\nColor_0=#e08070\r\nColor_1=#c06050\r\n";
  return t;
}

// The pixels of two photographs of one shape are equal (the bytes past each row's pixels are the
// host's own padding, which the pipeline may use as room).
inline bool SameBytes(const Photo &a, const Photo &b) {
  if (a.w != b.w || a.h != b.h || a.pitch != b.pitch) return false;
  for (MLong y = 0; y < a.h; ++y)
    if (std::memcmp(&a.px[y * a.pitch], &b.px[y * b.pitch], 4 * a.w) != 0) return false;
  return true;
}
