// The eye-centre engine: its sampling of regions against a reference written from its rules, its
// checks, the dark-band fallback, and both eyes of the sample faces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cascade_tables.h"
#include "fb_eye.h"
#include "fb_feature.h"
#include "mpbase.h"
#include "photo_decode.h"

namespace {

struct Grey {
  MLong w, h;
  std::vector<MByte> px;
  ASVLOFFSCREEN img{};
  Grey(MLong w_, MLong h_, MByte fill = 0) : w(w_), h(h_), px(size_t(w_) * h_, fill) { bind(); }
  void bind() {
    img.u32PixelArrayFormat = 0x701;
    img.i32Width = w, img.i32Height = h;
    img.ppu8Plane[0] = px.data();
    img.pi32Pitch[0] = w;
  }
  MByte &at(MLong x, MLong y) { return px[size_t(y) * w + x]; }
};

struct Engine {
  std::vector<MByte> mem;
  MHandle pool;
  EyeCenterEngine *e = nullptr;
  std::vector<uint32_t> table;  // a table of its own, 4-byte aligned
  explicit Engine(size_t bytes = 4 << 20) : mem(bytes), pool(MMemMgrCreate(mem.data(), MLong(bytes))) {
    EXPECT_EQ(ZV_JOLLYBASE_InitialEngine(pool, &e), MOK);
  }
  explicit Engine(const std::vector<uint8_t> &t) : mem(4 << 20), pool(MMemMgrCreate(mem.data(), MLong(mem.size()))) {
    table.resize(t.size() / 4 + 1);
    std::memcpy(table.data(), t.data(), t.size());
    EXPECT_EQ(zv_jollybase_initial_engine_with(pool, reinterpret_cast<const MByte *>(table.data()), MLong(t.size()), &e),
              MOK);
  }
  ~Engine() {
    if (e) ZV_JOLLYBASE_UnInitialEngine(e);
    MMemMgrDestroy(pool);
  }
};

// The sampling restated: destination pixel (i, j) at the turned source point in 16.16, bilinear
// with the right and lower neighbours only inside the region, rows written backwards when mirrored.
std::vector<MByte> Sampled(const Grey &g, MLong x0, MLong y0, MLong w, MLong h, MLong dw, MLong dh, MLong mirror,
                           MLong o) {
  const MLong sx = MLong((int64_t(o == 1 || o == 4 ? w : h) << 16) / dw);
  const MLong sy = MLong((int64_t(o == 1 || o == 4 ? h : w) << 16) / dh);
  std::vector<MByte> out(size_t(dw) * dh);
  for (MLong j = 0; j < dh; j++)
    for (MLong i = 0; i < dw; i++) {
      int64_t X, Y;
      if (o == 1) X = (int64_t(x0) << 16) + i * int64_t(sx), Y = (int64_t(y0) << 16) + j * int64_t(sy);
      else if (o == 2) X = (int64_t(x0) << 16) + j * int64_t(sy), Y = (int64_t(y0 + h) << 16) - i * int64_t(sx);
      else if (o == 3) X = (int64_t(x0 + w) << 16) - j * int64_t(sy), Y = (int64_t(y0) << 16) + i * int64_t(sx);
      else X = (int64_t(x0 + w) << 16) - i * int64_t(sx), Y = (int64_t(y0 + h) << 16) - j * int64_t(sy);
      const MLong c = MLong(X >> 16), r = MLong(Y >> 16), fx = MLong(X & 0xFFFF), fy = MLong(Y & 0xFFFF);
      const MLong c1 = c + 1 < x0 + w ? c + 1 : c, r1 = r + 1 < y0 + h ? r + 1 : r;
      auto p = [&](MLong x, MLong y) { return int64_t(g.px[size_t(y) * g.w + x]); };
      const int64_t top = (p(c, r) * 65536 + fx * (p(c1, r) - p(c, r))) >> 16;
      const int64_t bot = (p(c, r1) * 65536 + fx * (p(c1, r1) - p(c, r1))) >> 16;
      out[size_t(j) * dw + (mirror ? dw - 1 - i : i)] = MByte((top * 65536 + fy * (bot - top)) >> 16);
    }
  return out;
}

TEST(EyeCentreSampling, MatchesItsRulesForEveryTurnAndMirror) {
  Grey g(160, 140);
  std::mt19937 rng(5);
  for (auto &v : g.px) v = MByte(rng());
  // Regions (x0, y0, w, h) into destinations (dw, dh): enlarged; shrunk by about 1.4 (the row
  // blend's windows hold every block), by 7.5 (the widest windows) and by 15 (no window holds a
  // block); a destination of one column; one wider than the row blend takes. Every region ends
  // inside the image (the rules restated here read no clamped samples).
  struct Case {
    MLong x0, y0, w, h, dw, dh;
  };
  const Case cases[] = {{20, 15, 97, 83, 68, 45}, {30, 20, 40, 30, 68, 68}, {5, 5, 150, 130, 20, 17},
                        {1, 1, 158, 138, 10, 9},  {7, 9, 33, 21, 1, 5},     {1, 2, 150, 120, 300, 7}};
  for (const Case &c : cases)
    for (MLong o = 1; o <= 4; o++)
      for (MLong mirror = 0; mirror <= 1; mirror++) {
        SCOPED_TRACE(::testing::Message() << "orientation " << o << " mirror " << mirror << " region " << c.x0 << ","
                                          << c.y0 << " " << c.w << "x" << c.h << " into " << c.dw << "x" << c.dh);
        AfImage *dst = JOLLYBASE_ecl_afCreateImage(c.dw, c.dh, AF_DEPTH_8U, 1, nullptr);
        ASSERT_NE(dst, nullptr);
        ASSERT_EQ(ecl_afResizeColorTran(&g.img, dst, c.x0, c.y0, c.w, c.h, mirror, o), MOK);
        const std::vector<MByte> ref = Sampled(g, c.x0, c.y0, c.w, c.h, c.dw, c.dh, mirror, o);
        size_t bad = 0;
        for (MLong y = 0; y < c.dh; y++)
          for (MLong x = 0; x < c.dw; x++)
            bad += dst->imageData[size_t(y) * dst->widthStep + x] != ref[size_t(y) * c.dw + x];
        EXPECT_EQ(bad, 0u);
        afReleaseImage(&dst, nullptr);
      }
  // Other formats are not read: the destination keeps what it held.
  AfImage *dst = JOLLYBASE_ecl_afCreateImage(10, 10, AF_DEPTH_8U, 1, nullptr);
  ASSERT_NE(dst, nullptr);
  std::memset(dst->imageData, 7, size_t(dst->widthStep) * 10);
  ASVLOFFSCREEN packed = g.img;
  packed.u32PixelArrayFormat = 0x501;
  EXPECT_EQ(ecl_afResizeColorTran(&packed, dst, 0, 0, 20, 20, 0, 1), MERR_UNSUPPORTED);
  EXPECT_EQ(dst->imageData[0], 7);
  afReleaseImage(&dst, nullptr);
}

TEST(EyeCentreEngine, ChecksRefuseBadArgumentsBeforeWritingAnything) {
  Engine en;
  ASSERT_NE(en.e, nullptr);
  Grey g(200, 200, 128);
  EyeCenterResult res{};
  struct Case {
    const char *what;
    MRECT rect;
    MLong orientation, count;
    MDWord format;
    MRESULT want;
  };
  const Case cases[] = {
      {"accepted", {10, 10, 150, 150}, 1, 1, 0x701, MOK},
      {"16 faces", {10, 10, 150, 150}, 1, 16, 0x701, MERR_INVALID_PARAM},
      {"no face", {10, 10, 150, 150}, 1, 0, 0x701, MERR_INVALID_PARAM},
      {"orientation 0", {10, 10, 150, 150}, 0, 1, 0x701, MERR_INVALID_PARAM},
      {"orientation 13", {10, 10, 150, 150}, 13, 1, 0x701, MERR_INVALID_PARAM},
      {"left equal to right", {50, 10, 50, 150}, 1, 1, 0x701, MERR_INVALID_PARAM},
      {"right at the width", {10, 10, 200, 150}, 1, 1, 0x701, MERR_INVALID_PARAM},
      {"bottom below the image", {10, 10, 150, 200}, 1, 1, 0x701, MERR_INVALID_PARAM},
      {"a format the engine does not take", {10, 10, 150, 150}, 1, 1, 0x305, MERR_INVALID_PARAM},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MRECT rects[16];
    MLong orients[16];
    for (int i = 0; i < 16; i++) rects[i] = c.rect, orients[i] = c.orientation;
    ASVLOFFSCREEN img = g.img;
    img.u32PixelArrayFormat = c.format;
    const EyeCenterFaces faces = {rects, orients, c.count};
    res = {};
    EXPECT_EQ(ZV_JOLLYBASE_EyeCenterLocation(en.e, &img, &faces, &res), c.want);
    EXPECT_EQ(res.records == nullptr, c.want != MOK);
  }
  const MRECT r = {10, 10, 150, 150};
  const MLong o = 1;
  const EyeCenterFaces faces = {&r, &o, 1};
  ASVLOFFSCREEN noPitch = g.img;
  noPitch.pi32Pitch[0] = 0;
  EXPECT_EQ(ZV_JOLLYBASE_EyeCenterLocation(en.e, &noPitch, &faces, &res), MERR_INVALID_PARAM);
  EXPECT_EQ(ZV_JOLLYBASE_EyeCenterLocation(nullptr, &g.img, &faces, &res), MERR_INVALID_PARAM);
  EXPECT_EQ(ZV_JOLLYBASE_EyeCenterLocation(en.e, &g.img, &faces, nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(ZV_JOLLYBASE_UnInitialEngine(nullptr), MERR_INVALID_PARAM);
  EyeCenterEngine *out = reinterpret_cast<EyeCenterEngine *>(&res);
  EXPECT_EQ(ZV_JOLLYBASE_InitialEngine(nullptr, nullptr), MERR_INVALID_PARAM);
  std::vector<MByte> small(64 << 10);
  MHandle tiny = MMemMgrCreate(small.data(), MLong(small.size()));
  EXPECT_EQ(ZV_JOLLYBASE_InitialEngine(tiny, &out), MERR_NO_MEMORY);
  EXPECT_EQ(out, nullptr);
  MMemMgrDestroy(tiny);
}

// Without an eye the cascade can find (here a table that rejects every window), both eyes come
// from the dark-band clustering: 1 x 1 rectangles at the two dark spots of the band (a turned
// face's band is not sampled and stays flat: both centres go to the band's corner).
TEST(EyeCentreEngine, BandClusteringPlacesBothEyesWhenTheCascadeFindsNone) {
  std::mt19937 rng(2);
  cascade::EyeModel none = cascade::RandomEye(rng, 1, 3);
  for (auto &f : none.stages[0].features) f.lut.fill(0);
  none.stages[0].threshold = 1;
  Engine en(cascade::WriteEye(none));
  ASSERT_NE(en.e, nullptr);
  Grey g(240, 240, 170);
  const MRECT r = {20, 20, 220, 220};  // W = H = 200: band from (40, 52), 160 x 72
  const MLong spots[2][2] = {{85, 80}, {175, 84}};
  for (MLong y = 0; y < 240; y++)
    for (MLong x = 0; x < 240; x++)
      for (const auto &s : spots)
        if (std::abs(x - s[0]) <= 9 && std::abs(y - s[1]) <= 2) g.at(x, y) = 40;
  for (MLong o : {1L, 5L}) {
    SCOPED_TRACE(o);
    const EyeCenterFaces faces = {&r, &o, 1};
    EyeCenterResult res{};
    ASSERT_EQ(ZV_JOLLYBASE_EyeCenterLocation(en.e, &g.img, &faces, &res), MOK);
    const EyeCenterRecord &rec = res.records[0];
    EXPECT_EQ(rec.count, 2);
    EXPECT_EQ(res.flags[0], 1);
    EXPECT_EQ(res.pairs, 1);
    for (int k = 0; k < 2; k++) {
      EXPECT_EQ(rec.eye[k][2], 1);
      EXPECT_EQ(rec.eye[k][3], 1);
      if (o == 1) {
        EXPECT_NEAR(rec.eye[k][0], spots[k][0], 6) << k;
        EXPECT_NEAR(rec.eye[k][1], spots[k][1], 6) << k;
      } else {  // turned: nothing is sampled, the band stays flat
        EXPECT_EQ(rec.eye[k][0], 20 + 200 / 10);
        EXPECT_EQ(rec.eye[k][1], 20 + 4 * 200 / 25);
      }
    }
  }
}

// The sample photos' luma with their labelled boxes: the cascade finds both eyes (rectangles
// from its detections, not the fallback's points), each within 0.15 of the inter-ocular
// distance of the labelled eye's centre.
TEST(EyeCentreEngine, FindsBothEyesOfTheSampleFaces) {
  struct Named {
    const char *stem, *ext;
  };
  Engine en;
  for (const Named n : {Named{"grace_hopper", ".jpg"}, Named{"mona_lisa", ".jpg"}, Named{"astronaut", ".png"}}) {
    SCOPED_TRACE(n.stem);
    const std::string dir = std::string(SP_SOURCE_DIR) + "/samples/";
    photo::Rgba rgba;
    std::string err;
    ASSERT_TRUE(photo::DecodeFile(dir + n.stem + n.ext, &rgba, &err)) << err;
    Grey g(rgba.width, rgba.height);
    for (size_t i = 0; i < g.px.size(); i++)
      g.px[i] = MByte((218 * rgba.px[4 * i] + 732 * rgba.px[4 * i + 1] + 74 * rgba.px[4 * i + 2] + 512) >> 10);
    FILE *f = std::fopen((dir + n.stem + ".json").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string j;
    for (int c; (c = std::fgetc(f)) != EOF;) j += char(c);
    std::fclose(f);
    MRECT box{};
    std::sscanf(j.c_str() + j.find('[', j.find("\"box\"")) + 1, "%d , %d , %d , %d", &box.left, &box.top, &box.right,
                &box.bottom);
    std::vector<double> c;
    for (size_t k = j.find('[', j.find("\"contour95\"")) + 1; c.size() < 190;) {
      k = j.find_first_of("-0123456789", k);
      char *end = nullptr;
      c.push_back(std::strtod(j.c_str() + k, &end));
      k = size_t(end - j.c_str());
    }
    double eye[2][2] = {};
    for (int e = 0; e < 2; e++)
      for (int i = 0; i < 12; i++) eye[e][0] += c[2 * (39 + 12 * e + i)] / 12, eye[e][1] += c[2 * (39 + 12 * e + i) + 1] / 12;
    const double iod = std::hypot(eye[1][0] - eye[0][0], eye[1][1] - eye[0][1]);
    const MLong o = 1;
    const EyeCenterFaces faces = {&box, &o, 1};
    EyeCenterResult res{};
    ASSERT_EQ(ZV_JOLLYBASE_EyeCenterLocation(en.e, &g.img, &faces, &res), MOK);
    const EyeCenterRecord &rec = res.records[0];
    ASSERT_EQ(rec.count, 2);
    for (int k = 0; k < 2; k++) {
      EXPECT_GT(rec.eye[k][2], 1) << "eye " << k << " came from the fallback";
      const double cx = rec.eye[k][0] + (rec.eye[k][2] >> 1), cy = rec.eye[k][1] + (rec.eye[k][3] >> 1);
      EXPECT_LT(std::hypot(cx - eye[k][0], cy - eye[k][1]), 0.15 * iod) << "eye " << k << " at " << cx << "," << cy
                                                                       << " label " << eye[k][0] << "," << eye[k][1];
    }
  }
}

}  // namespace
