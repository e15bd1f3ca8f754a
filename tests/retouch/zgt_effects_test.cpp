// Skin softening and skin complexion on a synthetic face: what they change, what they keep, their
// parameters, and every layout against the YUYV result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "afm_makeup.h"
#include "gt31_test_util.h"
#include "makeup/afm_face_util.h"
#include "zgt_engine.h"

using namespace gt31test;

namespace {

// The synthetic face with seeded noise on its skin, its contour, and an engine holding its masks.
struct Scene {
  explicit Scene(MLong noise = 10, MLong grain = 2) {
    // Skin grain: one noise value per grain x grain block.
    std::mt19937 rng(77);
    std::vector<MLong> n((face.w / grain + 1) * (face.h / grain + 1));
    for (MLong &v : n) v = (MLong)(rng() % (2 * noise + 1)) - noise;
    for (MLong y = 0; y < face.h; ++y)
      for (MLong x = 0; x < face.w; ++x) {
        MByte &Y = face.yuyv[2 * (y * face.w + x)];
        if (Y > 120) Y = (MByte)std::clamp<MLong>(Y + n[(y / grain) * (face.w / grain + 1) + x / grain], 0, 255);
      }
    for (int i = 0; i < 95; ++i) pts.push_back(face.P(i));
    list = FacePointList{pts.data(), 95};
    img = PublicImage(face.yuyv.data(), face.w, face.h);
    EXPECT_EQ(0, ZGT_Init(pool.handle, &engine));
    EXPECT_EQ(0, AFM_InitialEngine(makeupPool.handle, &mk));
    ZGTFaceList fl{&rect, nullptr, &list, 1};
    EXPECT_EQ(0, ZGT_ResetFacesInImage(engine, &img, &fl));
    EXPECT_EQ(0, ZGT_SkinMaskDetect(engine, mk, &img, nullptr, nullptr));
  }
  ~Scene() { ZGT_UnInit(engine); }
  ZGTContext *ctx() const { return static_cast<ZGTContext *>(engine); }
  MLong MaskAt(MLong x, MLong y) const {
    const GT31Mask &m = ctx()->skinMask;
    return m.pData[(y / 2) * m.lPitch + x / 2];
  }
  MLong Y(const std::vector<MByte> &px, MLong x, MLong y) const { return px[2 * (y * face.w + x)]; }
  // Mean squared difference of the luma from its 5 x 5 mean over strong skin (the high frequencies).
  double Texture(const std::vector<MByte> &px) const {
    double e = 0;
    long n = 0;
    for (MLong y = 2; y < face.h - 2; ++y)
      for (MLong x = 2; x < face.w - 2; ++x) {
        if (MaskAt(x, y) < 230) continue;
        MLong s = 0;
        for (MLong j = -2; j <= 2; ++j)
          for (MLong i = -2; i <= 2; ++i) s += Y(px, x + i, y + j);
        const double d = Y(px, x, y) - s / 25.0;
        e += d * d;
        ++n;
      }
    return n > 0 ? e / n : 0;
  }
  // The full-resolution box holding every non-zero mask pixel.
  MRECT MaskBox() const {
    MRECT r;
    GT31MaskValidRect(&r, &ctx()->skinMask, 0);
    return MRECT{2 * r.left, 2 * r.top, 2 * r.right, 2 * r.bottom};
  }
  afmtest::Face face = afmtest::SyntheticFace(400, 480);
  std::vector<MPOINT> pts;
  MRECT rect{70, 90, 330, 390};
  FacePointList list{};
  ZGTImage img{};
  Pool pool{5u << 20}, makeupPool{10u << 20};
  MHandle engine = nullptr;
  AfmEngine *mk = nullptr;
};

// ---- Softening ------------------------------------------------------------------------------

TEST(ZgtSoften, ParametersFollowTheLevel) {
  MLong p[24];
  GT31SetDefaultCleanParam(p, 3, 50, 0, 1);
  EXPECT_EQ(256, p[0]);
  EXPECT_EQ(128, p[4]);
  EXPECT_EQ(179, p[5]);
  EXPECT_EQ(256, p[6]);
  EXPECT_EQ(179, p[16]);
  EXPECT_EQ(204, p[17]);
  EXPECT_EQ(271, p[8]);
  EXPECT_EQ(0x10101014, p[11]);
  EXPECT_EQ(0x14141414, p[23]);
  GT31SetDefaultCleanParam(p, 3, 100, 0, 0);
  EXPECT_EQ(1024, p[12]);
  EXPECT_EQ(286, p[10]);
  EXPECT_EQ(0x14141400, p[11]);
  EXPECT_EQ(0x14141900, p[23]);
  GT31SetDefaultCleanParam(p, 3, 25, 0, 1);
  EXPECT_EQ(256, p[3]);
  EXPECT_EQ(128, p[6]);
  EXPECT_EQ(89, p[5]);
  EXPECT_EQ(102, p[17]);
  EXPECT_EQ(64, p[4]);
  // The brightness-to-noise table.
  EXPECT_EQ(1, g_pDefNoiseTable[0]);
  EXPECT_EQ(4, g_pDefNoiseTable[63]);
  EXPECT_EQ(5, g_pDefNoiseTable[64]);
  EXPECT_EQ(8, g_pDefNoiseTable[79]);
  EXPECT_EQ(9, g_pDefNoiseTable[80]);
  EXPECT_EQ(16, g_pDefNoiseTable[95]);
  EXPECT_EQ(17, g_pDefNoiseTable[96]);
  EXPECT_EQ(64, g_pDefNoiseTable[143]);
  EXPECT_EQ(64, g_pDefNoiseTable[255]);
  MHandle none = nullptr;
  EXPECT_EQ(ZGT_ERR_NULL, ZGT_SetSoftenLevel(none, 10));
  Pool pool;
  MHandle e = nullptr;
  ASSERT_EQ(0, ZGT_Init(pool.handle, &e));
  EXPECT_EQ(0x103, ZGT_SetSoftenModel(e, 0x101));
  EXPECT_EQ(0x101, ZGT_SetSoftenModel(e, 0x103));
  EXPECT_EQ(50, ZGT_SetSoftenLevel(e, 80));
  ZGT_UnInit(e);
}

TEST(ZgtSoften, SkinTextureDropsMoreAtHigherLevelsAndNothingElseMoves) {
  Scene s(4, 3);  // fine skin grain of a few levels
  const std::vector<MByte> before = s.face.yuyv;
  const double e0 = s.Texture(before);
  std::vector<double> energy;
  for (MLong level : {50, 100}) {
    s.face.yuyv = before;
    ZGT_SetSoftenLevel(s.engine, level);
    ASSERT_EQ(0, ZGT_SkinSoften(s.engine, &s.img, &s.img, 0));
    energy.push_back(s.Texture(s.face.yuyv));
    // Outside every band window (the mask's box at full size) not a byte moved.
    const MRECT box = s.MaskBox();
    for (MLong y = 0; y < s.face.h; ++y)
      for (MLong x = 0; x < s.face.w; ++x) {
        if (x >= box.left && x < box.right && y >= box.top && y < box.bottom) continue;
        const size_t i = 2 * (y * s.face.w + x);
        ASSERT_EQ(before[i], s.face.yuyv[i]) << x << "," << y;
        ASSERT_EQ(before[i + 1], s.face.yuyv[i + 1]) << x << "," << y;
      }
  }
  EXPECT_LT(energy[0], 0.6 * e0);
  EXPECT_LT(energy[1], 0.85 * energy[0]);
  // Level 0 leaves the image alone.
  s.face.yuyv = before;
  ZGT_SetSoftenLevel(s.engine, 0);
  EXPECT_EQ(0, ZGT_SkinSoften(s.engine, &s.img, &s.img, 0));
  EXPECT_EQ(before, s.face.yuyv);
}

TEST(ZgtSoften, AStrongEdgeInsideTheSkinKeepsItsStep) {
  Scene s(6);
  // A vertical step of 55 levels across the left cheek, drawn after the mask was built.
  const MLong ex = (s.pts[3].x + s.pts[67].x) / 2, y0 = s.pts[67].y - 20, y1 = s.pts[67].y + 20;
  for (MLong y = y0 - 30; y < y1 + 30; ++y)
    for (MLong x = ex; x < ex + 30; ++x) s.face.yuyv[2 * (y * s.face.w + x)] -= 55;
  auto step = [&]() {
    double l = 0, r = 0;
    for (MLong y = y0; y < y1; ++y)
      for (MLong k = 3; k < 8; ++k) {
        l += s.Y(s.face.yuyv, ex - k, y);
        r += s.Y(s.face.yuyv, ex + k, y);
      }
    return (l - r) / (5.0 * (y1 - y0));
  };
  const double before = step();
  ASSERT_GT(before, 50);
  ZGT_SetSoftenLevel(s.engine, 100);
  ASSERT_EQ(0, ZGT_SkinSoften(s.engine, &s.img, &s.img, 0));
  EXPECT_GT(step(), 45) << "step before " << before;
}

TEST(ZgtSoften, HalfResolutionModeSoftensTheLuminanceOnly) {
  Scene s;
  const std::vector<MByte> before = s.face.yuyv;
  ZGT_SetSoftenModel(s.engine, 0x101);
  ZGT_SetSoftenLevel(s.engine, 80);
  ASSERT_EQ(0, ZGT_SkinSoften(s.engine, &s.img, &s.img, 0));
  EXPECT_LT(s.Texture(s.face.yuyv), 0.8 * s.Texture(before));
  for (size_t i = 1; i < before.size(); i += 2) ASSERT_EQ(before[i], s.face.yuyv[i]) << "chroma byte " << i;
}

TEST(ZgtSoften, ArgumentsAndNoFaces) {
  Scene s;
  std::vector<MByte> other(2 * 200 * 480);
  ZGTImage small = PublicImage(other.data(), 200, 480);
  EXPECT_EQ(ZGT_ERR_NULL, ZGT_SkinSoften(nullptr, &s.img, &s.img, 0));
  EXPECT_EQ(ZGT_ERR_SIZE, ZGT_SkinSoften(s.engine, &s.img, &small, 0));
  ZGTImage uyvy = s.img;
  uyvy.dwFormat = ZGT_FMT_UYVY;
  EXPECT_EQ(ZGT_ERR_FORMAT, ZGT_SkinSoften(s.engine, &s.img, &uyvy, 0));
  // An engine without faces leaves the image and succeeds.
  Pool pool;
  MHandle e = nullptr;
  ASSERT_EQ(0, ZGT_Init(pool.handle, &e));
  const std::vector<MByte> before = s.face.yuyv;
  EXPECT_EQ(0, ZGT_SkinSoften(e, &s.img, &s.img, 0));
  EXPECT_EQ(before, s.face.yuyv);
  ZGT_UnInit(e);
}

// A region whose single mask row needs more than the band budget is softened in pieces.
TEST(ZgtSoften, ARowOverTheBandBudgetIsSplitNotDropped) {
  Pool pool(6u << 20);
  const MLong W = 20000, H = 16, f = 2;
  Img img(pool.handle, GT31_FMT_YUYV, W, H);
  std::mt19937 rng(3);
  for (MLong i = 0; i < 2 * W * H; i += 2) {
    img.im.pBuffer[i] = (MByte)(150 + rng() % 21);
    img.im.pBuffer[i + 1] = 128;
  }
  const std::vector<MByte> before = img.Bytes();
  GT31Mask region{};
  ASSERT_EQ(0, GT31MaskCreate(pool.handle, &region, W / f + 1, H / f + 1));
  GT31MaskSet(&region, 0);
  for (MLong x = 0; x < W / f; ++x) region.pData[3 * region.lPitch + x] = 255;
  region.rect = MRECT{0, 3, W / f, 4};
  MLong params[24];
  GT31SetDefaultCleanParam(params, 2, 100, 0, 1);
  params[23] = 0;
  GT31CleanParam cp{params, 2, 0, 0, 0, 0};
  ASSERT_GT(_FltMemBytes(f * (W / f), f, 2, 0, f, f, 0, 0, params[11], 0, GT31_FMT_YUYV), 0x2E0000);
  ASSERT_EQ(0, GT31SkinClean_LineByLine(pool.handle, &img.im, &region, f, &cp, &img.im));
  const std::vector<MByte> after = img.Bytes();
  for (MLong x0 : {64, W / 2, W - 200}) {
    long changed = 0;
    for (MLong x = x0; x < x0 + 100; ++x) changed += after[2 * (7 * W + x)] != before[2 * (7 * W + x)];
    EXPECT_GT(changed, 20) << "columns from " << x0;
  }
  GT31MaskRelease(pool.handle, &region);
}

// Working memory of a band, w x h pixels, n luma and nc chroma levels, map cells cw x ch: the
// pyramid levels ((w + 128) >> i) x ((h + 128) >> i) (chroma x 2, x 1 or / 2 by the layout's
// family; in half-resolution mode on planar, YUYV and Y1VY0U images the finest luma level is
// (w h) >> 2 (n - 1) instead and no chroma), one noise map ((w / cw + 8) up to 4) x (h / ch + 8) per
// level whose flag byte is set, plus 16384. The figures below are worked out by hand from that.
TEST(ZgtSoften, BandMemoryEstimate) {
  const struct {
    MLong w, h, n, nc, cell, half;
    MDWord luma, chroma, fmt;
    MLong bytes;
  } cases[] = {
      // 328 x 192 + 164 x 96 + 82 x 48 = 82656 for luma and again for chroma, three maps of 60 x 24
      // each, plus 16384.
      {200, 64, 3, 3, 4, 0, 0x10101014, 0x14141414, GT31_FMT_YUYV, 190336},
      {200, 64, 3, 3, 4, 0, 0x10101014, 0x14141414, GT31_FMT_BGR, 277312},      // chroma twice
      {200, 64, 3, 2, 4, 0, 0x10101014, 0x14141414, GT31_FMT_YUV420P, 144160},  // chroma halved
      {1000, 16, 4, 4, 8, 0, 0x14141400, 0x14141900, GT31_FMT_YUYV, 456004},    // level 0 unfiltered
      {200, 64, 3, 0, 4, 1, 0x10101014, 0, GT31_FMT_YUYV, 41184},               // half resolution
      {200, 64, 3, 0, 4, 1, 0x10101014, 0, GT31_FMT_BGR, 103360},               // no half-size layout
      {202, 66, 2, 0, 2, 0, 0x10101014, 0, GT31_FMT_YUYV, 105593},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.bytes, _FltMemBytes(c.w, c.h, c.n, c.nc, c.cell, c.cell, c.half, c.half, c.luma, c.chroma, c.fmt))
        << c.w << " x " << c.h << " format " << std::hex << c.fmt;
}

// The noise map of a level: over the region grown by up to 4 cells (clipped to the mask),
// min(255, (T[g] m k + 65535) >> 16) with T the brightness-to-noise table, m the region's cell and g
// the coarsest luma level's sample, step samples apart from the region's top-left cell on. The map's
// rows are checked to their pitch: nothing is written left or right of the grown region. The gains
// 43691 and 43690 put T m k (T = 1, m = 3) one over and two under 2 x 65536, where the rounding shows;
// 1024 and 1025 (T = 64, m = 255) put it exactly on 255 x 65536 and past it, where the cap holds.
TEST(ZgtSoften, NoiseMapFollowsBrightnessMaskAndGain) {
  Pool pool;
  MaskBuf region(pool.handle, 20, 12);
  for (MLong y = 0; y < 12; ++y)
    for (MLong x = 0; x < 20; ++x) region.at(x, y) = (MByte)(40 + 11 * x + 7 * y);
  region.mask.rect = MRECT{6, 2, 13, 7};
  GT31CBlock top{};
  const MRECT margins{8, 8, 8, 8};
  ASSERT_EQ(0, GT31CB_Init_Ex(pool.handle, &top, GT31_SAMPLE_U8, &margins, 40, 30, 80, 60));
  for (MLong y = 0; y < top.lHeight; ++y)
    for (MLong x = 0; x < top.lWidth; ++x) top.pData[y * top.lPitch + x] = (MByte)(60 + 3 * x + 5 * y);
  // Two cells for the rounding and the ceiling: (8, 4) with m = 3 over the sample 10 (T = 1), (10, 5)
  // with m = 255 over the sample 200 (T = 64).
  region.at(8, 4) = 3;
  top.pData[12 * top.lPitch + 12] = 10;
  region.at(10, 5) = 255;
  top.pData[14 * top.lPitch + 16] = 200;
  for (const MLong gain : {256, 286, 1024, 4096, 43690, 43691, 1025}) {
    GT31NoiseMap map{};
    map.lWidth = 7 + 8;
    map.lHeight = 5 + 8;
    map.lPitch = 16;
    std::vector<MByte> data(16 * 13, 7);
    map.pData = data.data();
    GT31FillNoiseMap(&map, &region.mask, &top, 2, gain);
    for (MLong my = 0; my < 13; ++my)
      for (MLong mx = 0; mx < 16; ++mx) {
        const MLong cx = 6 - 4 + mx, cy = 2 - 4 + my;  // the region's cell under this map cell
        MLong want = 7;
        if (cx >= 2 && cx < 17 && cy >= 0 && cy < 11) {
          // Sample 8 + 2 (cx - 6) across and 8 + 2 (cy - 2) down, inside the 56 x 46 block.
          const MLong gx = std::clamp<MLong>(8 + 2 * (cx - 6), 0, 55), gy = std::clamp<MLong>(8 + 2 * (cy - 2), 0, 45);
          const MLong g = top.pData[gy * top.lPitch + gx], m = region.at(cx, cy);
          const MLong T = g < 64 ? 1 + g / 16 : g < 80 ? 5 + (g - 64) / 4 : g < 96 ? 9 + (g - 80) / 2 : g < 144 ? g - 79 : 64;
          want = std::min<MLong>(255, (T * m * gain + 65535) >> 16);
        }
        ASSERT_EQ(want, data[my * 16 + mx]) << "map cell " << mx << "," << my << " gain " << gain;
      }
  }
  GT31CB_Release(pool.handle, &top);
}

// One band of mask cells 5 to 40 and rows 3 to 8 at factor 2 is softened in the pixel window
// x0 = 2 x 5 rounded up, x1 = 2 x 41 rounded down, rows 6 to 18: to multiples of 8 when the chroma
// planes are softened too (10 .. 82 becomes 16 .. 80), of 4 for the luminance alone (12 .. 80).
TEST(ZgtSoften, BandWindowAlignsToTheWordKernels) {
  for (const bool chroma : {true, false}) {
    Pool pool(8u << 20);
    const MLong W = 128, H = 32, f = 2;
    Img img(pool.handle, GT31_FMT_YUYV, W, H);
    img.Random(9);
    for (MLong i = 0; i < 2 * W * H; i += 2) img.im.pBuffer[i] = (MByte)(140 + img.im.pBuffer[i] % 24);
    const std::vector<MByte> before = img.Bytes();
    GT31Mask region{};
    ASSERT_EQ(0, GT31MaskCreate(pool.handle, &region, W / f + 1, H / f + 1));
    GT31MaskSet(&region, 0);
    for (MLong y = 3; y <= 8; ++y)
      for (MLong x = 5; x <= 40; ++x) region.pData[y * region.lPitch + x] = 255;
    region.rect = MRECT{5, 3, 41, 9};
    MLong params[24];
    GT31SetDefaultCleanParam(params, 2, 100, 0, 1);
    if (!chroma) params[23] = 0;
    GT31CleanParam cp{params, 2, chroma ? 1 : 0, 0, 0, 0};
    ASSERT_EQ(0, GT31SkinClean_LineByLine(pool.handle, &img.im, &region, f, &cp, &img.im));
    const std::vector<MByte> after = img.Bytes();
    const MLong x0 = chroma ? 16 : 12, x1 = 80, y0 = 6, y1 = 18;
    MLong first = 0, last = 0;
    for (MLong y = 0; y < H; ++y)
      for (MLong x = 0; x < W; ++x) {
        const size_t i = 2 * (size_t)(y * W + x);
        const bool moved = after[i] != before[i] || after[i + 1] != before[i + 1];
        if (x < x0 || x >= x1 || y < y0 || y >= y1) {
          ASSERT_FALSE(moved) << (chroma ? "chroma " : "luma ") << x << "," << y;
          continue;
        }
        first += moved && x < x0 + 2;
        last += moved && x >= x1 - 2;
      }
    EXPECT_GT(first, 0) << "the window starts at " << x0;
    EXPECT_GT(last, 0) << "the window ends at " << x1;
    GT31MaskRelease(pool.handle, &region);
  }
}

// Rows join a band while its estimate stays within 0x2E0000 bytes. Two regions of k + 2 rows: one whose
// first k rows estimate exactly 0x2E0000, one whose first k + 1 rows estimate one byte over it (four
// levels at factor 2 have both sizes, at 171 and 164 cells across). Each is softened as two bands, the k
// rows and the two after them: the same bytes as softening the two row ranges one after the other.
TEST(ZgtSoften, BandsGrowUpToTheBudgetExactly) {
  const MLong f = 2, n = 4, budget = 0x2E0000;
  MLong params[24];
  GT31SetDefaultCleanParam(params, n, 100, 0, 1);
  params[23] = 0;
  GT31CleanParam cp{params, n, 0, 0, 0, 0};
  auto bytes = [&](MLong cells, MLong rows) {
    return _FltMemBytes(f * cells, f * rows, n, 0, f, f, 0, 0, (MDWord)params[11], 0, GT31_FMT_YUYV);
  };
  for (const bool exact : {true, false}) {
    // exact: the k rows' estimate equals the budget; else k + 1 rows' estimate is the budget plus 1.
    MLong cells = 0, rows = 0;
    for (MLong k = 1400; k < 1600 && cells == 0; ++k)
      for (MLong c = 1; c < 400; ++c) {
        const MLong b = bytes(c, k);
        if (b > budget) break;
        if (exact ? b == budget : bytes(c, k + 1) == budget + 1) cells = c, rows = k;
      }
    ASSERT_GT(cells, 0) << (exact ? "no band size with the budget's estimate" : "no band size one byte over");
    ASSERT_GT(bytes(cells, rows + 1), budget);
    SCOPED_TRACE(testing::Message() << cells << " cells, " << rows << " rows");
    Pool pool(48u << 20);
    const MLong W = f * (cells + 2), H = f * (rows + 4);
    Img img(pool.handle, GT31_FMT_YUYV, W, H);
    img.Random(5);
    for (MLong i = 0; i < 2 * W * H; i += 2) img.im.pBuffer[i] = (MByte)(150 + img.im.pBuffer[i] % 20);
    Img two(pool.handle, GT31_FMT_YUYV, W, H);
    std::memcpy(two.im.pBuffer, img.im.pBuffer, (size_t)GT31ImgBufferSize(GT31_FMT_YUYV, W, H));
    GT31Mask region{};
    ASSERT_EQ(0, GT31MaskCreate(pool.handle, &region, W / f + 1, H / f + 1));
    GT31MaskSet(&region, 0);
    for (MLong y = 1; y <= rows + 2; ++y)
      for (MLong x = 1; x <= cells; ++x) region.pData[y * region.lPitch + x] = 255;
    region.rect = MRECT{1, 1, cells + 1, rows + 3};
    ASSERT_EQ(0, GT31SkinClean_LineByLine(pool.handle, &img.im, &region, f, &cp, &img.im));
    for (const MRECT part : {MRECT{1, 1, cells + 1, rows + 1}, MRECT{1, rows + 1, cells + 1, rows + 3}}) {
      GT31Mask r = region;
      r.rect = part;
      ASSERT_EQ(0, GT31SkinClean_LineByLine(pool.handle, &two.im, &r, f, &cp, &two.im));
    }
    EXPECT_TRUE(img.Bytes() == two.Bytes());
    GT31MaskRelease(pool.handle, &region);
  }
}

// ---- Complexion -----------------------------------------------------------------------------

TEST(ZgtComplexion, SkinMovesTowardsTheTargetAndOffSkinPixelsStay) {
  Scene s(4);
  const std::vector<MByte> before = s.face.yuyv;
  MDWord target;
  GT31RGB2YUV(0xEFD7AB, &target);
  const MLong ut = (target >> 8) & 255, vt = target & 255;
  auto stats = [&](const std::vector<MByte> &px, double *y, double *dist) {
    double sy = 0, sd = 0;
    long n = 0;
    for (MLong yy = 0; yy < s.face.h; ++yy)
      for (MLong x = 0; x < s.face.w; x += 2) {
        if (s.MaskAt(x, yy) < 230 || s.MaskAt(x + 1, yy) < 230) continue;
        const MByte *p = &px[2 * (yy * s.face.w + x)];
        sy += p[0];
        sd += std::abs(p[1] - ut) + std::abs(p[3] - vt);
        ++n;
      }
    *y = sy / n;
    *dist = sd / n;
  };
  double y0, d0, y1, d1;
  stats(before, &y0, &d0);
  ASSERT_EQ(0, ZGT_SetSkinComplexionLevel(s.engine, 60, 80));
  ASSERT_EQ(0, ZGT_SkinComplexion(s.engine, &s.img, &s.img, 0));
  stats(s.face.yuyv, &y1, &d1);
  EXPECT_GT(y1, y0 + 3);
  EXPECT_LT(d1, d0 - 2);
  const MRECT box = s.MaskBox();
  for (MLong y = 0; y < s.face.h; ++y)
    for (MLong x = 0; x < s.face.w; ++x) {
      if (x >= box.left - 4 && x < box.right + 4 && y >= box.top && y < box.bottom) continue;
      const size_t i = 2 * (y * s.face.w + x);
      ASSERT_EQ(before[i], s.face.yuyv[i]) << x << "," << y;
      ASSERT_EQ(before[i + 1], s.face.yuyv[i + 1]) << x << "," << y;
    }
}

TEST(ZgtComplexion, LevelsArgumentsAndTheInPlaceRule) {
  Pool pool;
  MHandle e = nullptr;
  ASSERT_EQ(0, ZGT_Init(pool.handle, &e));
  ZGTContext *c = static_cast<ZGTContext *>(e);
  ASSERT_EQ(0, ZGT_SetSkinComplexionLevel(e, -1, 70));
  EXPECT_EQ(30, c->lComplexionLevel1);
  EXPECT_EQ(70, c->lComplexionLevel2);
  ASSERT_EQ(0, ZGT_SetSkinComplexionColor(e, 0x102030));
  EXPECT_EQ(0x102030u, c->dwComplexionColor);
  EXPECT_EQ(ZGT_ERR_NULL, ZGT_SetSkinComplexionLevel(nullptr, 1, 1));
  std::vector<MByte> px(2 * 64 * 64, 128);
  ZGTImage a = PublicImage(px.data(), 64, 64), b = a;
  MRECT rect{8, 8, 56, 56};
  ZGTFaceList fl{&rect, nullptr, nullptr, 1};
  ASSERT_EQ(0, ZGT_ResetFacesInImage(e, &a, &fl));
  // Two records of the same pixels are still two records.
  EXPECT_EQ(ZGT_ERR_NULL, ZGT_SkinComplexion(e, &a, &b, 0));
  // Both levels below 1: nothing happens, not even the mask build.
  ZGT_SetSkinComplexionLevel(e, 0, 0);
  EXPECT_EQ(0, ZGT_SkinComplexion(e, &a, &a, 0));
  EXPECT_EQ(nullptr, c->skinMask.pData);
  ZGT_UnInit(e);
}

// A mask reaching the right edge: the pairs the rounding up to 4 columns would add beyond the
// image's width are never written.
TEST(ZgtComplexion, ColumnsStayInsideTheImage) {
  const MLong W = 202, H = 100;
  std::vector<MByte> px(2 * W * H + 64, 0);
  for (MLong i = 0; i < 2 * W * H; i += 4) px[i] = px[i + 2] = 150, px[i + 1] = 110, px[i + 3] = 150;
  Pool pool;
  MHandle e = nullptr;
  ASSERT_EQ(0, ZGT_Init(pool.handle, &e));
  ZGTImage img = PublicImage(px.data(), W, H);
  MRECT rect{0, 0, W, H};
  ZGTFaceList fl{&rect, nullptr, nullptr, 1};
  ASSERT_EQ(0, ZGT_ResetFacesInImage(e, &img, &fl));
  std::vector<MByte> mask(101 * 50, 255);
  ZGTImage m{};
  m.lWidth = 101;
  m.lHeight = 50;
  m.dwFormat = ZGT_FMT_GRAY;
  m.lPitch0 = 101;
  m.u.pBuffer = mask.data();
  ASSERT_EQ(0, ZGT_SkinMaskSet(e, &m, &m));
  ZGT_SetSkinComplexionLevel(e, 80, 80);
  ASSERT_EQ(0, ZGT_SkinComplexion(e, &img, &img, 0));
  EXPECT_NE(150, px[2 * W * (H - 1) + 2 * (W - 1)]);  // the last pixel was whitened
  for (size_t i = 2 * W * H; i < px.size(); ++i) ASSERT_EQ(0, px[i]) << "written past the image";
  ZGT_UnInit(e);
}

TEST(ZgtComplexion, WhiteLevelFromTheMaskedHistogram) {
  Pool pool;
  std::vector<MByte> luma(3 * 10 * 10), mask(10 * 10, 255);
  auto level = [&](MByte v) {
    for (int i = 0; i < 100; ++i) luma[3 * i] = v;
    return _AutoWhiteLevel(pool.handle, luma.data(), 30, mask.data(), 10, 10, 10, 3, 1);
  };
  EXPECT_EQ(16, level(255));   // already at the top
  EXPECT_EQ(56, level(190));   // (200 - 189) * 256 / (189 - 189 * 189 / 256)
  EXPECT_EQ(128, level(150));  // capped
  EXPECT_EQ(16, level(230));
  std::fill(mask.begin(), mask.end(), 200);  // nothing above 200 counts
  EXPECT_EQ(128, level(190));
  // No room for the histogram is an error, not the strongest whitening.
  Pool tiny(64);
  EXPECT_EQ(ZGT_ERR_NO_MEMORY, _AutoWhiteLevel(tiny.handle, luma.data(), 30, mask.data(), 10, 10, 10, 3, 1));
}

TEST(ZgtComplexion, ThePullNeverPushesAwayAndBlackKeepsItsLuminance) {
  Pool pool;
  GT31Mask mask{};
  ASSERT_EQ(0, GT31MaskCreate(pool.handle, &mask, 8, 4));
  GT31MaskSet(&mask, 255);
  mask.rect = MRECT{0, 0, 8, 4};
  Img img(pool.handle, GT31_FMT_YUYV, 16, 8);
  for (MLong y = 0; y < 8; ++y)
    for (MLong x = 0; x < 16; x += 2) {
      MByte *p = img.im.pBuffer + y * img.im.lPitch[0] + 2 * x;
      p[0] = x == 0 ? 0 : 120;
      p[2] = 120;
      p[1] = x < 8 ? 20 : 180;  // far from the target's U, then near it
      p[3] = 160;
    }
  MDWord target;
  GT31RGB2YUV(0x0000FF, &target);  // blue: U far above 120 from 20
  const MLong ut = (target >> 8) & 255;
  ASSERT_GT(ut - 20, 120);
  ASSERT_EQ(0, GT31SkinBeauty_LineByLine(pool.handle, &img.im, &img.im, &mask, 2, 0, 60, 0xFF0000));
  const MByte *row = img.im.pBuffer + 3 * img.im.lPitch[0];
  EXPECT_EQ(0, row[0]);            // black keeps its luminance
  EXPECT_EQ(20, row[1]);           // too far: left where it was, not pushed further
  EXPECT_GT(row[2 * 8 + 1], 180);  // near enough: pulled towards the target
  EXPECT_LE(row[2 * 8 + 1], ut);
  GT31MaskRelease(pool.handle, &mask);
}

// The per-pixel transform over the mask's area, written out from the effect's description pixel
// by pixel (each weight from its own cell and phases), against the effect on the packed layouts:
// factors 1 to 16, odd ones too, a mask rect that stops the cells short of the mask's edge, an
// area that reaches the image's right edge, zero cells among the skin; the mask either noisy or
// in patches of equal cells (whole cells of one value beside cells that blend two). Wide factors
// make rows of more than one chunk of pairs, and a band of zero cells across the whole skin gives
// rows whose chunks weigh nothing at all (and rows beside it whose cells blend into the zeros).
TEST(ZgtComplexion, PairsFollowTheBilinearMaskWeightOfEachPixel) {
  struct Case {
    MLong f, ws, q;
    MDWord colour;
    bool patches, hole;
  };
  const Case cases[] = {{1, 256, 180, 0xABD7EF, false, false}, {2, 120, 60, 0x3060F0, false, false},
                        {3, 64, 20, 0xABD7EF, false, false},   {4, 200, 120, 0xF0F0F0, false, false},
                        {5, 256, 44, 0x204080, false, false},  {16, 90, 100, 0xABD7EF, false, false},
                        {1, 200, 90, 0xABD7EF, true, false},   {3, 256, 60, 0x3060F0, true, false},
                        {7, 150, 100, 0xF0F0F0, true, false},  {8, 256, 180, 0xABD7EF, true, false},
                        {13, 90, 30, 0x204080, true, false},   {6, 200, 120, 0xABD7EF, false, true},
                        {45, 256, 90, 0x3060F0, false, true},  {64, 180, 100, 0xABD7EF, true, true},
                        {51, 120, 60, 0xF0F0F0, true, false}};
  Pool pool;
  for (MDWord fmt : {GT31_FMT_YUYV, GT31_FMT_Y1VY0U})
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << fmt << std::dec << " f " << c.f << " ws " << c.ws << " q " << c.q
                                      << (c.patches ? " patches" : "") << (c.hole ? " hole" : ""));
      const MLong mw = 13, mh = 9, f = c.f;
      const MLong W = mw * f - f / 2 - 1, H = mh * f + 1;  // the last cell column only partly inside
      GT31Mask mask{};
      ASSERT_EQ(0, GT31MaskCreate(pool.handle, &mask, mw, mh));
      GT31MaskSet(&mask, 0);
      mask.rect = MRECT{0, 1, 11, 8};  // cells stop at column 10 and row 7
      std::mt19937 rng((uint32_t)f * 7 + fmt);
      // Skin in cells (2..12) x (1..7), with holes; the valid area reaches the mask's right edge.
      for (MLong y = 1; y < 8; ++y)
        for (MLong x = 2; x < mw; ++x) {
          // Patches: 3 x 2 cells of one value from 0, 255 and two between (one row of cells with
          // a step inside); otherwise noise.
          static const MByte kPatch[4] = {0, 255, 137, 1};
          const MByte v = c.patches ? kPatch[(x / 3 + y / 2 * 3) % 4] : rng() % 4 == 0 ? 0 : (MByte)(rng() % 256);
          mask.pData[y * mask.lPitch + x] = c.patches && y == 4 && x == 9 ? (MByte)200 : v;
        }
      if (c.hole)
        for (MLong y = 3; y < 6; ++y) std::fill_n(mask.pData + y * mask.lPitch, mw, (MByte)0);
      mask.pData[1 * mask.lPitch + 2] = mask.pData[7 * mask.lPitch + 12] = 255;
      Img img(pool.handle, fmt, W, H);
      ASSERT_EQ(0, img.rc);
      img.Random((uint32_t)(W * H + f));
      const MLong pitch = img.im.lPitch[0];
      std::vector<MByte> want(img.im.pBuffer, img.im.pBuffer + pitch * H);
      // The reference.
      MDWord target;
      GT31RGB2YUV(((c.colour & 0xFF) << 16) | (c.colour & 0xFF00) | ((c.colour >> 16) & 0xFF), &target);
      const MLong yt = (target >> 16) & 255, ut = (target >> 8) & 255, vt = target & 255;
      auto weight = [&](MLong x, MLong y) {
        const MLong cx = std::min<MLong>(x / f, 10), cy = std::min<MLong>(y / f, 7);
        const MLong cx1 = std::min<MLong>(cx + 1, 10), cy1 = std::min<MLong>(cy + 1, 7), i = y % f, j = x % f;
        auto M = [&](MLong yy, MLong xx) { return (MLong)mask.pData[yy * mask.lPitch + xx]; };
        return (((f - i) * (f - j) * M(cy, cx) + (f - i) * j * M(cy, cx1) + i * (f - j) * M(cy1, cx) +
                 i * j * M(cy1, cx1)) * (4096 / (f * f))) >> 12;
      };
      auto clamp = [](MLong v) { return std::max<MLong>(0, std::min<MLong>(255, v)); };
      auto near = [](MLong d) { return std::max<MLong>(0, 120 - std::abs(d)); };
      auto luma = [&](MLong Y, MLong m) {
        if (Y == 0) return Y;
        const MLong a = (m * c.ws) >> 8;
        if (a > 0) {
          const MLong a2 = (Y * a) >> 8;
          Y = clamp((Y * (256 - a2) + a2 * 256) >> 8);
        }
        const MLong pl = (m * c.q) >> 8;
        if (pl > 0) Y = clamp(Y + ((near(Y - yt) * ((Y * pl) >> 8) * (yt - Y)) >> 15));
        return Y;
      };
      const int oy0 = fmt == GT31_FMT_YUYV ? 0 : 2, oy1 = fmt == GT31_FMT_YUYV ? 2 : 0, ou = fmt == GT31_FMT_YUYV ? 1 : 3,
                ov = fmt == GT31_FMT_YUYV ? 3 : 1;
      // The area: the skin's bounding cells (2..12, 1..7) moved by the rect's origin (0, 1).
      const MLong x0 = (2 * f) & ~3, x1 = std::min<MLong>((13 * f + 3) & ~3, W & ~1), y0 = 2 * f, y1 = std::min<MLong>(9 * f, H);
      long touched = 0;
      for (MLong y = y0; y < y1; ++y)
        for (MLong x = x0; x < x1; x += 2) {
          const MLong m1 = weight(x, y), m2 = weight(x + 1, y);
          if (m1 <= 0 && m2 <= 0) continue;
          MByte *px = &want[y * pitch + 2 * x];
          px[oy0] = (MByte)luma(px[oy0], m1);
          px[oy1] = (MByte)luma(px[oy1], m2);
          const MLong pc = (c.q * ((m1 + m2) >> 1)) / 100;
          if (pc > 0) {
            px[ou] = (MByte)clamp(px[ou] + ((pc * (ut - px[ou]) * near(px[ou] - ut)) >> 15));
            px[ov] = (MByte)clamp(px[ov] + ((pc * (vt - px[ov]) * near(px[ov] - vt)) >> 15));
          }
          ++touched;
        }
      ASSERT_GT(touched, 20);
      ASSERT_EQ(0, GT31SkinBeauty_LineByLine(pool.handle, &img.im, &img.im, &mask, f, c.ws, c.q, c.colour));
      for (MLong y = 0; y < H; ++y)
        for (MLong b = 0; b < 2 * W; ++b)
          ASSERT_EQ(want[y * pitch + b], img.im.pBuffer[y * pitch + b]) << "pixel " << b / 2 << "," << y << " byte " << b % 4;
      GT31MaskRelease(pool.handle, &mask);
    }
}

