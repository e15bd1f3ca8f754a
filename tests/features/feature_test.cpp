// The feature search: the face crop against a plain rotate-and-resize reference, the corner
// estimate and extrema of the eight-point refinement, the mouth's dark-line map and its
// binarisation, the mouth check, the mouth corners on a synthetic lip line, the face border on a
// synthetic face with known borders, and the entry point: its checks, rectangles clipped to the
// image, modes, callback, memory failures, turned faces and the sample faces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "fb_feature.h"
#include "fb_imgproc.h"
#include "mpbase.h"
#include "photo_decode.h"
#include "sp_pixconv.h"

namespace {

// ---- The crop ----

// Grey value of a pixel as the crop converts it, restated per format.
struct Picture {
  MLong w, h, format, bpp, pitch;
  std::vector<MByte> px;
  MLong grey(MLong x, MLong y) const {
    const MByte *r = px.data() + size_t(y) * pitch;
    auto rgb = [](MLong b, MLong g, MLong rr) { return (74 * b + 732 * g + 218 * rr + 512) >> 10; };
    switch (format) {
      case 0x201: return rgb(r[3 * x], r[3 * x + 1], r[3 * x + 2]);
      case 0x204: return rgb(r[3 * x + 2], r[3 * x + 1], r[3 * x]);
      case 0x101: case 0x105: {
        const MLong v = r[2 * x] | r[2 * x + 1] << 8;
        const MLong a = (v >> 11) << 3, g = ((v >> 5) & 63) << 2, c = (v & 31) << 3;
        return format == 0x101 ? rgb(a, g, c) : rgb(c, g, a);
      }
      case 0x501: return r[2 * x];
      case 0x503: return r[2 * x + 1];
      case 0xC01: return px[size_t((y / 16) * (w / 16) + x / 16) * 512 + (y % 16) * 16 + x % 16];
      default: return r[x];
    }
  }
};

Picture Random(MLong w, MLong h, MLong format, unsigned seed) {
  const MLong bpp = format == 0x201 || format == 0x204 ? 24 : (format == 0x701 || format == 0xC01 ? 8 : 16);
  Picture p{w, h, format, bpp, w * bpp / 8 + 8, {}};
  p.px.resize(format == 0xC01 ? size_t(w / 16) * (h / 16 + 1) * 512 : size_t(p.pitch) * h);
  std::mt19937 rng(seed);
  for (auto &b : p.px) b = MByte(rng());
  return p;
}

struct Crop {
  MLong w = 0, h = 0;
  float s = 1.0f;
  std::vector<MByte> px;
};

// The member's crop from the table of crop rectangles: the picture turned as a whole so that
// the chin points down, the face and 1.2 face sizes towards the chin cut out of it, then shrunk
// by nearest neighbour on the 10-bit grid when its area reaches 160,000.
Crop Reference(const Picture &p, const MLong *r, MLong orientation) {
  const MLong W = p.w, H = p.h, fw = r[2] - r[0], fh = r[3] - r[1];
  MLong cw, e, ox, oy;
  std::function<MLong(MLong, MLong)> turned;  // the turned picture's grey value at (u, v)
  switch (orientation) {
    case 2:
      turned = [&](MLong u, MLong v) { return p.grey(v, H - 1 - u); };
      e = fw * 12 / 10;
      if (r[0] + e > W) e = W - 1 - r[0];
      cw = r[3] > H ? H - 1 - r[1] : fh, ox = H - 1 - r[3], oy = r[0];
      break;
    case 3:
      turned = [&](MLong u, MLong v) { return p.grey(W - 1 - v, u); };
      e = fw * 12 / 10;
      if (r[2] - e < 0) e = r[2];
      cw = fh, ox = r[1], oy = W - 1 - r[2];
      break;
    case 4:
      turned = [&](MLong u, MLong v) { return p.grey(W - 1 - u, H - 1 - v); };
      e = fh * 12 / 10;
      if (r[3] - e < 0) e = r[3];
      cw = fw, ox = W - 1 - r[2], oy = H - 1 - r[3];
      break;
    default:
      turned = [&](MLong u, MLong v) { return p.grey(u, v); };
      e = fh * 12 / 10;
      if (r[1] + e > H) e = H - 1 - r[1];
      cw = fw, ox = r[0], oy = r[1];
      break;
  }
  Crop c;
  MLong k = 1024;
  c.w = cw, c.h = e;
  if (cw * e >= 160000) {
    const float s = float(std::max(cw, e)) / 400.0f;
    c.w = MLong(float(cw) / s), c.h = MLong(float(e) / s), k = MLong(s * 1024), c.s = s;
  }
  for (MLong j = 0; j < c.h; j++)
    for (MLong i = 0; i < c.w; i++)
      c.px.push_back(MByte(turned(ox + ((512 + i * k) >> 10), oy + ((512 + j * k) >> 10))));
  return c;
}

TEST(FeatureCrop, MembersMatchAPlainRotateAndResize) {
  using Member = AfImage *(*)(MHandle, const AfImage *, const MLong *, MLong, MLong, MLong *, float *);
  const Member members[5] = {nullptr, CropToGray, CropToGray_90, CropToGray_270, CropToGray_180};
  // Unshrunk, shrunk (a 400 x 400 face: 333 x 399 at k = 1,228), cut at the image's last row or
  // column, and cut at its first.
  const MLong rects[][4] = {{40, 30, 340, 330}, {50, 40, 450, 440}, {100, 400, 300, 550}, {10, 5, 110, 90},
                            {300, 150, 500, 350}};
  for (MLong format : {0x201, 0x204, 0x101, 0x105, 0x501, 0x503, 0x701, 0xC01}) {
    const Picture p = Random(528, 560, format, unsigned(format));
    AfImage src = {AF_IMAGE_TAG, p.w, p.h, AF_DEPTH_8U, p.bpp / 8, p.pitch, const_cast<MByte *>(p.px.data())};
    for (const auto &r : rects)
      for (MLong o = 1; o <= 4; o++) {
        SCOPED_TRACE(::testing::Message() << "format " << std::hex << format << std::dec << " orientation " << o
                                          << " rect " << r[0] << "," << r[1]);
        MLong hmw = -1;
        float s = 0;
        AfImage *c = members[o](nullptr, &src, r, o, format, &hmw, &s);
        ASSERT_NE(c, nullptr);
        const Crop ref = Reference(p, r, o);
        ASSERT_EQ(c->width, ref.w);
        ASSERT_EQ(c->height, ref.h);
        EXPECT_EQ(hmw, ref.h - ref.w);
        EXPECT_EQ(s, ref.s);
        size_t bad = 0;
        for (MLong y = 0; y < c->height; y++)
          for (MLong x = 0; x < c->width; x++) bad += c->imageData[size_t(y) * c->widthStep + x] != ref.px[size_t(y * ref.w + x)];
        EXPECT_EQ(bad, 0u);
        afReleaseImage(&c, nullptr);
      }
  }
  // The 400 x 400 face: the crop's scale is the float 480 / 400 and its step 1,228.
  const Picture p = Random(528, 560, 0x701, 1);
  AfImage src = {AF_IMAGE_TAG, p.w, p.h, AF_DEPTH_8U, 1, p.pitch, const_cast<MByte *>(p.px.data())};
  const MLong r[4] = {50, 40, 450, 440};
  float s = 0;
  MLong hmw = 0;
  AfImage *c = CropToGray(nullptr, &src, r, 1, 0x701, &hmw, &s);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->width, 333);
  EXPECT_EQ(c->height, 399);
  EXPECT_EQ(s, 480.0f / 400.0f);
  EXPECT_EQ(MLong(s * 1024), 1228);
  afReleaseImage(&c, nullptr);
}

// ---- Corner estimate and extrema ----

struct FloatImage {
  AfImage *img;
  explicit FloatImage(MLong w, MLong h) : img(JOLLYBASE_ecl_afCreateImage(w, h, AF_DEPTH_32F, 1, nullptr)) {}
  ~FloatImage() { afReleaseImage(&img, nullptr); }
  float &at(MLong x, MLong y) { return reinterpret_cast<float *>(img->imageData + size_t(y) * img->widthStep)[x]; }
};

TEST(FeatureEightPoint, ExtremaTakeTheFirstOccurrenceInsideTheRectangle) {
  FloatImage m(8, 6);
  for (MLong y = 0; y < 6; y++)
    for (MLong x = 0; x < 8; x++) m.at(x, y) = float(x + y);
  m.at(2, 1) = 50, m.at(6, 4) = 50;  // equal maxima: the first in row order wins
  m.at(7, 5) = 99;                   // outside the rectangle below
  m.at(3, 3) = -7;
  double mx, mn;
  MPOINT pos;
  afLocMaxMin(m.img, nullptr, &mx, &mn, &pos);
  EXPECT_EQ(mx, 99);
  EXPECT_EQ(mn, -7);
  EXPECT_EQ(pos.x, 7);
  EXPECT_EQ(pos.y, 5);
  const MLong rect[4] = {1, 1, 6, 4};
  afLocMaxMin(m.img, rect, &mx, &mn, &pos);
  EXPECT_EQ(mx, 50);
  EXPECT_EQ(mn, -7);
  EXPECT_EQ(pos.x, 2);
  EXPECT_EQ(pos.y, 1);
}

