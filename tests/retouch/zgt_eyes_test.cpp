// Eye brightening and its eye masks: what the effect changes on a synthetic face, the tuning of the
// pyramid against the row rule written out plainly, the eye rectangles, the mask steps, and faces
// that fail or are too small.
#include <gtest/gtest.h>

#include <cmath>

#include "gt31_test_util.h"
#include "zgt_engine.h"
#include "zgt_feature_face.h"
#include "zgt_features.h"

using namespace gt31test;

namespace {

// 255 (1 - d / 255)^a rounded half up, in double.
MLong LambdaRef(int a, int d) { return (MLong)std::floor(255.0 * std::pow(1.0 - d / 255.0, a) + 0.5); }

TEST(ZgtEyes, SmoothingTablesFollowTheirCurves) {
  const MByte *t2 = g_LAMBDA_Table_ALPHA2, *t6 = g_LAMBDA_Table_ALPHA6;
  const MLong head2[4] = {255, 253, 251, 249}, head6[4] = {255, 249, 243, 238};
  for (int d = 0; d < 4; ++d) {
    EXPECT_EQ(head2[d], t2[d]);
    EXPECT_EQ(head6[d], t6[d]);
  }
  for (int d = 0; d < 256; ++d) {
    ASSERT_EQ(LambdaRef(2, d), t2[d]) << d;
    ASSERT_EQ(LambdaRef(6, d), t6[d]) << d;
  }
  EXPECT_EQ(0, t2[255]);
  EXPECT_EQ(0, t6[255]);
}

TEST(ZgtEyes, ReduceRatioAndEyeRectangles) {
  const struct {
    MRECT r;
    MLong ratio;
  } ratios[] = {{{0, 0, 256, 256}, 1}, {{0, 0, 257, 256}, 2},    {{10, 10, 522, 522}, 2},
                {{0, 0, 640, 480}, 4}, {{0, 0, 4000, 3000}, 16}, {{5, 5, 5, 9}, 1}};
  for (const auto &c : ratios) EXPECT_EQ(c.ratio, GT31_GetReduceRatio(&c.r, 65536)) << c.r.right;
  // Upright: half sizes (w + 3) / 6 and (h + 5) / 10 around each centre, aligned to 4 inside the face.
  const MRECT face{100, 100, 400, 400};
  const MPOINT level[2] = {{180, 210}, {320, 210}};
  MRECT a, b;
  ASSERT_EQ(0, GT31SetEyeRect(nullptr, nullptr, &face, 1, level, &a, &b));
  EXPECT_EQ(132, a.left);   // 180 - 50 = 130, up to 132
  EXPECT_EQ(228, a.right);  // 132 + (230 - 132) down to a multiple of 4
  EXPECT_EQ(180, a.top);    // 210 - 30
  EXPECT_EQ(240, a.bottom);
  EXPECT_EQ(272, b.left);
  // On its side (code 3): (w + 5) / 10 across, (h + 4) / 8 along: a taller rectangle.
  const MPOINT stacked[2] = {{200, 180}, {200, 220}};
  ASSERT_EQ(0, GT31SetEyeRect(nullptr, nullptr, &face, 3, stacked, &a, &b));
  EXPECT_EQ(172, a.left);
  EXPECT_EQ(228, a.right);
  EXPECT_EQ(144, a.top);
  EXPECT_EQ(216, a.bottom);
  // A rectangle clipped by the face side, and a centre outside the face.
  const MPOINT edge[2] = {{101, 210}, {320, 210}};
  ASSERT_EQ(0, GT31SetEyeRect(nullptr, nullptr, &face, 1, edge, &a, &b));
  EXPECT_EQ(100, a.left);
  EXPECT_EQ(148, a.right);
  const MPOINT outside[2] = {{180, 210}, {401, 210}};
  EXPECT_EQ(ZGT_ERR_EYE_OUTSIDE, GT31SetEyeRect(nullptr, nullptr, &face, 1, outside, &a, &b));
  EXPECT_EQ(ZGT_ERR_NO_EYES, GT31SetEyeRect(nullptr, nullptr, &face, 1, nullptr, &a, &b));
}

TEST(ZgtEyes, BlobExtractionAndTrim) {
  // A blob of 255 pixels with a hole; the seed is taken even where it is not 255.
  MLong w = 8, h = 6;
  std::vector<MByte> plane = {0, 0,   0,   0,   0,   0, 0, 0,    //
                              0, 255, 255, 255, 0,   0, 0, 0,    //
                              0, 255, 0,   255, 0,   0, 0, 255,  //
                              0, 255, 255, 255, 255, 0, 0, 255,  //
                              0, 0,   0,   0,   0,   0, 0, 0,    //
                              0, 0,   0,   0,   0,   0, 0, 0};
  std::vector<MWord> list(2 * w * h);
  MLong n = 0;
  MPOINT c{};
  ExtractBlob_4Con(plane.data(), w, w, h, MPOINT{2, 2}, list.data(), w * h, &n, &c);
  EXPECT_EQ(10, n);  // the seed and the ring around it
  EXPECT_EQ(128, plane[2 * w + 2]);
  EXPECT_EQ(128, plane[3 * w + 4]);
  EXPECT_EQ(255, plane[2 * w + 7]);  // the other blob is left
  // Centroid ((sum + n / 2) / n): x = (2 + 1+2+3 + 1+3 + 1+2+3+4 + 5) / 10 -> 2, y = (22 + 5) / 10 -> 2.
  EXPECT_EQ(2, c.x);
  EXPECT_EQ(2, c.y);
  // A list of capacity 3 takes three pixels.
  ExtractBlob_4Con(plane.data(), w, w, h, MPOINT{7, 2}, list.data(), 3, &n, nullptr);
  EXPECT_EQ(2, n);
  // Trim: content touching the left edge loses the first four columns; the rect is kept.
  Pool pool;
  MaskBuf m(pool.handle, 20, 12);
  for (MLong y = 4; y < 8; ++y)
    for (MLong x = 1; x < 10; ++x) m.at(x, y) = 200;
  m.mask.rect = MRECT{1, 2, 3, 4};
  _TrimMask(&m.mask);
  EXPECT_EQ(0, m.at(3, 5));
  EXPECT_EQ(200, m.at(4, 5));
  EXPECT_EQ(200, m.at(9, 7));
  EXPECT_EQ(1, m.mask.rect.left);
  EXPECT_EQ(4, m.mask.rect.bottom);
  // Content near the bottom edge loses the last four rows.
  GT31MaskSet(&m.mask, 0);
  for (MLong x = 6; x < 12; ++x) m.at(x, 8) = 90, m.at(x, 6) = 90;
  _TrimMask(&m.mask);
  EXPECT_EQ(0, m.at(7, 8));
  EXPECT_EQ(90, m.at(7, 6));
}

// ---- Tuning against the row rule -------------------------------------------------------------

// One row of a band (signed) or of the coarsest level, as the rule states it.
void RefRow(MByte *row, MLong n, bool band, int a, MLong g, const std::vector<MLong> &m) {
  const MLong lo = band ? -128 : 0, hi = band ? 127 : 255;
  std::vector<MLong> p(n), q(n);
  for (MLong i = 0; i < n; ++i) p[i] = band ? (int8_t)row[i] : row[i];
  auto w = [&](MLong d) { return LambdaRef(a, (int)std::min<MLong>(d, 255)); };
  MLong s = p[n - 1];
  for (MLong i = n - 1; i >= 0; --i) {
    const MLong t = w(std::abs(s - p[i]));
    s = (p[i] * (255 - t) + s * t + 128) >> 8;
    q[i] = std::clamp(s, lo, hi);
  }
  s = p[0];
  for (MLong i = 0; i < n; ++i) {
    if (!band && m[i] == 0) continue;
    const MLong t = w(std::abs(s - p[i]));
    s = (p[i] * (255 - t) + s * t + 128) >> 8;
    if (m[i] == 0) continue;
    const MLong diff = p[i] - ((s + q[i]) >> 1);
    if (band ? diff >= 1 : diff > -3)
      row[i] = (MByte)std::clamp((p[i] * 256 + ((diff * g * m[i] + 4) >> 3)) >> 8, lo, hi);
  }
}

TEST(ZgtEyes, TuningMatchesTheRowRuleOnEveryLevel) {
  const struct { MLong ratio, level, g1, g2; } cases[] = {{1, 50, 12, 8}, {2, 100, 24, 14}, {4, 80, 19, 13}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ratio);
    Pool pool;
    const MLong W = 64, H = 48;
    Img img(pool.handle, GT31_FMT_GRAY, W, H);
    for (MLong y = 0; y < H; ++y)
      for (MLong x = 0; x < W; ++x)
        img.im.pBuffer[y * img.im.lPitch[0] + x] = (MByte)(120 + 40 * std::sin(x * 0.37) * std::cos(y * 0.23) +
                                                           ((x * 7 + y * 13) % 23) + ((x / 9 + y / 7) % 2) * 30);
    const MLong mw = W / c.ratio, mh = H / c.ratio;
    MaskBuf mask(pool.handle, mw, mh);
    for (MLong y = 0; y < mh; ++y)
      for (MLong x = 0; x < mw; ++x) mask.at(x, y) = (MByte)std::min<MLong>(255, 9 * std::abs(x - mw / 2) + 5 * y);
    mask.at(0, 0) = 0;
    // Reference: the toolkit's pyramid, the rule on each level, the toolkit's synthesis.
    Img ref(pool.handle, GT31_FMT_GRAY, W, H);
    std::memcpy(ref.im.pBuffer, img.im.pBuffer, (size_t)(ref.im.lPitch[0] * H));
    GT31ImgBlockPyramid ipb{0, nullptr};
    MRECT A, D;
    GT31SetRectExt(&A, 16);
    GT31SetRectExt(&D, 8);
    const MSIZE block{W, H};
    ASSERT_EQ(0, GT31IPB_Create(pool.handle, &ipb, GT31_FMT_GRAY, W, H, &block, &A, &D, 3, 0, 1));
    GT31IPB_SetPosEx(&ipb, 0, 0, W, H, W, H);
    ASSERT_EQ(0, GT31IPB_UpdateBlock(&ipb, &ref.im, 1));
    GT31BlockPyramid &py = ipb.pPyramids[0];
    ASSERT_EQ(0, GT31PB_Analysis(pool.handle, &py, nullptr));
    const MLong gains[3] = {4, c.g1, c.g2};
    for (MLong k = c.ratio == 1 ? 0 : 1; k <= 2; ++k) {
      GT31CBlock &b = k < 2 ? py.pDetail[k] : py.pGauss[2];
      const MLong bw = b.lWidth - b.lLeft - b.lRight, bh = b.lHeight - b.lTop - b.lBottom;
      const int a = k == 2 || bw / mw < 2 ? 2 : 6;
      for (MLong y = 0; y < bh; ++y) {
        std::vector<MLong> m(bw);
        for (MLong x = 0; x < bw; ++x) m[x] = mask.at((x * ((mw << 16) / bw)) >> 16, (y * ((mh << 16) / bh)) >> 16);
        RefRow(b.pData + b.lLeft + (b.lTop + y) * b.lPitch, bw, k < 2, a, gains[k], m);
      }
    }
    for (MLong k = 1; k >= 0; --k)
      ASSERT_EQ(0, GT31CB_Synthesis(pool.handle, &py.pGauss[k], &py.pDetail[k], &py.pGauss[k + 1]));
    ASSERT_EQ(0, GT31IPB_UpdateBlock(&ipb, &ref.im, 0));
    GT31IPB_Release(pool.handle, &ipb);
    // The effect's step.
    const std::vector<MByte> before = img.Bytes();
    GT31Image view = img.im;
    ASSERT_EQ(0, GT31EyeTuningByMask(pool.handle, &view, c.level, &mask.mask, c.ratio));
    EXPECT_EQ(ref.Bytes(), img.Bytes());
    EXPECT_NE(before, img.Bytes());
  }
}