// The white level from the masked histogram of the whole image reduced by f, as the effect is
// described, then the per-line transform at the strengths it gives, against the effect: the cells
// above 200 in a box at odd cells, one reaching the mask's last column and row, and none at all;
// factors odd and even; packed and planar layouts.
TEST(ZgtComplexion, WhiteLevelComesFromTheWholeReducedImage) {
  struct Case {
    MLong f;
    MRECT box;  // cells set above 200 (the rest of the skin at 150)
  };
  const MLong mw = 19, mh = 13;
  const Case cases[] = {{2, {3, 5, 9, 10}}, {3, {5, 3, 12, 8}}, {4, {11, 7, mw, mh}}, {5, {1, 1, 6, 4}},
                        {2, {7, 2, 15, 6}},  {3, {2, 6, 8, 12}}, {4, {4, 4, 10, 9}},   {4, {0, 0, 0, 0}}};
  Pool pool(32u << 20);
  for (MDWord fmt : {GT31_FMT_YUYV, GT31_FMT_Y1VY0U, GT31_FMT_YUV420P})
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << fmt << std::dec << " f " << c.f << " box " << c.box.left << ","
                                      << c.box.top << "," << c.box.right << "," << c.box.bottom);
      MHandle e = nullptr;
      Pool ep(8u << 20);
      ASSERT_EQ(0, ZGT_Init(ep.handle, &e));
      ZGTContext *ctx = static_cast<ZGTContext *>(e);
      const MLong f = c.f, W = (mw * f + f / 2) & ~1, H = (mh * f + 1) & ~1;
      Img img(pool.handle, fmt, W, H), ref(pool.handle, fmt, W, H);
      ASSERT_EQ(0, img.rc);
      ASSERT_EQ(0, ref.rc);
      // Each cell's luminance its own, between 170 and 199, where the white level moves with the
      // brightest cells counted; a little noise over the pixels.
      std::mt19937 rng((uint32_t)(f * 131 + fmt));
      std::vector<MLong> cell((size_t)(mw + 1) * (mh + 1));
      for (MLong &v : cell) v = 170 + (MLong)(rng() % 28);
      for (MLong y = 0; y < H; ++y)
        for (MLong x = 0; x < W; ++x)
          GT31ImgSetPixel(&img.im, x, y, (MDWord)(cell[(size_t)((y / f) * (mw + 1) + x / f)] + (MLong)(rng() % 3)) << 16 | 0x7090);
      std::memcpy(ref.im.pBuffer, img.im.pBuffer, GT31ImgBufferSize(fmt, W, H));
      ASSERT_EQ(0, GT31MaskCreate(ctx->hMem, &ctx->skinMask, mw, mh));
      GT31MaskSet(&ctx->skinMask, 0);
      ctx->skinMask.rect = MRECT{0, 0, mw, mh};
      for (MLong y = 1; y < mh; ++y)
        for (MLong x = 0; x < mw; ++x) {
          const bool high = x >= c.box.left && x < c.box.right && y >= c.box.top && y < c.box.bottom;
          ctx->skinMask.pData[y * ctx->skinMask.lPitch + x] = high ? (MByte)(201 + (x + y) % 50) : 150;
        }
      ctx->lFactor = f;
      ctx->lComplexionLevel1 = 90;
      ctx->lComplexionLevel2 = 70;
      // The reference: the whole image reduced, its histogram, the strengths.
      GT31Image small{};
      ASSERT_EQ(0, GT31ImgCreate(pool.handle, &small, GT31_FMT_YUV, W / f, H / f));
      GT31ReduceImage(&ref.im, &small, f, f);
      const MLong A = GT31AutoWhiteBeautyParamEst(pool.handle, &small, &ctx->skinMask);
      GT31ImgRelease(pool.handle, &small);
      ASSERT_GT(A, 0);
      const MLong ws = std::min<MLong>(A * 90 / 50, 256), q = 70 * 70 / 250 + 20;
      ASSERT_EQ(0, GT31SkinBeauty_LineByLine(pool.handle, &ref.im, &ref.im, &ctx->skinMask, f, ws, q, ctx->dwComplexionColor));
      ASSERT_EQ(0, GT31SkinBeautyByMask(ctx, &img.im, &img.im));
      EXPECT_EQ(ref.Bytes(), img.Bytes()) << "white level " << A;
      ZGT_UnInit(e);
    }
}