TEST(FeatureEightPoint, CornerEstimateIsTheWeightedCentreOfStrongResponse) {
  FloatImage m(20, 12);
  for (MLong y = 0; y < 12; y++)
    for (MLong x = 0; x < 20; x++) m.at(x, y) = 1.0f;
  // A response of 10 at (12, 5) and 5 at (14, 5): above a fifth of the range both count, with
  // weights 1 and 4/9; the weak background (r = 0) does not.
  m.at(12, 5) = 10.0f, m.at(14, 5) = 5.5f;
  const MLong rect[4] = {8, 2, 17, 9};
  MLong x = -1, y = -1;
  EstimateCorners(m.img, rect, &x, &y);
  const double w2 = 4.5 / 9.0;
  EXPECT_EQ(x, MLong((12 + 14 * w2) / (1 + w2) - 8));
  EXPECT_EQ(y, 5 - 2);
  // A flat map has no corner: the rectangle's centre.
  FloatImage flat(10, 10);
  for (MLong yy = 0; yy < 10; yy++)
    for (MLong xx = 0; xx < 10; xx++) flat.at(xx, yy) = 3.0f;
  const MLong r2[4] = {2, 2, 8, 6};
  EstimateCorners(flat.img, r2, &x, &y);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 2);
}

TEST(FeatureEightPoint, LogTableAndDerivedPoints) {
  EXPECT_EQ(afLogTab[0], 0);
  EXPECT_EQ(afLogTab[1], 726817);
  EXPECT_EQ(afLogTab[255], 5814539);
  for (int i = 1; i < 256; i++) EXPECT_EQ(afLogTab[i], MLong(1048576.0 * std::log(i + 1.0))) << i;
  // Coinciding eye centres put all four corners on them (the placed corners of a zero eye
  // distance) and still derive the others.
  AfImage *crop = JOLLYBASE_ecl_afCreateImage(200, 240, AF_DEPTH_8U, 1, nullptr);
  ASSERT_NE(crop, nullptr);
  MLong p[2 * FB_POINTS] = {};
  p[0] = p[14] = 100, p[1] = p[15] = 80;
  p[16] = 70, p[17] = 180, p[20] = 130, p[21] = 184;  // mouth corners
  Add8Point(nullptr, p, crop);
  const MLong D = (3 * ((180 + 184) - (80 + 80))) / 20;
  EXPECT_EQ(p[0], 100);
  EXPECT_EQ(p[14], 100);
  EXPECT_EQ(p[2], 100 - 80 / 10);
  EXPECT_EQ(p[6], 100);
  EXPECT_EQ(p[7], 80);
  EXPECT_EQ(p[3], 80 - (5 * D) / 9);
  EXPECT_EQ(p[18], 100);
  EXPECT_EQ(p[19], 182 - D / 3);
  EXPECT_EQ(p[22], 100);
  EXPECT_EQ(p[23], 182 + 2 * (D / 3));
  afReleaseImage(&crop, nullptr);
}

// Two dark almond eyes on skin, 100 pixels apart on row 100, 40 wide; with `shadow`, a dark band
// runs from the first eye out of its window (a shadow or hair beside the eye). Without it the
// refinement moves the corners to the eyes' ends. With it the blob grown from the first eye
// reaches its window's outer edge, so that eye's outer corner is not taken from there but from
// the eye centres (a quarter of their distance outward); its inner corner and the other eye stay.
TEST(FeatureEightPoint, CornersLandOnTheEyesEndsOrFallBackWhereTheBlobLeaves) {
  const MLong W = 240, H = 280, cx[2] = {70, 170}, cy = 100, half = 20;
  for (const bool shadow : {false, true}) {
    SCOPED_TRACE(shadow ? "shadow beside the first eye" : "plain eyes");
    AfImage *crop = JOLLYBASE_ecl_afCreateImage(W, H, AF_DEPTH_8U, 1, nullptr);
    ASSERT_NE(crop, nullptr);
    for (MLong y = 0; y < H; y++)
      for (MLong x = 0; x < W; x++) {
        MLong v = 190;
        for (int e = 0; e < 2; e++) {
          const double u = double(x - cx[e]) / half, t = double(y - cy) / 7.0;
          if (std::fabs(u) <= 1 && std::fabs(t) <= 1 - u * u) v = 40;
        }
        if (shadow && x < cx[0] && std::abs(y - cy) <= 3) v = 40;
        crop->imageData[size_t(y) * crop->widthStep + x] = MByte(v);
      }
    MLong p[2 * FB_POINTS] = {};
    p[0] = cx[0], p[1] = cy, p[14] = cx[1], p[15] = cy;
    p[16] = 90, p[17] = 200, p[20] = 150, p[21] = 200;
    Add8Point(nullptr, p, crop);
    const MLong expect[4][2] = {{cx[0] - half, cy}, {cx[0] + half, cy}, {cx[1] - half, cy}, {cx[1] + half, cy}};
    const int slot[4] = {0, 3, 4, 7};
    for (int k = 0; k < 4; k++) {
      if (shadow && k == 0) {
        EXPECT_EQ(p[0], cx[0] - (cx[1] - cx[0] + 2) / 4);
        EXPECT_EQ(p[1], cy);
        continue;
      }
      EXPECT_NEAR(p[2 * slot[k]], expect[k][0], 7) << "point " << slot[k];
      EXPECT_NEAR(p[2 * slot[k] + 1], expect[k][1], 4) << "point " << slot[k];
    }
    afReleaseImage(&crop, nullptr);
  }
}

// An eye whose corners cannot be searched keeps the corners placed from the eye centres instead of
// leaving the inner corner where nothing was written (the crop's top-left corner).
TEST(FeatureEightPoint, EyesThatCannotBeSearchedKeepTheirPlacedCorners) {
  struct Case {
    const char *what;
    MLong x0, x7;
    bool firstSearched;
  };
  const Case cases[] = {
      {"eye centres a pixel apart (no window)", 100, 101, false},
      {"second eye's window outside the crop", 150, 330, true},
  };
  const MLong W = 240, H = 280, y = 100;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    AfImage *crop = JOLLYBASE_ecl_afCreateImage(W, H, AF_DEPTH_8U, 1, nullptr);
    ASSERT_NE(crop, nullptr);
    std::memset(crop->imageData, 150, size_t(crop->widthStep) * H);
    MLong p[2 * FB_POINTS] = {};
    p[0] = c.x0, p[1] = y, p[14] = c.x7, p[15] = y;
    p[16] = c.x0, p[17] = 200, p[20] = c.x7, p[21] = 200;
    Add8Point(nullptr, p, crop);
    // The placed corners: a quarter of the eye distance (plus 2, truncated) beyond each centre,
    // the inner ones 3/10 and 7/10 along that span; clamped to the crop.
    const MLong dx = c.x7 - c.x0, L = c.x0 - (dx + 2) / 4, R = c.x7 + (dx + 2) / 4, S = R - L;
    auto in = [&](MLong x) { return std::min(std::max(x, MLong(0)), W - 1); };
    if (!c.firstSearched) {
      EXPECT_EQ(p[0], in(L));
      EXPECT_EQ(p[6], in(L + (3 * S) / 10));
      EXPECT_EQ(p[7], y);
    }
    EXPECT_EQ(p[8], in(L + (7 * S) / 10));
    EXPECT_EQ(p[14], in(R));
    EXPECT_EQ(p[9], y);
    EXPECT_EQ(p[15], y);
    afReleaseImage(&crop, nullptr);
  }
}

// ---- Mouth map, binarisation and check ----

TEST(FeatureMouth, DarkLineMapRespondsOnTheLineOnly) {
  const MLong W = 30, H = 40;
  AfImage *src = JOLLYBASE_ecl_afCreateImage(W, H, AF_DEPTH_8U, 1, nullptr);
  AfImage *map = JOLLYBASE_ecl_afCreateImage(W, H, AF_DEPTH_8U, 1, nullptr);
  AfImage *bin = JOLLYBASE_ecl_afCreateImage(W, H, AF_DEPTH_8U, 1, nullptr);
  ASSERT_TRUE(src && map && bin);
  for (MLong y = 0; y < H; y++)
    for (MLong x = 0; x < W; x++) src->imageData[size_t(y) * src->widthStep + x] = MByte(y >= 19 && y <= 20 ? 20 : 200);
  ASSERT_EQ(GetHaarEdgeMap(nullptr, src, map, 6), MOK);
  // Rows 6 ... 33 are scanned, columns 4 ... 28 written (the 4-column strips inside the image); the response peaks where the middle
  // third (rows y - 2 ... y + 1) covers the dark line, at 255 * v / (v + 1) = 254.
  MLong best = -1, bestRow = -1;
  for (MLong y = 0; y < H; y++)
    for (MLong x = 0; x < W; x++) {
      const MLong v = map->imageData[size_t(y) * map->widthStep + x];
      if (x < 4 || x > W - 2 || y < 6 || y > H - 7) {
        EXPECT_EQ(v, 0) << x << "," << y;
      }
      if (v > best) best = v, bestRow = y;
    }
  EXPECT_EQ(best, 254);
  EXPECT_GE(bestRow, 19);
  EXPECT_LE(bestRow, 21);
  // The binarisation keeps what lies above the level that 90 % of the pixels reach.
  ASSERT_EQ(BinarizationHist(map, bin), MOK);
  MLong set = 0;
  for (MLong y = 0; y < H; y++)
    for (MLong x = 0; x < W; x++) {
      const MLong v = bin->imageData[size_t(y) * bin->widthStep + x];
      EXPECT_TRUE(v == 0 || v == 255);
      if (v) {
        set++;
        EXPECT_GE(y, 18);
        EXPECT_LE(y, 22);
      }
    }
  EXPECT_GT(set, 0);
  EXPECT_LE(set, W * H / 10);
  afReleaseImage(&bin, nullptr);
  afReleaseImage(&map, nullptr);
  afReleaseImage(&src, nullptr);
}

