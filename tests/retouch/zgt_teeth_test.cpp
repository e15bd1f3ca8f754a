// Teeth whitening with its mouth and tooth masks: the whitening arithmetic and every layout, the
// generator and the k-means, the mouth search by orientation, the effect on a synthetic face, and
// the three effects on the face turned by quarter turns.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "gt31_test_util.h"
#include "zgt_engine.h"
#include "zgt_feature_face.h"
#include "zgt_features.h"

using namespace gt31test;

namespace {

TEST(ZgtTeeth, WhiteningArithmetic) {
  // One pixel per case on three YUV bytes a pixel (two equal rows), mask weight m, level 50
  // (strength 180): luma + e, U + d, V - d / 2, by the rule written out by hand.
  const struct {
    MLong y, u, v, m, Y, U, V;
  } cases[] = {
      {150, 100, 150, 255, 192, 139, 131},  // g 60, d 39
      {150, 99, 150, 255, 192, 139, 130},   // d 40
      {150, 80, 150, 255, 192, 121, 130},   // d 67 eased to 41
      {150, 80, 180, 255, 192, 96, 172},    // V above 170: d 16
      {150, 80, 210, 255, 192, 84, 208},    // and V - Y above 47: d 4
      {150, 130, 150, 255, 150, 130, 150},  // g 0, and the chroma is not pushed towards yellow
      {150, 129, 150, 255, 151, 129, 150},  // g 2, and the chroma is not pushed towards yellow
      {150, 131, 150, 255, 150, 131, 150},  // U above 130: nothing
      {250, 60, 140, 255, 255, 103, 119},   // d 95 eased to 43, luma clamped
      {150, 100, 150, 100, 166, 115, 143},  // a weaker mask: e 16, d 15
      {150, 100, 150, 0, 150, 100, 150},    // no mask: nothing
  };
  const MLong n = (MLong)(sizeof cases / sizeof cases[0]), W = n + 1;
  Pool pool;
  Img img(pool.handle, GT31_FMT_YUV, W, 2);
  MaskBuf mask(pool.handle, W, 2);
  for (MLong r = 0; r < 2; ++r)
    for (MLong i = 0; i < W; ++i) {
      MByte *p = img.im.pBuffer + r * img.im.lPitch[0] + 3 * i;
      const auto &c = cases[std::min(i, n - 1)];
      p[0] = (MByte)c.y, p[1] = (MByte)c.u, p[2] = (MByte)c.v;
      mask.at(i, r) = (MByte)c.m;
    }
  mask.mask.rect = MRECT{0, 0, W, 2};
  MRECT face{0, 0, W, 2};
  ASSERT_EQ(0, GT31TW_ToothWhite(&img.im, &face, &mask.mask, 50));
  for (MLong i = 0; i < n; ++i)
    for (MLong r = 0; r < 2; ++r) {
      const MByte *p = img.im.pBuffer + r * img.im.lPitch[0] + 3 * i;
      EXPECT_EQ(cases[i].Y, p[0]) << i;
      EXPECT_EQ(cases[i].U, p[1]) << i;
      EXPECT_EQ(cases[i].V, p[2]) << i;
    }
  // A unit whose mask sample is 0 stays even when the weights beside it are not.
  Img one(pool.handle, GT31_FMT_YUV, 4, 2);
  MaskBuf half(pool.handle, 2, 1);
  for (MLong i = 0; i < 4 * 3; i += 3)
    for (MLong r = 0; r < 2; ++r)
      one.im.pBuffer[r * one.im.lPitch[0] + i] = 150, one.im.pBuffer[r * one.im.lPitch[0] + i + 1] = 100,
                                            one.im.pBuffer[r * one.im.lPitch[0] + i + 2] = 150;
  half.at(1, 0) = 255;
  half.mask.rect = MRECT{0, 0, 2, 1};
  const std::vector<MByte> before = one.Bytes();
  MRECT f2{0, 0, 4, 2};
  ASSERT_EQ(0, GT31TW_ToothWhite(&one.im, &f2, &half.mask, 50));
  EXPECT_EQ(before[3], one.im.pBuffer[3]);  // pixel 1: mask sample (0, 0) is 0
  EXPECT_NE(before[6], one.im.pBuffer[6]);  // pixel 2: mask sample (1, 0)
}

TEST(ZgtTeeth, EveryLayoutWhitensAsThreeBytesAPixel) {
  // Flat 2 x 2 units of random colour (chroma shared as every layout stores it), a uniform mask at
  // half size: each layout must give the result of three YUV bytes a pixel.
  const MLong W = 16, H = 8;
  std::mt19937 rng(11);
  std::vector<MDWord> unit((W / 2) * (H / 2));
  for (MDWord &u : unit) u = (MDWord)((60 + rng() % 180) << 16 | (70 + rng() % 70) << 8 | (110 + rng() % 100));
  auto colour = [&](MLong x, MLong y) { return unit[(y / 2) * (W / 2) + x / 2]; };
  Pool pool;
  MaskBuf mask(pool.handle, W / 2, H / 2);
  GT31MaskSet(&mask.mask, 200);
  mask.mask.rect = MRECT{0, 0, W / 2, H / 2};
  auto run = [&](MDWord fmt, std::vector<MDWord> *out) {
    Img img(pool.handle, fmt, W, H);
    GT31Image p = img.Planes();
    for (MLong y = 0; y < H; ++y)
      for (MLong x = 0; x < W; ++x) GT31ImgSetPixel(&p, x, y, colour(x, y));
    MRECT face{0, 0, W, H};
    ASSERT_EQ(0, GT31TW_ToothWhite(&img.im, &face, &mask.mask, 60));
    out->clear();
    for (MLong y = 0; y < H; ++y)
      for (MLong x = 0; x < W; ++x) out->push_back(GT31ImgGetPixel(&p, x, y));
  };
  std::vector<MDWord> ref, got;
  run(GT31_FMT_YUV, &ref);
  long moved = 0;
  for (MLong i = 0; i < W * H; ++i) moved += ref[i] != colour(i % W, i / W);
  EXPECT_GT(moved, W * H / 2);
  for (MDWord fmt : {GT31_FMT_YUYV, GT31_FMT_Y1VY0U, GT31_FMT_YUV422P, GT31_FMT_YUV422LP, GT31_FMT_YUV444P,
                     GT31_FMT_YUV420P, GT31_FMT_YUV420LP, GT31_FMT_YUV420VU}) {
    run(fmt, &got);
    EXPECT_EQ(ref, got) << std::hex << fmt;
  }
}

TEST(ZgtTeeth, RandomIsTheMinimalStandardGenerator) {
  std::minstd_rand ref(1);
  MLong s = 1;
  for (int i = 0; i < 10000; ++i) {
    s = _Random(s);
    ASSERT_EQ((MLong)ref(), s) << i;
  }
  EXPECT_EQ(399268537, s);
  EXPECT_EQ(48271, _Random(1));
  EXPECT_EQ((MLong)((48271ull * 2147483646ull) % 2147483647ull), _Random(2147483646));
  // The k-means draws its first labels from it, state % k, starting at 1 every time.
  std::vector<MLong> samples(3 * 7, 0);
  std::vector<MByte> labels(7);
  MLong counts[3] = {9, 9, 9};
  ASSERT_EQ(0, _cvkmeans2_Opti(nullptr, samples.data(), 7, 3, 3, labels.data(), 0, 2, counts));
  std::minstd_rand again(1);
  for (int i = 0; i < 7; ++i) EXPECT_EQ((MLong)(again() % 3), labels[i]);
  EXPECT_EQ(0, counts[0] + counts[1] + counts[2]);
}

TEST(ZgtTeeth, KMeansSeparatesGroupsWithoutOverflow) {
  // 40,000 samples of the largest contrast (their squares sum past 2^31) beside 20,000 of none and
  // 3,000 far away in position: three clusters, each group whole.
  const MLong n = 63000;
  std::vector<MLong> s(3 * n);
  auto group = [&](MLong i) { return i < 40000 ? 0 : (i < 60000 ? 1 : 2); };
  for (MLong i = 0; i < n; ++i) {
    const MLong g = group(i);
    s[3 * i] = g == 2 ? 200 + i % 7 : i % 5;
    s[3 * i + 1] = i % 3;
    s[3 * i + 2] = g == 0 ? 255 * 255 : 0;
  }
  std::vector<MByte> labels(n);
  MLong counts[3] = {};
  Pool pool;
  ASSERT_EQ(0, _cvkmeans2_Opti(pool.handle, s.data(), n, 3, 3, labels.data(), 10, 2, counts));
  for (MLong i = 1; i < n; ++i)
    if (group(i) == group(i - 1)) {
      ASSERT_EQ(labels[i - 1], labels[i]) << i;
    }
  EXPECT_NE(labels[0], labels[40000]);
  EXPECT_NE(labels[0], labels[60000]);
  EXPECT_NE(labels[40000], labels[60000]);
  EXPECT_EQ(n, counts[0] + counts[1] + counts[2]);
  EXPECT_EQ(40000, counts[labels[0]]);
}

// A hue plane of one tone with a darker hole, and a skin view of skin everywhere.
struct MouthPlane {
  MouthPlane(MHandle mem, MLong size) : w(size), hue(mem, GT31_FMT_GRAY, size, size), skin(mem, size, size) {
    GT31MaskSet(&skin.mask, 255);
    skin.mask.rect = MRECT{0, 0, size, size};
    for (MLong y = 0; y < w; ++y) std::memset(hue.im.pBuffer + y * hue.im.lPitch[0], 150, (size_t)w);
  }
  void Hole(const MRECT &r) {
    for (MLong y = r.top; y < r.bottom; ++y)
      std::memset(hue.im.pBuffer + y * hue.im.lPitch[0] + r.left, 50, (size_t)(r.right - r.left));
  }
  MLong w;
  Img hue;
  MaskBuf skin;
};

TEST(ZgtTeeth, MouthIsSearchedInTheHalfOfTheChin) {
  Pool pool;
  MouthPlane p(pool.handle, 64);
  const MRECT below{28, 42, 38, 50}, above{28, 14, 38, 22}, left{12, 28, 20, 38}, right{44, 28, 52, 38};
  for (const MRECT &r : {below, above, left, right}) p.Hole(r);
  const struct {
    MLong code;
    MRECT found;
  } cases[] = {{1, below}, {0, below}, {5, below}, {12, below}, {99, below}, {-1, below}, {4, above}, {8, above},
               {9, above}, {3, left},  {10, left}, {11, left},  {2, right},  {6, right},  {7, right}};
  for (const auto &c : cases) {
    MaskBuf mouth(pool.handle, 64, 64);
    ASSERT_EQ(0, GT31TW_GetMouthMask(pool.handle, &p.hue.im, &p.skin.mask, c.code, nullptr, 0, &mouth.mask));
    EXPECT_EQ(c.found.left, mouth.mask.rect.left) << c.code;
    EXPECT_EQ(c.found.top, mouth.mask.rect.top) << c.code;
    EXPECT_EQ(c.found.right, mouth.mask.rect.right) << c.code;
    EXPECT_EQ(c.found.bottom, mouth.mask.rect.bottom) << c.code;
  }
}

TEST(ZgtTeeth, FillsStayInsideTheirLists) {
  // One hole covering most of the searched half: its fill takes every pixel once, within the list.
  Pool pool;
  const MLong n = 128;
  MouthPlane p(pool.handle, n);
  p.Hole(MRECT{3, 67, n - 3, n - 3});
  MaskBuf mouth(pool.handle, n, n);
  ASSERT_EQ(0, GT31TW_GetMouthMask(pool.handle, &p.hue.im, &p.skin.mask, 1, nullptr, 0, &mouth.mask));
  EXPECT_EQ(3, mouth.mask.rect.left);
  EXPECT_EQ(67, mouth.mask.rect.top);
  EXPECT_EQ(n - 3, mouth.mask.rect.right);
  EXPECT_EQ(n - 3, mouth.mask.rect.bottom);
  long set = 0;
  for (MLong y = 0; y < n; ++y)
    for (MLong x = 0; x < n; ++x) set += mouth.at(x, y) == 255;
  EXPECT_EQ((n - 6) * (n - 70), set);
}

// ---- The effect ------------------------------------------------------------------------------

// Distance from (x, y) to the nearest pixel of the teeth or of the mouth's inside, up to `limit`.
bool NearMouth(const FeatureFace &f, MLong x, MLong y, MLong limit) {
  for (MLong j = -limit; j <= limit; ++j)
    for (MLong i = -limit; i <= limit; ++i) {
      const MLong a = x + i, b = y + j;
      if (a < 0 || b < 0 || a >= f.w || b >= f.h) continue;
      const MByte l = f.LabelAt(a, b);
      if (l == kTeeth || l == kMouth) return true;
    }
  return false;
}

TEST(ZgtTeeth, WhitensTheTeethAndLeavesLipsAndSkin) {
  FeatureScene s(MakeFeatureFace());
  ASSERT_EQ(0, s.rc);
  std::vector<double> lift;
  for (MLong level : {30, 60}) {  // the pipeline's intensities 50 and 100
    ASSERT_EQ(0, s.Run(Effect::kTeeth, level));
    const PartChange c = s.Parts();
    lift.push_back(c.dY[kTeeth]);
    EXPECT_GT(c.changed[kTeeth], c.n[kTeeth] * 9 / 10);
    EXPECT_GT(c.dU[kTeeth], 5.0) << "less yellow";
    EXPECT_LT(c.dV[kTeeth], 0.0);
    EXPECT_EQ(0, c.changed[kSkin] + c.changed[kSclera] + c.changed[kIris] + c.changed[kPouch] + c.changed[kBackground]);
    // The lips move only along the mouth's edge, where the soft mask reaches.
    EXPECT_LT(std::abs(c.dY[kLips]), 3.0);
    for (MLong y = 0; y < s.face.h; ++y)
      for (MLong x = 0; x < s.face.w; ++x)
        if (s.face.LabelAt(x, y) == kLips && s.Changed(x, y)) {
          ASSERT_TRUE(NearMouth(s.face, x, y, 8)) << x << "," << y;
        }
  }
  EXPECT_GT(lift[0], 8.0);
  EXPECT_GT(lift[1], lift[0] + 5.0);
  ASSERT_EQ(0, s.Run(Effect::kTeeth, 0));
  EXPECT_EQ(s.before, s.px);
}

// Distance of (x, y) from the contour's inner lip line (points 87 to 94, closed), 0 inside it.
double FromOpening(const FeatureFace &f, MLong x, MLong y) {
  bool inside = false;
  double d2 = 1e30;
  for (int i = 0, j = 7; i < 8; j = i++) {
    const MPOINT a = f.pts[87 + j], b = f.pts[87 + i];
    if ((a.y > y) != (b.y > y) && x < a.x + (double)(b.x - a.x) * (y - a.y) / (double)(b.y - a.y)) inside = !inside;
    const double ex = b.x - a.x, ey = b.y - a.y, px = x - a.x, py = y - a.y, len2 = ex * ex + ey * ey;
    const double t = len2 > 0 ? std::min(1.0, std::max(0.0, (px * ex + py * ey) / len2)) : 0.0;
    d2 = std::min(d2, (px - t * ex) * (px - t * ex) + (py - t * ey) * (py - t * ey));
  }
  return inside ? 0.0 : std::sqrt(d2);
}

// The tooth mask is dilated and smoothed at the skin mask's scale (several pixels a mask pixel) and
// reaches onto the lips; where the contour shows the mouth open, the whitening stays in the opening
// between its inner lip lines and fades within a thirty-second of the mouth's width beyond them.
TEST(ZgtTeeth, WhiteningStaysInTheContoursOpening) {
  for (MLong level : {30, 60}) {
    FeatureScene s(MakeFeatureFace());
    ASSERT_EQ(0, s.rc);
    const double width = s.face.pts[81].x - s.face.pts[75].x, ramp = std::max(2.0, std::floor(width / 32));
    ASSERT_EQ(0, s.Run(Effect::kTeeth, level));
    const PartChange c = s.Parts();
    EXPECT_GT(c.changed[kTeeth], c.n[kTeeth] * 9 / 10) << level;
    MLong lips = 0, far = 0;
    double farthest = 0;
    for (MLong y = 0; y < s.face.h; ++y)
      for (MLong x = 0; x < s.face.w; ++x) {
        if (s.face.LabelAt(x, y) != kLips || !s.Changed(x, y)) continue;
        ++lips;
        // A whitened unit is two pixels on two rows, weighed at its first one.
        const double d = FromOpening(s.face, x, y);
        farthest = std::max(farthest, d);
        far += d > ramp + 1.5;
      }
    EXPECT_EQ(far, 0) << "level " << level << ": " << lips << " lip pixels changed, the farthest " << farthest
                      << " pixels beyond the opening";
  }
}

// The synthetic face with its mouth redrawn. kClosed: lips over the whole mouth, a dark line where
// they meet and a pale patch on the lower lip (lip colour lifted, as a highlight), which the tooth
// filters take for teeth; the contour's inner lip lines meet on that line. kGreyTeeth: the open
// mouth with near-grey teeth, the contour's inner lines closed all the same. kYellowTeeth: lips up
// to the contour's inner lip lines, the opening between them filled with teeth (the dark inside
// below them) as yellow as the lips are red.
enum class Mouth { kClosed, kGreyTeeth, kYellowTeeth };

// The y of a polyline of contour points at x (between its ends).
double LineAt(const FeatureFace &f, std::initializer_list<int> idx, double x) {
  const int *i = idx.begin();
  for (size_t k = 0; k + 1 < idx.size(); ++k) {
    const MPOINT a = f.pts[i[k]], b = f.pts[i[k + 1]];
    if ((x - a.x) * (x - b.x) <= 0 && a.x != b.x) return a.y + (b.y - a.y) * (x - a.x) / (double)(b.x - a.x);
  }
  return -1.0;
}

FeatureFace Redrawn(FeatureFace f, Mouth m) {
  const double mx = (f.pts[75].x + f.pts[81].x) / 2.0, my = (f.pts[75].y + f.pts[81].y) / 2.0;
  const double lx = std::abs(f.pts[81].x - f.pts[75].x) / 2.0, ly = std::abs(f.pts[84].y - f.pts[78].y) / 2.0 + 6;
  for (MLong y = (MLong)(my - ly) - 1; y <= (MLong)(my + ly) + 1; ++y)
    for (MLong x = (MLong)(mx - lx) - 1; x <= (MLong)(mx + lx) + 1; ++x) {
      const double dx = (x - mx) / lx, dy = (y - my) / ly;
      if (std::hypot(dx, dy) > 1.0) continue;
      MByte *p = &f.bgr[(size_t)(3 * (y * f.w + x))];
      auto put = [&](MByte b, MByte g, MByte r, Part part) {
        p[0] = b, p[1] = g, p[2] = r;
        f.label[(size_t)(y * f.w + x)] = part;
      };
      if (m == Mouth::kGreyTeeth) {
        if (f.LabelAt(x, y) == kTeeth) put(196, 202, 206, kTeeth);
      } else if (m == Mouth::kYellowTeeth) {
        const double top = LineAt(f, {87, 88, 89, 90, 91}, x), bottom = LineAt(f, {91, 92, 93, 94, 87}, x);
        if (top < 0 || bottom < 0 || y < top || y > bottom)
          put(90, 80, 190, kLips);
        else if (y < top + 0.6 * (bottom - top))
          put(60, 130, 180, kTeeth);
        else
          put(40, 32, 70, kMouth);
      } else if (std::abs(y - my) <= 1.0) {
        put(50, 40, 110, kLips);
      } else if (std::hypot(dx / 0.35, (dy - 0.45) / 0.22) <= 1.0) {
        put(100, 175, 240, kLips);
      } else {
        put(79, 110, 195, kLips);
      }
    }
  if (m != Mouth::kYellowTeeth)
    for (int i = 87; i <= 94; ++i) f.pts[i].y = (MLong)my;
  return f;
}

// Teeth show only in an open mouth: on a closed one the pale patch of lip that passes the tooth
// filters is left alone, also when the whitening reads a 16-point list (no inner lip lines: the
// patch's lip colour decides). Teeth in the contour's opening are whitened however yellow, and
// near-grey teeth even where the contour misses the opening.
TEST(ZgtTeeth, ClosedMouthsKeepTheirLips) {
  const FeatureFace face = MakeFeatureFace();
  const struct {
    const char *name;
    Mouth mouth;
    bool sixteen, whitens;
  } cases[] = {
      {"closed, contour", Mouth::kClosed, false, false},
      {"closed, 16 points", Mouth::kClosed, true, false},
      {"grey teeth, the contour says closed", Mouth::kGreyTeeth, false, true},
      {"yellow teeth in the opening", Mouth::kYellowTeeth, false, true},
  };
  for (const auto &c : cases) {
    std::vector<MPOINT> pts16(16, MPOINT{0, 0});
    FeatureScene s(Redrawn(face, c.mouth));
    ASSERT_EQ(0, s.rc) << c.name;
    if (c.sixteen) {
      // The 16-point list's mouth: left corner, top, right corner, bottom.
      for (int k = 0; k < 4; ++k) pts16[8 + k] = s.face.pts[75 + 3 * k];
      s.list = FacePointList{pts16.data(), 16};
    }
    ASSERT_EQ(0, s.Run(Effect::kTeeth, 60)) << c.name;
    const PartChange ch = s.Parts();
    if (c.whitens) {
      EXPECT_GT(ch.changed[kTeeth], ch.n[kTeeth] * 9 / 10) << c.name;
      EXPECT_GT(ch.dY[kTeeth], 2.0) << c.name;
    } else {
      EXPECT_EQ(s.before, s.px) << c.name << ": " << ch.changed[kLips] << " lip pixels changed";
    }
  }
}

// The open-mouth filter on a strip of mouth whose other pixels have chroma (40, 0): a component stays
// when at least half of it lies inside the inner lip polygon (columns 30 to 39 here), or when its mean
// chroma is at most 3/4 of the rest's: (30, 0) is exactly 3/4 and stays, (30, 1) is just above.
TEST(ZgtTeeth, OpenMouthFilterKeepsHalfInsideOrGreyer) {
  Pool pool;
  const MLong w = 40, h = 6;
  MaskBuf tooth(pool.handle, w, h), label(pool.handle, w, h), mouth(pool.handle, w, h);
  GT31MaskSet(&mouth.mask, 255);
  Img yuv(pool.handle, GT31_FMT_YUV, w, h);
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) GT31ImgSetPixel(&yuv.im, x, y, 0x80A880);  // Y 128, U 128 + 40, V 128
  struct Part {
    MLong x0, x1, y0, y1, du, dv;
    bool keptWithPolygon, keptWithout;
  } parts[] = {
      {2, 6, 0, 4, 30, 0, true, true},      // greyer by exactly 3/4
      {9, 13, 0, 4, 30, 1, false, false},   // just less grey
      {28, 32, 0, 2, 40, 0, true, false},   // half inside the opening (columns 30, 31)
      {26, 32, 4, 5, 40, 0, false, false},  // a third inside (columns 30, 31 of 26 to 31)
  };
  for (const Part &p : parts)
    for (MLong y = p.y0; y < p.y1; ++y)
      for (MLong x = p.x0; x < p.x1; ++x) {
        tooth.at(x, y) = 200;
        GT31ImgSetPixel(&yuv.im, x, y, (MDWord)(128 << 16 | (128 + p.du) << 8 | (128 + p.dv)));
      }
  const std::vector<MByte> drawn(tooth.mask.pData, tooth.mask.pData + tooth.mask.lPitch * h);
  const MPOINT inner[8] = {{30, 0}, {35, 0}, {39, 0}, {39, 3}, {39, 5}, {35, 5}, {30, 5}, {30, 3}};
  std::vector<MWord> list(2 * w * h);
  for (const bool polygon : {true, false}) {
    std::memcpy(tooth.mask.pData, drawn.data(), drawn.size());
    ASSERT_TRUE(GT31TW_KeepOpenMouthTeeth(&tooth.mask, &label.mask, &mouth.mask, &yuv.im, polygon ? inner : nullptr,
                                          list.data(), w * h - 4));
    for (const Part &p : parts)
      EXPECT_EQ(polygon ? p.keptWithPolygon : p.keptWithout, tooth.at(p.x0, p.y0) == 200)
          << "part at " << p.x0 << "," << p.y0 << (polygon ? " with" : " without") << " the polygon";
  }
}