// ---- Every layout against YUYV --------------------------------------------------------------

TEST(ZgtLayouts, EveryLayoutGivesTheYuyvResult) {
  Scene ref(6);
  const MLong W = ref.face.w, H = ref.face.h;
  ZGTImage skinView{}, regionView{};
  ASSERT_EQ(0, ZGT_SkinMaskDetect(ref.engine, nullptr, nullptr, &skinView, &regionView));
  Pool pool(16u << 20);
  // One BGR picture from the face, and the YUYV results of both effects from it.
  ZGTImage bgr{}, yuyv{};
  ASSERT_EQ(0, ZGT_ImgCreate(pool.handle, &bgr, W, H, ZGT_FMT_BGR));
  ASSERT_EQ(0, ZGT_ImgFmtTrans(&ref.img, &bgr));
  ASSERT_EQ(0, ZGT_ImgCreate(pool.handle, &yuyv, W, H, ZGT_FMT_YUYV));
  struct Result {
    std::vector<MDWord> soft, comp, orig;  // orig: the layout's own pixels before the effects
  };
  auto run = [&](MDWord fmt, Result *out) {
    ZGTImage img{};
    EXPECT_EQ(0, ZGT_ImgCreate(pool.handle, &img, W, H, fmt));
    MHandle e = nullptr;
    Pool ep(5u << 20);
    EXPECT_EQ(0, ZGT_Init(ep.handle, &e));
    ZGTFaceList fl{&ref.rect, nullptr, &ref.list, 1};
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(0, ZGT_ImgFmtTrans(&bgr, &img));
      if (k == 0) {
        out->orig.resize((size_t)W * H);
        for (MLong y = 0; y < H; ++y)
          for (MLong x = 0; x < W; ++x) out->orig[y * W + x] = ZGT_GetPixel(&img, x, y);
      }
      EXPECT_EQ(0, ZGT_ResetFacesInImage(e, &img, &fl));
      EXPECT_EQ(0, ZGT_SkinMaskSet(e, &skinView, &regionView));
      MLong r;
      if (k == 0) {
        ZGT_SetSoftenLevel(e, 80);
        r = ZGT_SkinSoften(e, &img, &img, 0);
      } else {
        ZGT_SetSkinComplexionLevel(e, 60, 80);
        r = ZGT_SkinComplexion(e, &img, &img, 0);
      }
      EXPECT_EQ(0, r) << fmt << " effect " << k;
      std::vector<MDWord> &px = k == 0 ? out->soft : out->comp;
      px.resize((size_t)W * H);
      for (MLong y = 0; y < H; ++y)
        for (MLong x = 0; x < W; ++x) px[y * W + x] = ZGT_GetPixel(&img, x, y);
    }
    ZGT_UnInit(e);
    ZGT_ImgRelease(pool.handle, &img);
  };
  Result base;
  run(ZGT_FMT_YUYV, &base);
  MDWord t;
  GT31RGB2YUV(0xEFD7AB, &t);
  const MDWord pairs[] = {ZGT_FMT_Y1VY0U, ZGT_FMT_YUV422P, ZGT_FMT_YUV422LP, ZGT_FMT_YUV420P, ZGT_FMT_YUV420LP};
  const MDWord others[] = {ZGT_FMT_UYVY, ZGT_FMT_Y8U4V4, ZGT_FMT_YUV444P, ZGT_FMT_YUV, ZGT_FMT_YUV420VU};
  for (int group = 0; group < 2; ++group) {
    const MDWord *list = group == 0 ? pairs : others;
    for (int k = 0; k < 5; ++k) {
      const MDWord fmt = list[k];
      SCOPED_TRACE(testing::Message() << "layout " << fmt);
      Result r;
      run(fmt, &r);
      long lumaSoft = 0, lumaComp = 0, chromaComp = 0, past = 0;
      for (MLong i = 0; i < W * H; ++i) {
        lumaSoft += (r.soft[i] >> 16) != (base.soft[i] >> 16);
        lumaComp += (r.comp[i] >> 16) != (base.comp[i] >> 16);
        chromaComp += (r.comp[i] & 0xFFFF) != (base.comp[i] & 0xFFFF);
        // Chroma moves towards the target, never past it.
        for (int sh : {8, 0}) {
          const MLong a = (r.orig[i] >> sh) & 255, b = (r.comp[i] >> sh) & 255, tt = (t >> sh) & 255;
          past += (a <= tt && b > tt) || (a >= tt && b < tt);
        }
      }
      EXPECT_EQ(0, lumaSoft) << "softened luma";
      EXPECT_EQ(0, past);
      if (group == 0) {
        EXPECT_EQ(0, lumaComp) << "complexion luma";
        if (fmt != ZGT_FMT_YUV420P && fmt != ZGT_FMT_YUV420LP) {
          EXPECT_EQ(0, chromaComp) << "complexion chroma";
        }
      }
    }
  }
  // A layout without a chroma transfer is refused when the chroma is softened too, and softened
  // like YUYV when only the luminance is.
  ZGTImage yyuv{};
  ASSERT_EQ(0, ZGT_ImgCreate(pool.handle, &yyuv, W, H, ZGT_FMT_YYUV));
  ASSERT_EQ(0, ZGT_ImgFmtTrans(&bgr, &yyuv));
  MHandle e = nullptr;
  Pool ep(5u << 20);
  ASSERT_EQ(0, ZGT_Init(ep.handle, &e));
  ZGTFaceList fl{&ref.rect, nullptr, &ref.list, 1};
  ASSERT_EQ(0, ZGT_ResetFacesInImage(e, &yyuv, &fl));
  ASSERT_EQ(0, ZGT_SkinMaskSet(e, &skinView, &regionView));
  ZGT_SetSoftenLevel(e, 80);
  EXPECT_EQ(ZGT_ERR_FORMAT, ZGT_SkinSoften(e, &yyuv, &yyuv, 0));
  ZGT_UnInit(e);
}

}  // namespace