// The map's band takes 6 rows above and below each scanned row, so a mouth window resized to 20
// columns (the corner window is 1.2 by 0.7 mouth widths: 12 rows) has no row to scan and its map
// is empty whatever the lips show; at the 60 columns the mouth maps are built at, the lip line
// responds.
TEST(FeatureMouth, TwentyColumnMouthWindowsLeaveTheMapEmpty) {
  struct Case {
    MLong w, h;
    bool responds;
  };
  for (const Case c : {Case{20, 12, false}, Case{20, 13, true}, Case{60, 35, true}}) {
    SCOPED_TRACE(c.w * 100 + c.h);
    AfImage *src = JOLLYBASE_ecl_afCreateImage(c.w, c.h, AF_DEPTH_8U, 1, nullptr);
    AfImage *map = JOLLYBASE_ecl_afCreateImage(c.w, c.h, AF_DEPTH_8U, 1, nullptr);
    ASSERT_TRUE(src && map);
    // A dark lip line two rows thick through the window's middle.
    for (MLong y = 0; y < c.h; y++)
      for (MLong x = 0; x < c.w; x++)
        src->imageData[size_t(y) * src->widthStep + x] = MByte(y == c.h / 2 || y == c.h / 2 - 1 ? 20 : 200);
    ASSERT_EQ(GetHaarEdgeMap(nullptr, src, map, 6), MOK);
    MLong best = 0;
    for (MLong y = 0; y < c.h; y++)
      for (MLong x = 0; x < c.w; x++) best = std::max<MLong>(best, map->imageData[size_t(y) * map->widthStep + x]);
    EXPECT_EQ(best > 0, c.responds);
    afReleaseImage(&map, nullptr);
    afReleaseImage(&src, nullptr);
  }
}

TEST(FeatureMouth, MouthMustCoverAThirdOfTheBoxBelowTheNose) {
  AfImage *crop = JOLLYBASE_ecl_afCreateImage(200, 240, AF_DEPTH_8U, 1, nullptr);
  ASSERT_NE(crop, nullptr);
  MLong p[2 * FB_POINTS] = {};
  p[30] = 100, p[31] = 120, p[32] = 80, p[34] = 119;  // nose centre and ends: width 40
  // Expected box: e = 68, columns 73 ... 127, rows 132 ... 166 (54 x 34).
  const MLong inside[4] = {73, 132, 127, 166}, miss[4] = {10, 10, 50, 40};
  const MLong third[4] = {73, 132, 127, 132 + 11}, under[4] = {73, 132, 127, 132 + 10};
  EXPECT_EQ(isValidMouth(inside, 1, p, crop), 1);
  EXPECT_EQ(isValidMouth(miss, 1, p, crop), 0);
  EXPECT_EQ(isValidMouth(third, 2, p, crop), 1);
  EXPECT_EQ(isValidMouth(under, 2, p, crop), 0);
  EXPECT_EQ(isValidMouth(miss, 0, p, crop), 1);   // no nose: nothing to compare with
  EXPECT_EQ(isValidMouth(miss, -3, p, crop), 1);
  afReleaseImage(&crop, nullptr);
}

// The corner step handed its inputs (eye centres, nose, mouth region): the corners end where a
// dark lip line ends, whatever part of the region lies outside the crop, and the mouth centre
// lies on the line.
TEST(FeatureMouth, CornersEndWhereTheLipLineEnds) {
  struct Case {
    MLong left, right;  // the lip line's first and last column (rows 158 to 161)
    MLong region[4];
  };
  const Case cases[] = {
      {70, 130, {60, 145, 140, 175}},
      {78, 136, {60, 145, 140, 175}},
      {70, 130, {-20, 140, 150, 185}},  // reaches past the crop's left side
  };
  for (const Case &c : cases) {
    AfImage *crop = JOLLYBASE_ecl_afCreateImage(200, 240, AF_DEPTH_8U, 1, nullptr);
    ASSERT_NE(crop, nullptr);
    for (MLong y = 0; y < crop->height; y++)
      for (MLong x = 0; x < crop->width; x++)
        crop->imageData[size_t(y) * crop->widthStep + x] = MByte(y >= 158 && y <= 161 && x >= c.left && x <= c.right ? 40 : 180);
    MLong p[2 * FB_POINTS] = {};
    p[0] = 70, p[1] = 80, p[14] = 130, p[15] = 80;                        // eye centres
    p[30] = 100, p[31] = 125, p[32] = 85, p[33] = 125, p[34] = 115, p[35] = 125;  // nose
    ASSERT_EQ(fb_mouth_corners(nullptr, crop, p, c.region, 1), MOK);
    EXPECT_NEAR(p[16], c.left, 4) << c.left << " " << c.region[0];
    EXPECT_NEAR(p[20], c.right, 4) << c.right << " " << c.region[0];
    EXPECT_NEAR(p[17], 159.5, 3);
    EXPECT_NEAR(p[21], 159.5, 3);
    EXPECT_NEAR(p[37], 159.5, 3);
    afReleaseImage(&crop, nullptr);
  }
}