TEST(ZgtTeeth, FaceListsAndRefusedLayouts) {
  FeatureScene s(MakeFeatureFace());
  // Layouts of two bytes a pixel other than the pairs, and RGB, are refused before a byte is read.
  ZGT_SetTeethWhiteningLevel(s.engine, 60);
  for (MDWord fmt : {ZGT_FMT_GRAY, ZGT_FMT_YYUV, ZGT_FMT_UYVY, ZGT_FMT_Y8U4V4, ZGT_FMT_BGR, ZGT_FMT_RGB}) {
    ZGTImage as = s.img;
    as.dwFormat = fmt;
    EXPECT_EQ(ZGT_ERR_FORMAT, ZGT_Teeth_Whitening(s.engine, &as, &as, 0)) << fmt;
  }
  EXPECT_EQ(s.before, s.px);
  // Point lists: none -1301; a count without mouth points -1302.
  const FeatureFace &f = s.face;
  std::vector<MPOINT> twenty(f.pts.begin(), f.pts.begin() + 20);
  FacePointList bad{twenty.data(), 20};
  for (int c = 0; c < 2; ++c) {
    Pool pool;
    MHandle e = nullptr;
    ASSERT_EQ(0, ZGT_Init(pool.handle, &e));
    MRECT rect = f.rect;
    ZGTFaceList fl{&rect, nullptr, c == 0 ? nullptr : &bad, 1};
    ASSERT_EQ(0, ZGT_ResetFacesInImage(e, &s.img, &fl));
    ASSERT_EQ(0, ZGT_SkinMaskDetect(e, nullptr, &s.img, nullptr, nullptr));
    EXPECT_EQ(c == 0 ? ZGT_ERR_NO_POINTS : ZGT_ERR_POINT_COUNT, ZGT_Teeth_Whitening(e, &s.img, &s.img, 0));
    ZGT_UnInit(e);
  }
  EXPECT_EQ(s.before, s.px);
}