// ---- The effect on the synthetic face --------------------------------------------------------

TEST(ZgtEyes, LiftsIrisAndScleraAndLeavesSkin) {
  FeatureScene s(MakeFeatureFace());
  ASSERT_EQ(0, s.rc);
  std::vector<double> sclera;
  for (MLong level : {40, 100}) {
    ASSERT_EQ(0, s.Run(Effect::kEyes, level));
    const PartChange c = s.Parts();
    sclera.push_back(c.dY[kSclera]);
    EXPECT_GT(c.dY[kIris], 2.0) << level;
    EXPECT_EQ(0, c.changed[kLips] + c.changed[kTeeth] + c.changed[kMouth] + c.changed[kBackground]);
    // Skin changes only in a rim around the eyes, and only a little.
    EXPECT_LT(c.changed[kSkin], c.n[kSkin] / 40);
    EXPECT_LT(std::abs(c.dY[kSkin]), 0.3);
    // Only luma samples move.
    for (size_t i = 1; i < s.px.size(); i += 2) ASSERT_EQ(s.before[i], s.px[i]) << "chroma byte " << i;
  }
  EXPECT_GT(sclera[0], 5.0);
  EXPECT_GT(sclera[1], sclera[0] + 5.0);
  // Level 0 and below: not a byte moves.
  for (MLong level : {0, -5}) {
    ASSERT_EQ(0, s.Run(Effect::kEyes, level));
    EXPECT_EQ(s.before, s.px);
  }
}