// Mouths drawn as dark (40) strokes on skin (150), with the same nose as above: an open mouth's
// teeth (230) break the line between the lips, whose two ends lie beyond them; a closed mouth's
// line, with or without a dark spot just past its end, keeps its corners where the line ends and
// has no opening. The lips' top and bottom lie beyond the teeth: in a smile whose corners lie on
// the upper lip's line, a bottom placed a share of the face below the corners lands on the teeth.
TEST(FeatureMouth, OpenMouthCornersCrossTheTeethAndTheLipsBoundTheOpening) {
  struct Stroke {
    MLong x0, x1, y0, y1;
    MByte v;
  };
  struct Case {
    const char *name;
    std::vector<Stroke> strokes;
    MLong left, right;     // expected corners (columns)
    MLong top, bottom;     // expected opening rows (0, 0: none)
    MLong eyeHalf = 30;    // half the eyes' distance
  };
  const std::vector<Case> cases = {
      {"open: corner strokes beside the teeth, lines above and below them",
       {{85, 115, 154, 165, 230}, {70, 84, 156, 159, 40}, {116, 130, 156, 159, 40}, {85, 115, 150, 153, 40},
        {85, 115, 166, 169, 40}},
       70, 130, 152, 167},
      {"open smile: the corners on the upper lip's line, tall teeth below it (eyes 80 apart)",
       {{85, 115, 154, 168, 230}, {70, 130, 150, 153, 40}, {85, 115, 169, 172, 40}}, 70, 130, 152, 170, 40},
      {"closed: one line", {{70, 130, 158, 161, 40}}, 70, 130, 0, 0},
      {"closed: a dark spot past each of the line's ends", {{74, 126, 158, 161, 40}, {132, 137, 158, 161, 40},
                                                            {63, 68, 158, 161, 40}}, 74, 126, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AfImage *crop = JOLLYBASE_ecl_afCreateImage(200, 240, AF_DEPTH_8U, 1, nullptr);
    ASSERT_NE(crop, nullptr);
    for (MLong y = 0; y < crop->height; y++)
      for (MLong x = 0; x < crop->width; x++) {
        MByte v = 150;
        for (const Stroke &k : c.strokes)
          if (x >= k.x0 && x <= k.x1 && y >= k.y0 && y <= k.y1) v = k.v;
        crop->imageData[size_t(y) * crop->widthStep + x] = v;
      }
    MLong p[2 * FB_POINTS] = {};
    p[0] = 100 - c.eyeHalf, p[1] = 80, p[14] = 100 + c.eyeHalf, p[15] = 80;      // eye centres
    p[30] = 100, p[31] = 125, p[32] = 85, p[33] = 125, p[34] = 115, p[35] = 125;  // nose
    p[19] = 7, p[23] = 9;  // left over from an earlier face: cleared
    const MLong region[4] = {60, 140, 140, 180};
    ASSERT_EQ(fb_mouth_corners(nullptr, crop, p, region, 1), MOK);
    EXPECT_NEAR(p[16], c.left, 3);
    EXPECT_NEAR(p[20], c.right, 3);
    if (c.bottom == 0) {
      EXPECT_EQ(p[19], 0);
      EXPECT_EQ(p[23], 0);
    } else {
      EXPECT_NEAR(p[19], c.top, 3);
      EXPECT_NEAR(p[23], c.bottom, 3);
    }
    // The refinement puts the lips above and below the opening, or about the corners' line.
    const MLong mid = (p[17] + p[21]) / 2, top = p[19], bottom = p[23];
    Add8Point(nullptr, p, crop);
    const MLong D = (3 * ((p[17] + p[21]) - (p[1] + p[15]))) / 20;
    EXPECT_GT(D, 3);
    EXPECT_EQ(p[18], (p[16] + p[20]) / 2);
    EXPECT_EQ(p[19], (c.bottom == 0 ? mid : top) - D / 3);
    EXPECT_EQ(p[23], (c.bottom == 0 ? mid : bottom) + 2 * (D / 3));
    // Lipstick goes between the top and the bottom: both lie beyond the teeth.
    for (const Stroke &k : c.strokes)
      if (k.v == 230) {
        EXPECT_LT(p[19], k.y0);
        EXPECT_GT(p[23], k.y1);
      }
    afReleaseImage(&crop, nullptr);
  }
}

// ---- Face border on a synthetic face ----

// A bright face on a dark background in a grey buffer: its sides slant inward by a tenth of a
// column a row (as a jaw does beside the mouth), through (40, 152) and (160, 152); its chin is the
// row 210.
struct SyntheticFace {
  MLong w = 200, h = 240, chin = 210;
  std::vector<MByte> px;
  SyntheticFace() : px(size_t(w) * h) {
    for (MLong y = 0; y < h; y++)
      for (MLong x = 0; x < w; x++) px[size_t(y) * w + x] = MByte(x >= side(y, -1) && x <= side(y, 1) && y <= chin ? 200 : 30);
  }
  double side(MLong y, int s) const { return 100 + s * (60 - 0.1 * (y - 152)); }
  // Its eye points (corners on row 80, 60 apart, points above them on row 70) and mouth corners
  // on row 160 at columns x8 and x10.
  void points(MLong *p, MLong x8, MLong x10) const {
    const MLong eyes[8][2] = {{55, 80}, {60, 70}, {80, 70}, {85, 80}, {115, 80}, {120, 70}, {140, 70}, {145, 80}};
    for (int i = 0; i < 8; i++) p[2 * i] = eyes[i][0], p[2 * i + 1] = eyes[i][1];
    p[16] = x8, p[17] = 160, p[20] = x10, p[21] = 160;
  }
};

TEST(FeatureBorder, SidesAndChinLandOnTheKnownBorders) {
  SyntheticFace f;
  MLong p[2 * FB_POINTS] = {};
  f.points(p, 75, 125);
  const MLong search[4] = {0, 0, f.w - 1, f.h - 1};
  ASSERT_EQ(afLocateFaceBorderGradientFast(nullptr, f.px.data(), f.w, f.h, 8, 0x701, search, p, nullptr, nullptr, 85),
            MOK);
  const MLong rb = (9 * 160 + 5 + (160 >> 1)) / 10;
  EXPECT_EQ(p[25], rb);
  EXPECT_EQ(p[27], rb);
  // A side is where its slanted line crosses the border row, at the line's middle band: the
  // face's sides there, mirrored about its middle column as the face is (the line's end column
  // would put the left side outside the face and the right one inside it, both 6 columns left).
  EXPECT_NEAR(p[24], f.side(rb, -1), 2);
  EXPECT_NEAR(p[26], f.side(rb, 1), 2);
  EXPECT_NEAR(p[24] + p[26], 200, 2);
  EXPECT_EQ(p[28], 100);
  EXPECT_NEAR(p[29], f.chin, 4);
}

// Without an edge in a side window the side is put a third of the window's filtered width in from
// its end beside the mouth, on the border row: the same place on both sides of a level face.
TEST(FeatureBorder, SidesWithoutAnEdgeLieAThirdInFromTheMouthSide) {
  SyntheticFace f;
  std::fill(f.px.begin(), f.px.end(), MByte(120));
  MLong p[2 * FB_POINTS] = {};
  f.points(p, 75, 125);
  const MLong search[4] = {0, 0, f.w - 1, f.h - 1};
  ASSERT_EQ(afLocateFaceBorderGradientFast(nullptr, f.px.data(), f.w, f.h, 8, 0x701, search, p, nullptr, nullptr, 85),
            MOK);
  const MLong de = ((115 + 140 + 1) >> 1) - ((55 + 80 + 1) >> 1), s = (17 * de) / 20;  // 60, 51
  const MLong l0 = 75 - 6 - s, l1 = 75 + 6 - s / 3, r0 = 125 - 6 + s / 3, r1 = 125 + 6 + s;
  const MLong lw = l1 - l0 + 1 - 4, rw = r1 - r0 + 1 - 4;  // filtered widths: the gradients' border of 2
  EXPECT_EQ(p[24], l0 + 2 + (2 * lw) / 3);
  EXPECT_EQ(p[26], r0 + 2 + rw / 3);
  EXPECT_EQ(p[24] + p[26], 200);
  EXPECT_EQ(p[25], (9 * 160 + 5 + (160 >> 1)) / 10);
}

TEST(FeatureBorder, ShortChinRegionAndStopAfterTheChin) {
  SyntheticFace f;
  MLong p[2 * FB_POINTS] = {};
  // Mouth corners one column apart: no chin search, the chin halfway down the region, no sides.
  f.points(p, 100, 101);
  p[24] = p[25] = p[26] = p[27] = -5;
  const MLong search[4] = {0, 0, f.w - 1, f.h - 1};
  ASSERT_EQ(afLocateFaceBorderGradientFast(nullptr, f.px.data(), f.w, f.h, 8, 0x701, search, p, nullptr, nullptr, 85),
            MOK);
  const MLong de = ((115 + 140 + 1) >> 1) - ((55 + 80 + 1) >> 1);  // points 4, 6 against 0, 2
  const MLong r0 = MLong(160 + 0.45 * de + 0.5), r1 = MLong(160 + 0.85 * de + 0.5);
  EXPECT_EQ(p[28], 101);
  EXPECT_EQ(p[29], (r0 + r1) / 2);
  EXPECT_EQ(p[24], -5);
  EXPECT_EQ(p[27], -5);
  // A callback that stops at its first call ends the search after the chin.
  p[16] = 75, p[20] = 125;
  std::vector<MLong> calls;
  auto stop = [](MLong progress, MLong, MPVoid param) -> MLong {
    static_cast<std::vector<MLong> *>(param)->push_back(progress);
    return 1;
  };
  EXPECT_EQ(afLocateFaceBorderGradientFast(nullptr, f.px.data(), f.w, f.h, 8, 0x701, search, p, stop, &calls, 85),
            MERR_CANCELLED);
  EXPECT_EQ(calls, std::vector<MLong>{(100 - 85) * 4 / 10 + 85});
  EXPECT_NEAR(p[29], f.chin, 4);
  EXPECT_EQ(p[24], -5);
}

// ---- The entry point ----

struct Photo {
  MLong w = 0, h = 0;
  std::vector<MByte> yuyv;
  std::vector<double> contour;  // the first face's 95 label points
  MLong box[4] = {};
};

Photo LoadSample(const std::string &stem, const std::string &ext) {
  Photo s;
  const std::string dir = std::string(SP_SOURCE_DIR) + "/samples/";
  photo::Rgba img;
  std::string err;
  EXPECT_TRUE(photo::DecodeFile(dir + stem + ext, &img, &err)) << err;
  s.w = img.width & ~1, s.h = img.height;
  s.yuyv.resize(size_t(2 * s.w) * s.h);
  RGBA8888_to_YUYV(img.px.data(), s.yuyv.data(), img.width, img.height, img.width * 4);
  FILE *f = std::fopen((dir + stem + ".json").c_str(), "rb");
  EXPECT_NE(f, nullptr);
  std::string j;
  for (int c; f && (c = std::fgetc(f)) != EOF;) j += char(c);
  if (f) std::fclose(f);
  size_t at = j.find("\"box\"");
  if (at != std::string::npos) std::sscanf(j.c_str() + j.find('[', at) + 1, "%d , %d , %d , %d", &s.box[0], &s.box[1], &s.box[2], &s.box[3]);
  at = j.find("\"contour95\"");
  for (size_t k = j.find('[', at) + 1; at != std::string::npos && s.contour.size() < 190;) {
    k = j.find_first_of("-0123456789", k);
    char *end = nullptr;
    s.contour.push_back(std::strtod(j.c_str() + k, &end));
    k = size_t(end - j.c_str());
  }
  return s;
}

struct Pool {
  std::vector<MByte> mem;
  MHandle h;
  explicit Pool(size_t bytes = 8 << 20) : mem(bytes), h(MMemMgrCreate(mem.data(), MLong(bytes))) {}
  ~Pool() { MMemMgrDestroy(h); }
};

// The mean of a sample's label points from .. to.
std::pair<double, double> LabelMean(const Photo &s, int from, int to) {
  double x = 0, y = 0;
  for (int i = from; i <= to; i++) x += s.contour[2 * i], y += s.contour[2 * i + 1];
  return std::make_pair(x / (to - from + 1), y / (to - from + 1));
}

// The labels' inter-ocular distance (between the eyes' mean points).
double LabelEyeDistance(const Photo &s) {
  const auto le = LabelMean(s, 39, 50), re = LabelMean(s, 51, 62);
  return std::hypot(re.first - le.first, re.second - le.second);
}

// The feature base's 16 points on a sample's labelled box, upright; false when the search failed.
bool SampleFeaturePoints(Photo &s, MLong pts[32]) {
  FeatureDetectImage img = {s.w, s.h, 0x501, 2 * s.w, s.yuyv.data()};
  FeatureDetectFace face = {s.box[0], s.box[1], s.box[2], s.box[3], 1, pts, 8};
  Pool pool;
  return ZMJB_FeatureDetect(pool.h, &img, &face, nullptr, nullptr) == MOK;
}
TEST(FeatureDetect, ChecksRefuseBadArgumentsAndWriteNothing) {
  Photo s = LoadSample("grace_hopper", ".jpg");
  std::vector<MByte> grey(size_t(s.w) * s.h, 128), planar(size_t(s.w) * s.h * 3 / 2, 128);
  struct Case {
    const char *what;
    MLong format, pitch;
    bool plane;
    MLong l, t, r, b, o, mode;
    MRESULT want;
  };
  const MLong W = s.w, H = s.h;
  const Case cases[] = {
      {"exactly 20 x 20", 0x501, 2 * W, true, 100, 100, 120, 120, 1, 8, MOK},
      {"19 x 20", 0x501, 2 * W, true, 100, 100, 119, 120, 1, 8, MERR_INVALID_PARAM},
      {"touching the last column", 0x501, 2 * W, true, 300, 100, W - 1, 300, 1, 8, MOK},
      {"right at the width: clipped", 0x501, 2 * W, true, 300, 100, W, 300, 1, 8, MOK},
      {"reaching past every edge: clipped", 0x501, 2 * W, true, -40, -30, W + 50, H + 60, 1, 8, MOK},
      {"wholly right of the image", 0x501, 2 * W, true, W, 10, W + 100, 110, 1, 8, MERR_INVALID_PARAM},
      {"wholly above the image", 0x501, 2 * W, true, 10, -200, 110, -1, 1, 8, MERR_INVALID_PARAM},
      {"19 pixels left inside", 0x501, 2 * W, true, W - 20, 10, W + 100, 110, 1, 8, MERR_INVALID_PARAM},
      {"left of right", 0x501, 2 * W, true, 200, 100, 100, 300, 1, 8, MERR_INVALID_PARAM},
      {"unknown format", 0x505, 2 * W, true, 157, 113, 368, 311, 1, 8, MERR_INVALID_PARAM},
      {"mode 8 on three planes", 0x601, W, true, 157, 113, 368, 311, 1, 8, MERR_INVALID_PARAM},
      {"mode 5 on three planes", 0x601, W, true, 157, 113, 368, 311, 1, 5, MOK},
      {"mode 8 on grey turned", 0x701, W, true, 157, 113, 368, 311, 2, 8, MERR_INVALID_PARAM},
      {"mode 5 on grey turned", 0x701, W, true, 157, 113, 368, 311, 2, 5, MOK},
      {"mode 8 on grey rolled upright", 0x701, W, true, 157, 113, 368, 311, 12, 8, MOK},
      {"mode 0", 0x501, 2 * W, true, 157, 113, 368, 311, 1, 0, MERR_INVALID_PARAM},
      {"mode 9", 0x501, 2 * W, true, 157, 113, 368, 311, 1, 9, MERR_INVALID_PARAM},
      {"no plane", 0x501, 2 * W, false, 157, 113, 368, 311, 1, 8, MERR_INVALID_PARAM},
      {"rows shorter than their pixels", 0x501, 2 * W - 2, true, 157, 113, 368, 311, 1, 8, MERR_INVALID_PARAM},
      {"tiles neither way a multiple of 16", 0xC01, W, true, 157, 113, 368, 311, 1, 5, MERR_INVALID_PARAM},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MByte *plane = c.format == 0x501 ? s.yuyv.data() : (c.format == 0x601 ? planar.data() : grey.data());
    FeatureDetectImage img = {W, H, MDWord(c.format), c.pitch, c.plane ? plane : nullptr};
    if (c.format == 0xC01) img.width = 510, img.height = 510;
    MLong pts[32];
    std::fill(pts, pts + 32, -77);
    FeatureDetectFace face = {c.l, c.t, c.r, c.b, c.o, pts, c.mode};
    Pool pool;
    EXPECT_EQ(ZMJB_FeatureDetect(pool.h, &img, &face, nullptr, nullptr), c.want);
    if (c.want != MOK) {
      EXPECT_TRUE(std::all_of(pts, pts + 32, [](MLong v) { return v == -77; }));
    } else {
      for (int i = 0; i < 32; i++) EXPECT_TRUE((pts[i] >= 0 && pts[i] < (i % 2 ? H : W)) || pts[i] == -77) << i;
    }
  }
  FeatureDetectImage img = {W, H, 0x501, 2 * W, s.yuyv.data()};
  MLong pts[32];
  FeatureDetectFace face = {157, 113, 368, 311, 1, pts, 8};
  EXPECT_EQ(ZMJB_FeatureDetect(nullptr, nullptr, &face, nullptr, nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(ZMJB_FeatureDetect(nullptr, &img, nullptr, nullptr, nullptr), MERR_INVALID_PARAM);
  const ZMJB_VersionInfo *v = Zarvent_Jolly_Base_GetVersion();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->codebase, 3u);
  EXPECT_EQ(v->build, 73u);
  EXPECT_STREQ(v->version, "3.0.3000.73");
  EXPECT_EQ(sizeof(ZMJB_VersionInfo), 108u);
}

TEST(FeatureDetect, EveryModeWritesItsPointsInOrder) {
  Photo s = LoadSample("grace_hopper", ".jpg");
  FeatureDetectImage img = {s.w, s.h, 0x501, 2 * s.w, s.yuyv.data()};
  MLong all[32];
  FeatureDetectFace face = {s.box[0], s.box[1], s.box[2], s.box[3], 1, all, 8};
  Pool pool;
  ASSERT_EQ(ZMJB_FeatureDetect(pool.h, &img, &face, nullptr, nullptr), MOK);
  const std::vector<std::vector<int>> order = {{0, 7, 8, 10},
                                               {0, 7, 8, 10, 15},
                                               {0, 7, 8, 10, 12, 13, 14},
                                               {0, 7, 8, 10, 12, 13, 14, 15},
                                               {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                                               {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15},
                                               {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}};
  for (MLong mode = 1; mode <= 7; mode++) {
    SCOPED_TRACE(mode);
    MLong pts[34];
    std::fill(pts, pts + 34, -1);
    face.points = pts, face.mode = mode;
    ASSERT_EQ(ZMJB_FeatureDetect(pool.h, &img, &face, nullptr, nullptr), MOK);
    const auto &o = order[size_t(mode - 1)];
    for (size_t i = 0; i < o.size(); i++) {
      EXPECT_EQ(pts[2 * i], all[2 * o[i]]) << "F" << o[i];
      EXPECT_EQ(pts[2 * i + 1], all[2 * o[i] + 1]) << "F" << o[i];
    }
    EXPECT_EQ(pts[2 * o.size()], -1);  // nothing written past the mode's points
  }
}

TEST(FeatureDetect, CallbackStopsTheSearchAndIsAskedAgainUntilItAgrees) {
  Photo s = LoadSample("grace_hopper", ".jpg");
  FeatureDetectImage img = {s.w, s.h, 0x501, 2 * s.w, s.yuyv.data()};
  struct Log {
    std::vector<MLong> calls;
    int refusals;
  };
  auto cb = [](MLong progress, MLong zero, MPVoid param) -> MLong {
    auto *log = static_cast<Log *>(param);
    EXPECT_EQ(zero, 0);
    log->calls.push_back(progress);
    return log->refusals-- > 0 ? 1 : 0;
  };
  for (MLong mode : {8, 5}) {
    const MLong percent = mode == 8 ? 85 : 100;
    MLong pts[32];
    std::fill(pts, pts + 32, -9);
    FeatureDetectFace face = {s.box[0], s.box[1], s.box[2], s.box[3], 1, pts, mode};
    Pool pool;
    Log stop{{}, 3};
    EXPECT_EQ(ZMJB_FeatureDetect(pool.h, &img, &face, cb, &stop), MERR_CANCELLED);
    EXPECT_EQ(stop.calls, (std::vector<MLong>{percent / 2, percent, percent, percent}));
    EXPECT_EQ(pts[0], -9);  // stopped in the feature search: nothing written
    Log go{{}, 0};
    EXPECT_EQ(ZMJB_FeatureDetect(pool.h, &img, &face, cb, &go), MOK);
    ASSERT_GE(go.calls.size(), 3u);
    EXPECT_EQ(go.calls[0], percent / 2);
    EXPECT_EQ(go.calls[1], percent * 3 / 4);
    if (mode == 8) {
      EXPECT_EQ(go.calls.back(), 100);
    }
    EXPECT_NE(pts[0], -9);
  }
}

TEST(FeatureDetect, EveryMemoryShortageIsReported) {
  Photo s = LoadSample("mona_lisa", ".jpg");
  FeatureDetectImage img = {s.w, s.h, 0x501, 2 * s.w, s.yuyv.data()};
  MLong want[32];
  FeatureDetectFace face = {s.box[0], s.box[1], s.box[2], s.box[3], 1, want, 8};
  {
    Pool pool;
    ASSERT_EQ(ZMJB_FeatureDetect(pool.h, &img, &face, nullptr, nullptr), MOK);
  }
  // Pools from nothing up to what the search needs: each call succeeds with the same points or
  // reports the shortage; none reads a buffer that was not given.
  MLong ok = 0;
  for (size_t bytes = 4096; bytes < (2u << 20); bytes = bytes * 9 / 8) {
    SCOPED_TRACE(bytes);
    Pool pool(bytes);
    MLong pts[32];
    face.points = pts;
    const MRESULT r = ZMJB_FeatureDetect(pool.h, &img, &face, nullptr, nullptr);
    ASSERT_TRUE(r == MOK || r == MERR_NO_MEMORY) << r;
    if (r == MOK) {
      ok++;
      EXPECT_TRUE(std::equal(pts, pts + 32, want));
    }
  }
  EXPECT_GT(ok, 0);
}

// The photo turned by a quarter or half turn gives the turned points of the upright result.
TEST(FeatureDetect, TurnedFacesGiveTheTurnedPoints) {
  Photo s = LoadSample("astronaut", ".png");
  const MLong W = s.w, H = s.h;
  // A turned 4:2:2 picture pairs other pixels for its chroma: the photo is taken without colour.
  for (size_t i = 1; i < s.yuyv.size(); i += 2) s.yuyv[i] = 128;
  auto luma = [&](MLong x, MLong y) { return s.yuyv[size_t(y) * 2 * W + 2 * x]; };
  auto chroma = [&](MLong x, MLong y, int k) { return s.yuyv[size_t(y) * 2 * W + 4 * (x / 2) + 1 + 2 * k]; };
  MLong up[32];
  FeatureDetectImage img = {W, H, 0x501, 2 * W, s.yuyv.data()};
  FeatureDetectFace face = {s.box[0], s.box[1], s.box[2], s.box[3], 1, up, 8};
  Pool pool;
  ASSERT_EQ(ZMJB_FeatureDetect(pool.h, &img, &face, nullptr, nullptr), MOK);
  struct Turn {
    MLong code;
    int quarters;  // clockwise on screen
  };
  for (const Turn t : {Turn{3, 1}, Turn{4, 2}, Turn{2, 3}, Turn{11, 1}, Turn{8, 2}, Turn{6, 3}}) {
    SCOPED_TRACE(t.code);
    const MLong tw = t.quarters == 2 ? W : H, th = t.quarters == 2 ? H : W;
    // Where the upright photo's pixel (x, y) lands.
    auto to = [&](double x, double y, double *u, double *v) {
      switch (t.quarters) {
        case 1: *u = H - 1 - y, *v = x; break;
        case 2: *u = W - 1 - x, *v = H - 1 - y; break;
        default: *u = y, *v = W - 1 - x; break;
      }
    };
    std::vector<MByte> turned(size_t(2) * tw * th);
    for (MLong y = 0; y < H; y++)
      for (MLong x = 0; x < W; x++) {
        double u, v;
        to(x, y, &u, &v);
        MByte *d = &turned[size_t(v) * 2 * tw + 2 * size_t(u)];
        d[0] = luma(x, y);
        turned[size_t(v) * 2 * tw + 4 * (size_t(u) / 2) + 1] = chroma(x, y, 0);
        turned[size_t(v) * 2 * tw + 4 * (size_t(u) / 2) + 3] = chroma(x, y, 1);
      }
    double a, b, c, d;
    to(s.box[0], s.box[1], &a, &b);
    to(s.box[2], s.box[3], &c, &d);
    MLong pts[32];
    FeatureDetectImage ti = {tw, th, 0x501, 2 * tw, turned.data()};
    FeatureDetectFace tf = {MLong(std::min(a, c)), MLong(std::min(b, d)), MLong(std::max(a, c)), MLong(std::max(b, d)),
                            t.code, pts, 8};
    ASSERT_EQ(ZMJB_FeatureDetect(pool.h, &ti, &tf, nullptr, nullptr), MOK);
    for (int i = 0; i < 16; i++) {
      double u, v;
      to(up[2 * i], up[2 * i + 1], &u, &v);
      // Eyes, nose and mouth come from the same crop: exact. The border comes from the same
      // buffer up to the rounding of its samples and of the mapping back: within a pixel.
      const double tol = i >= 12 && i <= 14 ? 1 : 0;
      EXPECT_NEAR(pts[2 * i], u, tol) << "F" << i;
      EXPECT_NEAR(pts[2 * i + 1], v, tol) << "F" << i;
    }
  }
}

// The rectangle the border step resamples, for every orientation: enlarged towards the chin and
// across, then moved a pixel left when its left edge is odd (so that the packed pixel pairs of an
// upright row stay together, and alike for every turn).
TEST(FeatureDetect, BorderRectangleGrowsTowardsTheChinAndStartsAtAnEvenColumn) {
  struct Case {
    MLong o;
    MLong rect[4], want[4];
  };
  const Case cases[] = {
      {1, {100, 100, 300, 300}, {50, 100, 350, 400}},   // left 50: even
      {1, {101, 100, 301, 300}, {50, 100, 350, 400}},   // left 51: moved
      {2, {100, 100, 300, 300}, {100, 50, 400, 350}},
      {2, {101, 100, 301, 300}, {100, 50, 400, 350}},
      {3, {101, 100, 301, 300}, {0, 50, 300, 350}},     // left 1: moved to 0
      {3, {100, 100, 300, 300}, {0, 50, 300, 350}},
      {4, {151, 100, 351, 300}, {100, 0, 400, 300}},
      {4, {150, 100, 350, 300}, {100, 0, 400, 300}},
      {5, {101, 100, 301, 300}, {100, 100, 300, 300}},  // no turn of its own: unchanged but for the edge
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "orientation " << c.o << ", left " << c.rect[0]);
    MLong out[4];
    fb_border_rect(c.rect, c.o, out);
    for (int k = 0; k < 4; k++) EXPECT_EQ(out[k], c.want[k]) << k;
  }
}

// Rows of an odd width end in a pixel without its own chroma pair: the last pair's second chroma
// byte lies past the row. With the face at the right and bottom edges the border buffer samples
// that pixel's chroma on the image's last row (at the buffer's first column when the face is
// turned), which here ends where an unreadable page begins. The pixel takes the second chroma
// byte of its left neighbour pair: the same points as rows padded with a copy of the pair before.
TEST(FeatureDetect, OddWidthPackedRowsAreReadWithinTheirBytes) {
  const Photo s = LoadSample("grace_hopper", ".jpg");
  const MLong W = (s.box[2] + 30) | 1, H = std::min<MLong>(s.box[3] + 60, s.h);
  ASSERT_LE(W, s.w);
  const size_t page = size_t(sysconf(_SC_PAGESIZE)), bytes = size_t(2 * W) * H;
  const size_t len = (bytes + page - 1) / page * page + page;
  auto *map = static_cast<MByte *>(mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(map, MAP_FAILED);
  ASSERT_EQ(mprotect(map + len - page, page, PROT_NONE), 0);
  MByte *tight = map + len - page - bytes;  // the last row's end touches the unreadable page
  for (const MDWord format : {0x501u, 0x503u}) {
    const MLong padded = 2 * W + 4;
    std::vector<MByte> pad(size_t(padded) * H);
    for (MLong y = 0; y < H; y++) {
      const MByte *from = &s.yuyv[size_t(y) * 2 * s.w];
      MByte *t = tight + size_t(y) * 2 * W, *q = &pad[size_t(y) * padded];
      // 0x503 keeps the luma at the odd bytes: each luma and chroma byte pair swapped.
      for (MLong i = 0; i < 2 * W; i++) t[i] = format == 0x503u ? from[i ^ 1] : from[i];
      std::memcpy(q, t, size_t(2 * W));
      std::memcpy(q + 2 * W, t + 2 * W - 4, 4);
    }
    for (const MLong o : {1, 2, 3, 4}) {
      SCOPED_TRACE(format * 10 + MDWord(o));
      MLong got[32], want[32];
      FeatureDetectFace face = {s.box[0], s.box[1], W - 1, H - 1, o, got, 8};
      FeatureDetectImage img = {W, H, format, 2 * W, tight};
      Pool pool;
      ASSERT_EQ(ZMJB_FeatureDetect(pool.h, &img, &face, nullptr, nullptr), MOK);
      img.pitch = padded, img.plane = pad.data(), face.points = want;
      ASSERT_EQ(ZMJB_FeatureDetect(pool.h, &img, &face, nullptr, nullptr), MOK);
      for (int i = 0; i < 32; i++) EXPECT_EQ(got[i], want[i]) << i;
    }
  }
  munmap(map, len);
}

// The border buffer of the packed formats is filled from byte offsets formed once a column; it
// must hold the bytes of the sample-by-sample fill for every packed layout, turn, shrink and
// rectangle: inside the image, past its edges (clamped) and ending on an odd-width row's last
// pixel. At full size upright the luma and chroma are the image's own bytes.
TEST(FeatureDetect, PackedBorderBufferHoldsTheSampledBytes) {
  struct Case {
    MLong w, h;
    MLong region[4];
  };
  const Case cases[] = {
      {160, 120, {20, 10, 139, 109}},   // inside
      {161, 121, {-30, -5, 200, 140}},  // clamped on every side, odd width: the last pair's chroma
      {97, 243, {1, 7, 96, 242}},       // odd left edge, tall
      {333, 45, {50, 0, 332, 44}},      // wide, ends on the last column
  };
  std::mt19937 rng(7);
  for (const Case &c : cases) {
    const MLong pitch = 2 * c.w + 6;
    std::vector<MByte> px(size_t(pitch) * c.h);
    for (MByte &v : px) v = MByte(rng());
    const AfImage img = {AF_IMAGE_TAG, c.w, c.h, AF_DEPTH_8U, 2, pitch, px.data()};
    for (const MLong format : {MLong(0x501), MLong(0x502), MLong(0x503), MLong(0x504), MLong(FB_FORMAT_PACKED_SWAPPED)})
      for (const MLong o : {1, 2, 3, 4})
        for (const MLong shrink : {0, 1}) {
          SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " format " << std::hex << format << std::dec
                                          << " orientation " << o << " shrink " << shrink);
          Pool pool;
          FbBorderBuffer fast, ref;
          ASSERT_EQ(fb_border_buffer(pool.h, &img, format, c.region, o, shrink, 0, &fast), MOK);
          ASSERT_EQ(fb_border_buffer(pool.h, &img, format, c.region, o, shrink, 1, &ref), MOK);
          ASSERT_NE(fast.data, nullptr);
          ASSERT_NE(ref.data, nullptr);
          ASSERT_EQ(fast.format, 0x501);
          ASSERT_EQ(fast.width, ref.width);
          ASSERT_EQ(fast.height, ref.height);
          ASSERT_EQ(fast.stride, ref.stride);
          size_t differ = 0;
          for (MLong Y = 0; Y < fast.height; Y++)
            for (MLong i = 0; i < 2 * fast.width; i++)
              differ += fast.data[Y * fast.stride + i] != ref.data[Y * ref.stride + i];
          EXPECT_EQ(differ, 0u);
          if (shrink == 0 && o == 1 && format == 0x501) {
            // Full size upright: buffer pixel (X, Y) is image pixel (l + X, t + Y), its chroma the
            // pair's (l is even here or moved to be).
            for (MLong Y = 0; Y < fast.height; Y++)
              for (MLong X = 0; X + 1 < fast.width && fast.l % 2 == 0 && fast.l + X + 1 < c.w; X += 2) {
                const MByte *at = &px[size_t(fast.t + Y) * pitch + 2 * (fast.l + X)];
                const MByte *got = fast.data + Y * fast.stride + 2 * X;
                for (int k = 0; k < 4; k++) ASSERT_EQ(got[k], at[k]) << X << "," << Y << " byte " << k;
              }
          }
          MMemFree(pool.h, fast.data);
          MMemFree(pool.h, ref.data);
        }
  }
}

// The row blend's twins against the portable kernel, and the portable kernel against the blend's
// formula: lengths around the 16-byte blocks, weights at their ends (0, 65535, one and a half
// quarters) and at random, the steepest steps (0 against 255 both ways) and random bytes; offsets
// rising (upright) and falling (turned by a half) in steps of up to 16 bytes, so that some blocks'
// samples lie 128 bytes or more apart (no window: the portable kernel takes them), rows shorter
// than a window, and samples at the row's last byte. The AVX-512 twin reads rows of exactly their
// length (the sanitizer sees a read past them); the AVX2 twin's rows have the 3 bytes it may read
// past a sample.
TEST(FeatureDetect, RowBlendTwinsGiveThePortableBytes) {
  struct Case {
    MLong n, len;  // bytes out, row length
    int bytes;     // 0 random, 1 steps of 0 and 255, 2 all 255
    int weights;   // 0 random, 1 zero, 2 largest, 3 one and a half quarters
    MLong fy;
    int stride;    // largest step between samples (1 ... 16)
    bool falling;  // offsets fall along the row
  };
  const Case cases[] = {
      {1, 8, 0, 0, 12345, 1, false},     {15, 40, 0, 0, 1, 2, false},      {16, 64, 1, 0, 65535, 3, false},
      {17, 63, 1, 2, 32768, 2, true},    {32, 90, 0, 1, 0, 2, false},      {32, 90, 2, 2, 65535, 2, true},
      {48, 200, 1, 3, 65535, 3, false},  {333, 1400, 0, 0, 40000, 4, false}, {400, 1500, 1, 0, 1, 3, true},
      {64, 64, 0, 2, 65535, 1, false},   {96, 1300, 0, 0, 777, 16, false},  {160, 2600, 1, 0, 65535, 16, true},
      {64, 127, 0, 0, 9, 2, false},      {80, 128, 0, 0, 65000, 2, true},   {128, 900, 0, 0, 30000, 9, false},
  };
  std::mt19937 rng(11);
  int with = 0, without = 0;  // blocks with a window and without
  const FbBlendRowFn twins[2] = {fb_blend_row_avx2(), fb_blend_row_vbmi()};
  const MLong slack[2] = {3, 0};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " len " << c.len << " bytes " << c.bytes << " weights "
                                    << c.weights << " fy " << c.fy << " stride " << c.stride << " falling " << c.falling);
    std::vector<MByte> r0(size_t(c.len)), r1(size_t(c.len));
    for (MLong i = 0; i < c.len; i++) {
      const MByte a = MByte(rng()), b = MByte(rng());
      r0[size_t(i)] = c.bytes == 0 ? a : (c.bytes == 2 ? 255 : MByte(i % 2 == 0 ? 0 : 255));
      r1[size_t(i)] = c.bytes == 0 ? b : (c.bytes == 2 ? 255 : MByte(i % 2 == 0 ? 255 : 0));
    }
    std::vector<MLong> o0(size_t(c.n)), o1(size_t(c.n)), f(size_t(c.n)), window(size_t(c.n / FB_BLEND_BLOCK));
    std::vector<MByte> place(size_t(2 * c.n));
    MLong at = 0;
    for (MLong j = 0; j < c.n; j++) {
      at = std::min<MLong>(at + MLong(rng() % MDWord(c.stride)), c.len - 2);
      o0[size_t(j)] = c.falling ? c.len - 2 - at : at;
      o1[size_t(j)] = o0[size_t(j)] + 1;  // the row's last byte where o0 reaches c.len - 2
      const MLong w[4] = {MLong(rng() % 65536), 0, 65535, 24576};
      f[size_t(j)] = w[c.weights];
    }
    FbBlendPlan plan = {o0.data(), o1.data(), f.data(), c.n, window.data(), place.data()};
    fb_blend_plan(&plan, c.len);
    for (size_t b = 0; b < window.size(); b++) {
      (window[b] < 0 ? without : with)++;
      EXPECT_LE(window[b] + 128, window[b] < 0 ? 128 : c.len) << "block " << b;
      if (c.len < 128) {
        EXPECT_EQ(window[b], -1) << "block " << b;
      }
    }
    std::vector<MByte> want(size_t(c.n));
    fb_blend_row_c(&plan, r0.data(), r1.data(), c.fy, want.data());
    for (MLong j = 0; j < c.n; j++) {
      const MByte *a = r0.data(), *b = r1.data();
      const MLong i0 = o0[size_t(j)], i1 = o1[size_t(j)];
      const double top = a[i0] + std::floor(f[size_t(j)] * double(a[i1] - a[i0]) / 65536);
      const double bot = b[i0] + std::floor(f[size_t(j)] * double(b[i1] - b[i0]) / 65536);
      ASSERT_EQ(want[size_t(j)], MByte(top + std::floor(c.fy * (bot - top) / 65536))) << j;
    }
    for (int t = 0; t < 2; t++) {
      if (twins[t] == nullptr) continue;
      SCOPED_TRACE(t == 0 ? "AVX2" : "AVX-512");
      std::vector<MByte> s0(r0), s1(r1), got(size_t(c.n) + 1, 0xA5);
      s0.resize(size_t(c.len + slack[t]));
      s1.resize(size_t(c.len + slack[t]));
      twins[t](&plan, s0.data(), s1.data(), c.fy, got.data());
      for (MLong j = 0; j < c.n; j++) EXPECT_EQ(got[size_t(j)], want[size_t(j)]) << j;
      EXPECT_EQ(got[size_t(c.n)], 0xA5) << "wrote past the row";
    }
  }
  EXPECT_GT(with, 20);
  EXPECT_GT(without, 10);
}