// ---- All three -------------------------------------------------------------------------------

TEST(ZgtFeatures, EntryChecks) {
  FeatureScene s(MakeFeatureFace());
  std::vector<MByte> other(2 * 200 * 480);
  ZGTImage small = PublicImage(other.data(), 200, 480), uyvy = s.img;
  uyvy.dwFormat = ZGT_FMT_UYVY;
  using Run = MLong (*)(MHandle, const ZGTImage *, ZGTImage *);
  const struct {
    const char *name;
    Run run;
    MLong (*set)(MHandle, MLong);
  } effects[] = {
      {"eyes", [](MHandle e, const ZGTImage *a, ZGTImage *b) { return ZGT_Eye_Brightening(e, a, b, 0); },
       ZGT_SetEyeBrightLevel},
      {"pouch", [](MHandle e, const ZGTImage *a, ZGTImage *b) { return ZGT_DePouch(e, a, b, 0, 0); },
       ZGT_SetDepouchLevel},
      {"teeth", [](MHandle e, const ZGTImage *a, ZGTImage *b) { return ZGT_Teeth_Whitening(e, a, b, 0); },
       ZGT_SetTeethWhiteningLevel}};
  for (const auto &e : effects) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(ZGT_ERR_NULL, e.set(nullptr, 10));
    EXPECT_EQ(ZGT_ERR_NULL, e.run(nullptr, &s.img, &s.img));
    EXPECT_EQ(ZGT_ERR_NULL, e.run(s.engine, nullptr, &s.img));
    EXPECT_EQ(ZGT_ERR_NULL, e.run(s.engine, &s.img, nullptr));
    EXPECT_EQ(ZGT_ERR_SIZE, e.run(s.engine, &s.img, &small));
    EXPECT_EQ(ZGT_ERR_FORMAT, e.run(s.engine, &s.img, &uyvy));
  }
  EXPECT_EQ(s.before, s.px);
}