// Faces of the same picture side by side: the eyes of one change, the other's stay as they were.
struct TwoFaces {
  TwoFaces() {
    const FeatureFace f = MakeFeatureFace();
    w = 2 * f.w;
    h = f.h;
    px.assign((size_t)2 * w * h, 0);
    const std::vector<MByte> one = f.Yuyv();
    for (MLong y = 0; y < h; ++y)
      for (int k = 0; k < 2; ++k)
        std::memcpy(&px[(size_t)(y * 2 * w + k * 2 * f.w)], &one[(size_t)(y * 2 * f.w)], (size_t)2 * f.w);
    for (int k = 0; k < 2; ++k) {
      rects[k] = MRECT{f.rect.left + k * f.w, f.rect.top, f.rect.right + k * f.w, f.rect.bottom};
      for (const MPOINT &p : f.pts) pts[k].push_back(MPOINT{p.x + k * f.w, p.y});
      lists[k] = FacePointList{pts[k].data(), 95};
    }
    half = f.w;
  }
  long ChangedIn(const std::vector<MByte> &before, int k) const {
    long n = 0;
    for (MLong y = 0; y < h; ++y)
      for (MLong x = k * half; x < (k + 1) * half; ++x)
        n += before[(size_t)(y * 2 * w + 2 * x)] != px[(size_t)(y * 2 * w + 2 * x)];
    return n;
  }
  MLong w, h, half;
  std::vector<MByte> px;
  MRECT rects[2];
  std::vector<MPOINT> pts[2];
  FacePointList lists[2];
};