// On the sample faces, with the labelled boxes: the points lie near the labels' eye corners,
// mouth, chin and nose.
TEST(FeatureDetect, SampleFacesGivePointsNearTheLabels) {
  struct Named {
    const char *stem, *ext;
  };
  for (const Named n : {Named{"grace_hopper", ".jpg"}, Named{"mona_lisa", ".jpg"}, Named{"astronaut", ".png"}}) {
    SCOPED_TRACE(n.stem);
    Photo s = LoadSample(n.stem, n.ext);
    ASSERT_EQ(s.contour.size(), 190u);
    auto label = [&](int i) { return std::make_pair(s.contour[2 * i], s.contour[2 * i + 1]); };
    const double iod = LabelEyeDistance(s);
    MLong pts[32];
    ASSERT_TRUE(SampleFeaturePoints(s, pts));
    struct Pair {
      int f, label;
      double within;  // inter-ocular distances
    };
    for (const Pair p : {Pair{0, 39, 0.2}, Pair{3, 45, 0.2}, Pair{4, 51, 0.2}, Pair{7, 57, 0.2},
                         Pair{8, 75, 0.3}, Pair{10, 81, 0.3}, Pair{9, 78, 0.3}, Pair{11, 84, 0.3},
                         Pair{14, 9, 0.35}}) {
      const auto l = label(p.label);
      EXPECT_LT(std::hypot(pts[2 * p.f] - l.first, pts[2 * p.f + 1] - l.second), p.within * iod) << "F" << p.f;
    }
    const auto nose = LabelMean(s, 66, 67), nose2 = LabelMean(s, 70, 71);
    EXPECT_LT(std::hypot(pts[30] - (nose.first + nose2.first) / 2, pts[31] - (nose.second + nose2.second) / 2),
              0.15 * iod);
    // The sides lie on either side of the mouth, the chin below it.
    EXPECT_LT(pts[24], pts[16]);
    EXPECT_GT(pts[26], pts[20]);
    EXPECT_GT(pts[29], pts[23]);
  }
}