// ---- Turned faces ----------------------------------------------------------------------------

TEST(ZgtFeatures, TurnedFacesGiveTheTurnedResult) {
  // Each effect on the face turned by 90, 180 and 270 degrees changes the same parts by about as
  // much as on the upright face, and what it changes, turned back, lies where the upright face
  // changed.
  const FeatureFace up = MakeFeatureFace();
  FeatureScene upright(up);
  ASSERT_EQ(0, upright.rc);
  const struct {
    Effect e;
    MLong level;
    Part part;
  } effects[] = {{Effect::kEyes, 100, kSclera}, {Effect::kPouch, 100, kPouch}, {Effect::kTeeth, 60, kTeeth}};
  std::vector<PartChange> ref;
  std::vector<std::vector<bool>> refMoved;
  for (const auto &e : effects) {
    ASSERT_EQ(0, upright.Run(e.e, e.level));
    ref.push_back(upright.Parts());
    std::vector<bool> moved((size_t)(up.w * up.h));
    for (MLong y = 0; y < up.h; ++y)
      for (MLong x = 0; x < up.w; ++x) moved[(size_t)(y * up.w + x)] = upright.Changed(x, y);
    refMoved.push_back(moved);
  }
  for (MLong deg : {90, 180, 270}) {
    SCOPED_TRACE(deg);
    FeatureScene s(up.Turned(deg));
    ASSERT_EQ(0, s.rc);
    for (size_t k = 0; k < 3; ++k) {
      SCOPED_TRACE((int)k);
      ASSERT_EQ(0, s.Run(effects[k].e, effects[k].level));
      const PartChange c = s.Parts();
      const int p = effects[k].part;
      EXPECT_NEAR(ref[k].dY[p], c.dY[p], 0.3 * ref[k].dY[p] + 1.0);
      EXPECT_NEAR((double)ref[k].changed[p], (double)c.changed[p], 0.1 * ref[k].changed[p] + 10);
      EXPECT_NEAR(ref[k].dU[kTeeth], c.dU[kTeeth], 0.3 * std::abs(ref[k].dU[kTeeth]) + 1.0);
      // Changed pixels, turned upright, within 6 pixels of a pixel the upright run changed (the
      // pyramids' grids stay the photo's, so the coarse levels of a turned pouch spread a little
      // differently).
      long moved = 0, near = 0;
      for (MLong y = 0; y < s.face.h; ++y)
        for (MLong x = 0; x < s.face.w; ++x) {
          if (!s.Changed(x, y)) continue;
          ++moved;
          const MPOINT u = s.face.Upright(x, y, up.w, up.h);
          bool hit = false;
          for (MLong j = -6; j <= 6 && !hit; ++j)
            for (MLong i = -6; i <= 6 && !hit; ++i) {
              const MLong a = u.x + i, b = u.y + j;
              hit = a >= 0 && b >= 0 && a < up.w && b < up.h && refMoved[k][(size_t)(b * up.w + a)];
            }
          near += hit;
        }
      EXPECT_GT(moved, 300);
      EXPECT_GT(near, moved * 90 / 100);
    }
  }
}

}  // namespace