TEST(ZgtEyes, OneFaceFailureDoesNotSkipTheOthers) {
  const struct {
    const char *what;
    MLong result;
  } cases[] = {{"first face's eyes outside its rectangle", ZGT_ERR_EYE_OUTSIDE},
               {"first face without skin", 0},
               {"first face's eye points far out, their sums beyond 32 bits", ZGT_ERR_EYE_OUTSIDE}};
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(cases[c].what);
    TwoFaces t;
    if (c == 0)
      t.rects[0].bottom = t.pts[0][39].y - 10;  // still 100 rows and more, the eyes below it
    else if (c == 2)
      for (int i : {39, 42, 45, 48, 51, 54, 57, 60}) t.pts[0][(size_t)i] = MPOINT{600000000, 600000000};
    else
      for (MLong y = 0; y < t.h; ++y)
        for (MLong x = 0; x < t.half; ++x)
          t.px[(size_t)(y * 2 * t.w + 2 * x)] = 100, t.px[(size_t)(y * 2 * t.w + 4 * (x / 2) + 1)] = 160;
    const std::vector<MByte> before = t.px;
    Pool pool;
    MHandle e = nullptr;
    ASSERT_EQ(0, ZGT_Init(pool.handle, &e));
    ZGTImage img = PublicImage(t.px.data(), t.w, t.h);
    ZGTFaceList fl{t.rects, nullptr, t.lists, 2};
    ASSERT_EQ(0, ZGT_ResetFacesInImage(e, &img, &fl));
    EXPECT_EQ(cases[c].result, ZGT_Eye_Brightening(e, &img, &img, 0));
    EXPECT_EQ(0, t.ChangedIn(before, 0));
    EXPECT_GT(t.ChangedIn(before, 1), 200);
    ZGT_UnInit(e);
  }
}