// The mouth corners on the sample faces, with the labelled boxes: the astronaut smiles with her
// teeth showing (a line traced between the lips stops at the teeth, 0.25 inter-ocular distances
// inside her right-hand corner), the other two mouths are closed.
TEST(FeatureDetect, SampleMouthCornersLieAtTheLipsEnds) {
  struct Case {
    const char *stem, *ext;
    double within;  // inter-ocular distances
  };
  for (const Case c : {Case{"astronaut", ".png", 0.15}, Case{"grace_hopper", ".jpg", 0.10},
                       Case{"mona_lisa", ".jpg", 0.10}}) {
    SCOPED_TRACE(c.stem);
    Photo s = LoadSample(c.stem, c.ext);
    ASSERT_EQ(s.contour.size(), 190u);
    const double iod = LabelEyeDistance(s);
    MLong pts[32];
    ASSERT_TRUE(SampleFeaturePoints(s, pts));
    for (const auto &[f, label] : {std::make_pair(8, 75), std::make_pair(10, 81)})
      EXPECT_LT(std::hypot(pts[2 * f] - s.contour[2 * label], pts[2 * f + 1] - s.contour[2 * label + 1]),
                c.within * iod)
          << "F" << f;
  }
}

}  // namespace

namespace {

// ---- The face and feature path ----

TEST(FaceFeatureDetect, SearchSizeAndDefaultPointsWithoutAFace) {
  MLong dw, dh;
  float s;
  fb_face_search_size(150, 120, &dw, &dh, &s);
  EXPECT_EQ(s, 1.0f);
  EXPECT_EQ(dw, 150);
  EXPECT_EQ(dh, 120);
  fb_face_search_size(320, 240, &dw, &dh, &s);
  EXPECT_EQ(s, 2.0f);
  EXPECT_EQ(dw, 160);
  EXPECT_EQ(dh, 120);
  // A plain grey-blue picture has no face: the points of mode 1 from the image's size.
  const MLong W = 320, H = 240;
  std::vector<MByte> rgb(size_t(W) * H * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 160, rgb[i + 1] = 120, rgb[i + 2] = 90;
  FeatureDetectImage img = {W, H, 0x201, 3 * W, rgb.data()};
  MLong pts[8] = {};
  FeatureDetectFace face = {-1, -1, -1, -1, 0, pts, 1};
  Pool pool;
  ASSERT_EQ(ZMJB_FaceFeatureDetect(pool.h, &img, &face, nullptr, nullptr), MOK);
  const MLong want[8] = {W / 4, H / 4, W - W / 4, H / 4, W / 8 + W / 4, H / 2 + H / 8, W / 8 + W / 2, H / 2 + H / 8};
  for (int i = 0; i < 8; i++) EXPECT_EQ(pts[i], want[i]) << i;
  EXPECT_EQ(face.right, 0);
  // The path takes RGB and packed 16-bit layouts only, modes 1 to 8.
  for (const MDWord f : {0x501u, 0x701u, 0x601u}) {
    FeatureDetectImage other = {W, H, f, 3 * W, rgb.data()};
    EXPECT_EQ(ZMJB_FaceFeatureDetect(pool.h, &other, &face, nullptr, nullptr), MERR_INVALID_PARAM) << f;
  }
  face.mode = 9;
  EXPECT_EQ(ZMJB_FaceFeatureDetect(pool.h, &img, &face, nullptr, nullptr), MERR_INVALID_PARAM);
  MLong rect[4];
  EXPECT_EQ(DetectFaceAndFeature(pool.h, fb_default_models(), rgb.data(), W, H, 32, rect, pts), MERR_INVALID_PARAM);
}

// The sample photo in 24-bit RGB: the path finds the face over its labelled box and its eyes and
// mouth corners near the labels; the 16-bit entry finds the same face.
TEST(FaceFeatureDetect, FindsTheSampleFaceAndItsPoints) {
  const std::string dir = std::string(SP_SOURCE_DIR) + "/samples/";
  photo::Rgba rgba;
  std::string err;
  ASSERT_TRUE(photo::DecodeFile(dir + "grace_hopper.jpg", &rgba, &err)) << err;
  const Photo s = LoadSample("grace_hopper", ".jpg");
  const MLong W = rgba.width, H = rgba.height;
  std::vector<MByte> bgr(size_t(W) * H * 3);
  for (size_t i = 0; i < size_t(W) * H; i++)
    bgr[3 * i] = rgba.px[4 * i + 2], bgr[3 * i + 1] = rgba.px[4 * i + 1], bgr[3 * i + 2] = rgba.px[4 * i];
  FeatureDetectImage img = {W, H, 0x201, 3 * W, bgr.data()};
  MLong pts[32];
  FeatureDetectFace face = {0, 0, 0, 0, 0, pts, 8};
  Pool pool;
  ASSERT_EQ(ZMJB_FaceFeatureDetect(pool.h, &img, &face, nullptr, nullptr), MOK);
  const double iw = std::min(face.right, s.box[2]) - std::max(face.left, s.box[0]);
  const double ih = std::min(face.bottom, s.box[3]) - std::max(face.top, s.box[1]);
  const double inter = iw > 0 && ih > 0 ? iw * ih : 0;
  const double uni = double(face.right - face.left) * (face.bottom - face.top) +
                     double(s.box[2] - s.box[0]) * (s.box[3] - s.box[1]) - inter;
  EXPECT_GT(inter / uni, 0.4);
  const double iod = std::hypot(s.contour[2 * 57] - s.contour[2 * 39], s.contour[2 * 57 + 1] - s.contour[2 * 39 + 1]) * 0.8;
  for (const auto &pl : {std::make_pair(0, 39), std::make_pair(7, 57), std::make_pair(8, 75), std::make_pair(10, 81)})
    EXPECT_LT(std::hypot(pts[2 * pl.first] - s.contour[2 * pl.second], pts[2 * pl.first + 1] - s.contour[2 * pl.second + 1]),
              0.3 * iod)
        << "F" << pl.first;
  std::vector<MByte> rgb565((size_t(W) * 2 + 3) / 4 * 4 * size_t(H));
  const size_t pitch = (size_t(W) * 2 + 3) & ~size_t(3);
  for (MLong y = 0; y < H; y++)
    for (MLong x = 0; x < W; x++) {
      const MByte *q = &rgba.px[(size_t(y) * W + x) * 4];
      const unsigned v = unsigned(q[2] >> 3) << 11 | unsigned(q[1] >> 2) << 5 | unsigned(q[0] >> 3);  // 0x101: blue high
      rgb565[y * pitch + 2 * x] = MByte(v), rgb565[y * pitch + 2 * x + 1] = MByte(v >> 8);
    }
  MLong rect[4], four[8];
  ASSERT_EQ(DetectFaceAndFeature(pool.h, fb_default_models(), rgb565.data(), W, H, 16, rect, four), MOK);
  EXPECT_NEAR(rect[0], face.left, 0.1 * (face.right - face.left));
  EXPECT_NEAR(rect[3], face.bottom, 0.1 * (face.right - face.left));
}

}  // namespace