// A YUYV record over a picture.
GT31Image Yuyv(std::vector<MByte> &px, MLong w, MLong h) {
  GT31Image img{};
  img.lWidth = w, img.lHeight = h, img.dwFormat = GT31_FMT_YUYV, img.lPitch[0] = 2 * w, img.pBuffer = px.data();
  return img;
}

TEST(ZgtEyes, SmallFacesAndSmallEyes) {
  // A face rectangle whose aligned size is 96 x 100 is left alone; 100 x 100 is worked on (the
  // second centre put beside the first, inside the small face).
  const FeatureFace f = MakeFeatureFace();
  const MPOINT e0{(f.pts[39].x + f.pts[45].x) / 2, (f.pts[42].y + f.pts[48].y) / 2};
  const MPOINT c[2] = {e0, {e0.x + 20, e0.y}};
  for (MLong width : {96, 100}) {
    Pool pool;
    std::vector<MByte> px = f.Yuyv();
    const std::vector<MByte> before = px;
    GT31Image img = Yuyv(px, f.w, f.h);
    const MLong l = (e0.x - 40) & ~3, t = (e0.y - 40) & ~3;
    const MRECT face{l, t, l + width, t + 100};
    EXPECT_EQ(0, GT31EyeShining(pool.handle, &img, &face, 1, c, 100, &img));
    EXPECT_EQ(width == 100, px != before) << width;
  }
  // An eye whose mask would be under 4 pixels wide gets none; the other eye still does.
  Pool pool;
  std::vector<MByte> px = f.Yuyv();
  GT31Image img = Yuyv(px, f.w, f.h);
  const MRECT face{64, 88, 336, 388};
  const MPOINT a{(f.pts[39].x + f.pts[45].x) / 2 & ~3, f.pts[39].y & ~3}, b{(f.pts[51].x + f.pts[57].x) / 2 & ~3, a.y};
  const MRECT narrow{a.x - 4, a.y - 12, a.x, a.y + 12}, wide{b.x - 24, b.y - 12, b.x + 24, b.y + 12};
  GT31Mask m[2] = {};
  ASSERT_EQ(0, GT31DoubleEyeMask(pool.handle, &img, &face, 1, 2, &narrow, &wide, &m[0], &m[1]));
  EXPECT_EQ(nullptr, m[0].pData);
  ASSERT_NE(nullptr, m[1].pData);
  EXPECT_EQ(24, m[1].lWidth);
  EXPECT_EQ(12, m[1].lHeight);
  GT31MaskRelease(pool.handle, &m[1]);
  // No skin colour anywhere: no seed, nothing to do.
  for (size_t i = 0; i < px.size(); i += 4) px[i] = 100, px[i + 1] = 160, px[i + 2] = 100, px[i + 3] = 100;
  EXPECT_EQ(ZGT_ERR_NOTHING, GT31DoubleEyeMask(pool.handle, &img, &face, 1, 2, &narrow, &wide, &m[0], &m[1]));
}

// The open background of the skin map against the four scans written out one direction at a time
// along each line: maps of skin islands, rings, holes and lone pixels on odd sizes, single rows and
// columns, values near 255 (the 8-bit sums wrap) and a pitch wider than the map.
TEST(ZgtEyes, EnclosedSkinMatchesTheFourScans) {
  const MLong sizes[][2] = {{1, 1}, {1, 9}, {11, 1}, {7, 5}, {33, 17}, {64, 48}, {129, 71}};
  uint32_t seed = 5;
  auto next = [&]() { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
  int opened = 0, kept = 0;
  for (const auto &sz : sizes)
    for (int pattern = 0; pattern < 3; ++pattern) {
      const MLong w = sz[0], h = sz[1], pitch = w + 3;
      std::vector<MByte> px((size_t)(pitch * h), 77);
      for (MLong y = 0; y < h; ++y)
        for (MLong x = 0; x < w; ++x) {
          MByte v = 0;
          if (pattern == 0) v = next() % 3 == 0 ? (MByte)(next() % 256) : 0;  // scattered skin
          if (pattern == 1) {  // a ring of skin around a hole, with a notch, and values that wrap
            const MLong dx = 2 * x - w, dy = 2 * y - h, r = dx * dx + dy * dy, R = (w * w + h * h) / 4;
            v = r < R && r > R / 4 && !(dy > 0 && std::abs(dx) < 3) ? (MByte)(253 + next() % 3) : 0;
          }
          if (pattern == 2) v = (x / 3 + y / 4) % 2 ? (MByte)(1 + next() % 4) : 0;  // a checker of small values
          px[(size_t)(y * pitch + x)] = v;
        }
      const std::vector<MByte> before = px;
      GT31Mask m{};
      m.pData = px.data();
      m.lPitch = pitch;
      m.lWidth = w;
      m.lHeight = h;
      m.rect = MRECT{0, 0, w, h};
      Pool pool;
      ASSERT_EQ(0, GT31EncloseSkin(pool.handle, &m));
      // Each line scanned from either end: a background pixel with skin anywhere before it, or a
      // pixel right after skin, counts.
      std::vector<MByte> K((size_t)(w * h));
      for (MLong y = 0; y < h; ++y)
        for (MLong x = 0; x < w; ++x) K[(size_t)(y * w + x)] = before[(size_t)(y * pitch + x)];
      auto skin = [&](MLong x, MLong y) { return before[(size_t)(y * pitch + x)] != 0; };
      auto scan = [&](MLong x, MLong y, MLong dx, MLong dy, MLong n) {
        bool met = false;
        for (MLong i = 1; i < n; ++i) {
          const MLong px0 = x + (i - 1) * dx, py0 = y + (i - 1) * dy, qx = x + i * dx, qy = y + i * dy;
          met = met || skin(px0, py0);
          const bool counts = skin(px0, py0) || (!skin(qx, qy) && met);
          K[(size_t)(qy * w + qx)] = (MByte)(K[(size_t)(qy * w + qx)] + counts);
        }
      };
      for (MLong y = 0; y < h; ++y) scan(0, y, 1, 0, w), scan(w - 1, y, -1, 0, w);
      for (MLong x = 0; x < w; ++x) scan(x, 0, 0, 1, h), scan(x, h - 1, 0, -1, h);
      for (MLong y = 0; y < h; ++y) {
        for (MLong x = 0; x < w; ++x) {
          const MByte want = K[(size_t)(y * w + x)] < 3 ? 255 : before[(size_t)(y * pitch + x)];
          ASSERT_EQ(want, px[(size_t)(y * pitch + x)]) << w << "x" << h << " pattern " << pattern << " at " << x << ","
                                                       << y;
          (want == 255 && before[(size_t)(y * pitch + x)] != 255 ? opened : kept)++;
        }
        ASSERT_EQ(77, px[(size_t)(y * pitch + w)]);  // the row's padding stays
      }
    }
  EXPECT_GT(opened, 1000);
  EXPECT_GT(kept, 1000);
}

TEST(ZgtEyes, DenseLargeEyeMaskKeepsItsRing) {
  // A wide eye rectangle (160 x 40) mostly covered by one bluish blob: the blob becomes the mask
  // (220, eroded), and the disc shaping keeps its core and lowers its far ends. Its weighted
  // moments pass 32 bits.
  const MLong W = 480, H = 136;
  afmtest::Bgr bgr(W, H);
  const double cx = 160 + 80, cy = 20 + 20;
  for (MLong y = 0; y < H; ++y)
    for (MLong x = 0; x < W; ++x) {
      MByte *p = bgr.px(x, y);
      const bool blob = std::hypot((x - cx) / 70.0, (y - cy) / 16.0) <= 1.0;
      p[0] = blob ? 170 : 110, p[1] = blob ? 140 : 160, p[2] = blob ? 120 : 230;
    }
  std::vector<MByte> px((size_t)2 * W * H);
  afmBGRIMG2YUYV(bgr.data.data(), bgr.pitch, px.data(), 2 * W, W, H);
  GT31Image img = Yuyv(px, W, H);
  Pool pool;
  const MRECT face{0, 0, W, H}, eye{160, 20, 320, 60}, other{20, 20, 120, 60};
  GT31Mask m[2] = {};
  ASSERT_EQ(0, GT31DoubleEyeMask(pool.handle, &img, &face, 1, 1, &eye, &other, &m[0], &m[1]));
  ASSERT_NE(nullptr, m[0].pData);
  auto at = [&](MLong x, MLong y) { return (MLong)m[0].pData[y * m[0].lPitch + x]; };
  // Variance of the eroded blob about (69^2 + 15^2) / 4: core within |dx| < 43, ring to 50, 64 beyond.
  EXPECT_GE(at(80, 20), 200);
  EXPECT_GE(at(80 + 30, 20), 200);
  EXPECT_NEAR(128, at(80 + 47, 20), 30);
  EXPECT_NEAR(64, at(80 + 60, 20), 25);
  EXPECT_EQ(0, at(80, 1));
  GT31MaskRelease(pool.handle, &m[0]);
  GT31MaskRelease(pool.handle, &m[1]);
}

TEST(ZgtEyes, LayoutsAndDestination) {
  FeatureScene s(MakeFeatureFace());
  // Groups of eight pixels do not fit the eye grid of four.
  ZGTImage y8 = s.img;
  y8.dwFormat = ZGT_FMT_Y8U4V4;
  EXPECT_EQ(ZGT_ERR_FORMAT, ZGT_Eye_Brightening(s.engine, &y8, &y8, 0));
  EXPECT_EQ(s.before, s.px);
  // Masks from the source, changes in the destination only around the eyes.
  std::vector<MByte> copy = s.before;
  ZGTImage dst = PublicImage(copy.data(), s.face.w, s.face.h);
  ZGT_SetEyeBrightLevel(s.engine, 80);
  ASSERT_EQ(0, ZGT_Eye_Brightening(s.engine, &s.img, &dst, 0));
  EXPECT_EQ(s.before, s.px);
  EXPECT_NE(s.before, copy);
}

}  // namespace

// A face the photo's edge cuts between its eyes: the eye whose centre lies beyond the edge is left
// alone and the other is brightened. With both centres beyond it the face is refused as before.
TEST(ZgtEyes, AnEyeBeyondThePhotosEdgeLeavesTheOtherBrightened) {
  const FeatureFace f = MakeFeatureFace();
  auto centre = [&](int a) { return (f.pts[a].x + f.pts[a + 3].x + f.pts[a + 6].x + f.pts[a + 9].x + 2) / 4; };
  const MLong c0 = centre(39), c1 = centre(51), mid = ((c0 + c1) / 2) & ~1;
  const struct {
    const char *what;
    MLong x0, w;
    MLong result;
    MLong eyeLeft, eyeRight;  // columns of the photo where the brightened eye's iris lies
  } cases[] = {
      {"right edge between the eyes", 0, mid, 0, 0, mid},
      {"left edge between the eyes", mid, f.w - mid, 0, 0, f.w - mid},
      {"right edge just past the first eye's centre", 0, (c0 + 4) & ~1, 0, 0, (c0 + 4) & ~1},
      {"right edge before the first eye's centre", 0, (c0 - 6) & ~1, ZGT_ERR_EYE_OUTSIDE, 0, 0},
  };
  const std::vector<MByte> whole = f.Yuyv();
  // The whole face gives the bytes it gave before faces cut by the edge were brightened.
  {
    std::vector<MByte> px = whole;
    std::vector<MPOINT> pts = f.pts;
    MRECT rect = f.rect;
    FacePointList list{pts.data(), 95};
    Pool pool;
    MHandle e = nullptr;
    ASSERT_EQ(0, ZGT_Init(pool.handle, &e));
    ZGTImage img = PublicImage(px.data(), f.w, f.h);
    ZGTFaceList fl{&rect, nullptr, &list, 1};
    ASSERT_EQ(0, ZGT_ResetFacesInImage(e, &img, &fl));
    ASSERT_EQ(0, ZGT_SetEyeBrightLevel(e, 100));
    ASSERT_EQ(0, ZGT_Eye_Brightening(e, &img, &img, 0));
    ZGT_UnInit(e);
    uint64_t v = 1469598103934665603ull;
    for (MByte c : px) v = (v ^ c) * 1099511628211ull;
    EXPECT_EQ(v, 9086490262077277312ull);
  }
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<MByte> px((size_t)2 * k.w * f.h);
    for (MLong y = 0; y < f.h; ++y)
      std::memcpy(&px[(size_t)(2 * k.w * y)], &whole[(size_t)(2 * (f.w * y + k.x0))], (size_t)(2 * k.w));
    const std::vector<MByte> before = px;
    std::vector<MPOINT> pts;
    for (const MPOINT &p : f.pts) pts.push_back(MPOINT{p.x - k.x0, p.y});
    MRECT rect{std::max<MLong>(f.rect.left - k.x0, 0), f.rect.top, std::min<MLong>(f.rect.right - k.x0, k.w),
               f.rect.bottom};
    FacePointList list{pts.data(), 95};
    Pool pool;
    MHandle e = nullptr;
    ASSERT_EQ(0, ZGT_Init(pool.handle, &e));
    ZGTImage img = PublicImage(px.data(), k.w, f.h);
    ZGTFaceList fl{&rect, nullptr, &list, 1};
    ASSERT_EQ(0, ZGT_ResetFacesInImage(e, &img, &fl));
    ASSERT_EQ(0, ZGT_SetEyeBrightLevel(e, 100));
    EXPECT_EQ(k.result, ZGT_Eye_Brightening(e, &img, &img, 0));
    ZGT_UnInit(e);
    double irisRise = 0;
    long iris = 0, elsewhere = 0;
    for (MLong y = 0; y < f.h; ++y)
      for (MLong x = 0; x < k.w; ++x) {
        const size_t i = (size_t)(2 * (k.w * y + x));
        ASSERT_EQ(before[i + 1], px[i + 1]) << "chroma at " << x << "," << y;
        const MByte part = f.LabelAt(x + k.x0, y);
        if (part == kIris && x >= k.eyeLeft && x < k.eyeRight) {
          irisRise += (double)px[i] - before[i];
          ++iris;
        } else if (part != kSkin && part != kSclera && part != kIris && part != kPouch) {
          elsewhere += px[i] != before[i];
        }
      }
    EXPECT_EQ(elsewhere, 0);
    if (k.result != 0) {
      EXPECT_EQ(before, px);
      continue;
    }
    ASSERT_GT(iris, 50);
    EXPECT_GT(irisRise / (double)iris, 2.0);
  }
}
