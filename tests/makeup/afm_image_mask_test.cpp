// The toolkit's image record, pixel access, drawing, masks, fills and grey morphology.
#include <gtest/gtest.h>

#include <deque>

#include "afm_test_util.h"

using namespace afmtest;

namespace {

TEST(AfmImage, CreateGeometry) {
  Pool pool;
  ASVLOFFSCREEN img;
  // With width and height 5, the expected offsets mean six luma rows of pitch 8 (48 bytes) before
  // the first chroma plane and three chroma rows of pitch 4 (12 bytes) before the second, so the
  // odd height is padded to an even one and the chroma planes take half of it.
  ASSERT_EQ(afmImgCreate(pool.handle, &img, AFM_IFMT_YUV420P, 5, 5), 0);
  EXPECT_EQ(img.i32Width, 5);
  EXPECT_EQ(img.i32Height, 5);
  EXPECT_EQ(img.pi32Pitch[0], 8);
  EXPECT_EQ(img.pi32Pitch[1], 4);
  EXPECT_EQ(img.pi32Pitch[2], 4);
  EXPECT_EQ(img.ppu8Plane[1] - img.ppu8Plane[0], 48);
  EXPECT_EQ(img.ppu8Plane[2] - img.ppu8Plane[1], 12);
  afmImgRelease(pool.handle, &img);
  EXPECT_EQ(img.ppu8Plane[0], nullptr);

  struct Case {
    MDWord fmt;
    MLong w, pitch0;
  } cases[] = {{AFM_IFMT_YUYV, 5, 12}, {AFM_IFMT_BGR, 5, 16}, {AFM_IFMT_GRAY1, 5, 8}, {AFM_IFMT_YUV422LP, 5, 8}};
  for (auto c : cases) {
    ASSERT_EQ(afmImgCreate(pool.handle, &img, c.fmt, c.w, 3), 0);
    EXPECT_EQ(img.pi32Pitch[0], c.pitch0) << std::hex << c.fmt;
    afmImgRelease(pool.handle, &img);
  }
  // A format code outside the known set is refused with AFM_ERR_FORMAT before anything is
  // allocated.
  EXPECT_EQ(afmImgCreate(pool.handle, &img, 0x09200013, 4, 4), AFM_ERR_FORMAT);
  // A 4096-byte pool cannot hold a 100 × 100 BGR image of at least 30000 bytes, so creation fails
  // and must leave the plane pointer null rather than dangling.
  Pool tiny(4096);
  EXPECT_EQ(afmImgCreate(tiny.handle, &img, AFM_IFMT_BGR, 100, 100), AFM_ERR_NO_MEMORY);
  EXPECT_EQ(img.ppu8Plane[0], nullptr);
}

TEST(AfmImage, PixelAccessRoundTripsOnEveryWritableLayout) {
  Pool pool;
  const MDWord fmts[] = {AFM_IFMT_YUV444P, AFM_IFMT_YUV, AFM_IFMT_BGR, AFM_IFMT_RGB,   AFM_IFMT_YUYV,
                         AFM_IFMT_UYVY,    AFM_IFMT_Y1VY0U, AFM_IFMT_Y8U4V4, AFM_IFMT_YUV422P, AFM_IFMT_YUV422LP,
                         AFM_IFMT_YUV420P, AFM_IFMT_YUV420LP, AFM_IFMT_YUV420VU};
  for (MDWord fmt : fmts) {
    ASVLOFFSCREEN img;
    ASSERT_EQ(afmImgCreate(pool.handle, &img, fmt, 16, 6), 0);
    afmImgSet(&img, 0);
    // The pixel word carries luma in bits 16 to 23 and the two chroma bytes below it, as the shift
    // by 16 and the 0x3C luma read rely on.
    const MDWord word = 0x3C5A7E;
    afmImgSetPixel(&img, 5, 3, word);
    EXPECT_EQ(afmImgGetPixel(&img, 5, 3), word) << std::hex << fmt;
    // Luma of the neighbour is untouched.
    EXPECT_EQ(afmImgGetPixel(&img, 4, 3) >> 16, 0u) << std::hex << fmt;
    if (AFM_FMT_FAMILY(fmt) == 2 && fmt != AFM_IFMT_Y8U4V4) {
      EXPECT_EQ(afmImgGetY(&img, 5, 3), 0x3C);
    }
    afmImgRelease(pool.handle, &img);
  }
  // A grey plane reads back with neutral chroma.
  ASVLOFFSCREEN g;
  ASSERT_EQ(afmImgCreate(pool.handle, &g, AFM_IFMT_GRAY1, 4, 4), 0);
  afmImgSet(&g, 200);
  // 200 << 16 is 0xC80000, so the expected word is 0xC88080, with 0x80 in both chroma bytes.
  EXPECT_EQ(afmImgGetPixel(&g, 1, 1), (200u << 16) | 0x8080u);
  afmImgRelease(pool.handle, &g);
}

TEST(AfmImage, CopiesAndFormats) {
  Pool pool;
  ASVLOFFSCREEN a, b, c;
  ASSERT_EQ(afmImgCreate(pool.handle, &a, AFM_IFMT_YUV420P, 10, 6), 0);
  ASSERT_EQ(afmImgCreate(pool.handle, &b, AFM_IFMT_YUV420P, 10, 6), 0);
  ASSERT_EQ(afmImgCreate(pool.handle, &c, AFM_IFMT_YUYV, 10, 6), 0);
  for (MLong y = 0; y < 6; ++y)
    for (MLong x = 0; x < 10; ++x) afmImgSetPixel(&a, x, y, (MDWord)((x * 20 + y) << 16 | (x / 2) << 8 | y / 2));
  afmImgSet(&b, 0);
  EXPECT_EQ(afmImgCpy(&a, &b), 0);
  for (MLong y = 0; y < 6; ++y)
    for (MLong x = 0; x < 10; ++x) EXPECT_EQ(afmImgGetPixel(&b, x, y), afmImgGetPixel(&a, x, y));
  EXPECT_EQ(afmImgCpy(&a, &c), AFM_ERR_FORMAT);
  // Copying an image onto itself returns 0.
  EXPECT_EQ(afmImgCpy(&a, &a), 0);
  afmImgSet(&b, 0);
  // This copies a 4 × 4 block from (2, 2) in a to (4, 0) in b: the block's first and last pixels
  // are checked at both ends, and (0, 0) lies outside the block and keeps its zero.
  EXPECT_EQ(afmImgCpyEx(&a, 2, 2, &b, 4, 0, 4, 4), 0);
  EXPECT_EQ(afmImgGetPixel(&b, 4, 0), afmImgGetPixel(&a, 2, 2));
  EXPECT_EQ(afmImgGetPixel(&b, 7, 3), afmImgGetPixel(&a, 5, 5));
  EXPECT_EQ(afmImgGetPixel(&b, 0, 0), 0u);
  // moved is a plain copy of the record that shares a's buffers, so only a is released. Offsetting
  // it by (4, 2) makes its origin read a's pixel (4, 2).
  ASVLOFFSCREEN moved = a;
  afmImgOffset(&moved, 4, 2);
  EXPECT_EQ(afmImgGetPixel(&moved, 0, 0), afmImgGetPixel(&a, 4, 2));
  afmImgRelease(pool.handle, &c);
  afmImgRelease(pool.handle, &b);
  afmImgRelease(pool.handle, &a);
}

TEST(AfmImage, Drawing) {
  Pool pool;
  ASVLOFFSCREEN g;
  ASSERT_EQ(afmImgCreate(pool.handle, &g, AFM_IFMT_GRAY1, 20, 20), 0);
  auto count = [&]() {
    int n = 0;
    for (MLong y = 0; y < 20; ++y)
      for (MLong x = 0; x < 20; ++x) n += g.ppu8Plane[0][y * g.pi32Pitch[0] + x] != 0;
    return n;
  };
  afmImgSet(&g, 0);
  MPOINT c = {5, 5};
  // With a last argument of 0 nothing is written, and with 1 a single pixel is written. The colour
  // 0xFF0000 lands as 255 in the grey plane because the top byte carries luma.
  afmDrawPointInImage(&g, &c, 0xFF0000, 0);
  EXPECT_EQ(count(), 0);
  afmDrawPointInImage(&g, &c, 0xFF0000, 1);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(g.ppu8Plane[0][5 * g.pi32Pitch[0] + 5], 255);
  afmImgSet(&g, 0);
  MPOINT p1 = {2, 3}, p2 = {20, 3}, p3 = {15, 9};
  // An end point at x = 20, one past the last column of the 20-wide plane, is refused with
  // AFM_ERR_POINT_COUNT.
  EXPECT_EQ(afmDrawLineInImage(&g, &p1, &p2, 0xFF0000, 0), AFM_ERR_POINT_COUNT);
  // A line from a point to itself returns 0 and writes nothing.
  EXPECT_EQ(afmDrawLineInImage(&g, &p1, &p1, 0xFF0000, 0), 0);
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(afmDrawLineInImage(&g, &p1, &p3, 0xFF0000, 0), 0);
  EXPECT_EQ(count(), 14);  // one pixel per column from 2 to 15
  afmImgSet(&g, 0);
  MRECT r = {3, 4, 10, 12};
  // The right and bottom edges are exclusive, so the outline spans columns 3 to 9 (7 pixels) and
  // rows 4 to 11 (8 pixels). The four corners are shared, which gives 14 + 16 - 4 = 26 pixels.
  afmDrawRectInImage(&g, &r, 0x800000, 0);
  EXPECT_EQ(count(), 2 * 7 + 2 * 8 - 4);
  afmImgSet(&g, 0);
  // The checks read the first four values as centre (10, 10), half-axis 6 across and half-axis 3
  // down. (16, 10) and (10, 7) lie on the outline, and the centre stays unfilled.
  const MLong ellipse[5] = {10, 10, 6, 3, 0};
  afmDrawEllipseInImage(&g, ellipse, 0xFF0000);
  EXPECT_NE(g.ppu8Plane[0][10 * g.pi32Pitch[0] + 16], 0);
  EXPECT_NE(g.ppu8Plane[0][7 * g.pi32Pitch[0] + 10], 0);
  EXPECT_EQ(g.ppu8Plane[0][10 * g.pi32Pitch[0] + 10], 0);
  afmImgRelease(pool.handle, &g);
}

TEST(AfmImage, ResizeShrinksAndEnlarges) {
  std::vector<MByte> src(8 * 8), dst(4 * 4);
  for (int i = 0; i < 64; ++i) src[i] = (MByte)(i * 3);
  // With mode 3 each output pixel must be the mean of its 2 × 2 source block, give or take
  // rounding. With mode 0 the output pixel (1, 1) equals the source pixel (2, 2).
  afmGrayResize(src.data(), 8, 8, 8, dst.data(), 4, 4, 4, 3);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      const int s = src[2 * j * 8 + 2 * i] + src[2 * j * 8 + 2 * i + 1] + src[(2 * j + 1) * 8 + 2 * i] +
                    src[(2 * j + 1) * 8 + 2 * i + 1];
      EXPECT_NEAR(dst[j * 4 + i], s / 4.0, 0.51);
    }
  afmGrayResize(src.data(), 8, 8, 8, dst.data(), 4, 4, 4, 0);
  EXPECT_EQ(dst[5], src[2 * 8 + 2]);
  Pool pool;
  ASVLOFFSCREEN a, b;
  ASSERT_EQ(afmImgCreate(pool.handle, &a, AFM_IFMT_YUYV, 16, 8), 0);
  ASSERT_EQ(afmImgCreate(pool.handle, &b, AFM_IFMT_YUYV, 8, 4), 0);
  for (MLong y = 0; y < 8; ++y)
    for (MLong x = 0; x < 16; ++x) afmImgSetPixel(&a, x, y, (MDWord)((x * 10 + y) << 16 | 100 << 8 | 150));
  // Halving with mode 0 takes luma from source pixel (2x, 2y), which holds 10 · 2x + 2y.
  afmImgResize(&a, &b, 0);
  for (MLong y = 0; y < 4; ++y)
    for (MLong x = 0; x < 8; ++x) EXPECT_EQ(afmImgGetPixel(&b, x, y) >> 16, (MDWord)(2 * x * 10 + 2 * y)) << x;
  ASVLOFFSCREEN big;
  ASSERT_EQ(afmImgCreate(pool.handle, &big, AFM_IFMT_YUYV, 32, 16), 0);
  // When enlarging, at least the origin keeps the source pixel word unchanged.
  afmImgResize(&a, &big, 0);
  EXPECT_EQ(afmImgGetPixel(&big, 0, 0), afmImgGetPixel(&a, 0, 0));
  afmImgRelease(pool.handle, &big);
  afmImgRelease(pool.handle, &b);
  afmImgRelease(pool.handle, &a);
}

// ---- Masks -------------------------------------------------------------------------------------

TEST(AfmMask, RecordsAndRectangles) {
  Pool pool;
  AfmMask m;
  ASSERT_EQ(afmMaskCreate(pool.handle, &m, 5, 3), 0);
  // The width 5 is rounded up to a pitch of 8, the same multiple-of-four rule as the image planes.
  EXPECT_EQ(m.lPitch, 8);
  afmMaskRelease(pool.handle, &m);
  EXPECT_EQ(m.pData, nullptr);
  AfmAreaMask a;
  MRECT r = {10, 10, 15, 12};
  ASSERT_EQ(afmAreaMaskCreate(pool.handle, &a, &r), 0);
  EXPECT_EQ(a.lPitch, 8);
  afmAreaMaskSet(&a, 9);
  // Index 15 is the last padding byte of row 1 (pitch 8, width 5), so afmAreaMaskSet fills the
  // whole pitch × height buffer, padding included.
  EXPECT_EQ(a.pData[15], 9);
  MRECT d1 = {0, 0, 5, 5}, d2 = {10, 10, 20, 20}, out;
  // Disjoint rectangles give an empty result, and only its emptiness is checked, not its exact
  // coordinates.
  afmRectIntersect(&out, &d1, &d2);
  EXPECT_TRUE(out.right <= out.left || out.bottom <= out.top);
  // The union is the bounding box of both rectangles.
  afmRectUnion(&out, &d1, &d2);
  EXPECT_EQ(out.left, 0);
  EXPECT_EQ(out.bottom, 20);
  // Copy between non-overlapping area masks copies nothing.
  AfmAreaMask b;
  MRECT rb = {30, 30, 35, 32};
  ASSERT_EQ(afmAreaMaskCreate(pool.handle, &b, &rb), 0);
  afmAreaMaskSet(&b, 1);
  afmAreaMaskCpy(&a, &b);
  EXPECT_EQ(b.pData[0], 1);
  // Overlapping copy and trim.
  MRECT rc = {12, 11, 20, 14};
  AfmAreaMask c;
  ASSERT_EQ(afmAreaMaskCreate(pool.handle, &c, &rc), 0);
  afmAreaMaskSet(&c, 0);
  // The overlap of a (10..15, 10..12) and c (12..20, 11..14) is the single row y = 11 for x from
  // 12 to 14, so only those bytes of c change.
  afmAreaMaskCpy(&a, &c);
  EXPECT_EQ(c.pData[0], 9);           // (12, 11)
  EXPECT_EQ(c.pData[3], 0);           // (15, 11) lies outside a
  EXPECT_EQ(c.pData[c.lPitch], 0);    // (12, 12)
  AfmAreaMask t;
  // The trimmed mask is c's rectangle cut to r, giving (12, 11)..(15, 12). It starts at c's
  // top-left and points into c's own bytes, so t is never released separately.
  afmAreaMaskTrim(&t, &c, &r);
  EXPECT_EQ(t.rt.left, 12);
  EXPECT_EQ(t.rt.top, 11);
  EXPECT_EQ(t.rt.right, 15);
  EXPECT_EQ(t.rt.bottom, 12);
  EXPECT_EQ(t.pData, c.pData);
  MRECT v;
  // The bounding rectangle of the pixels above 0 is the copied row of 9s, with exclusive right and
  // bottom: 12..15 by 11..12.
  afmAreaMaskValid(&v, &c, afmfunIsMore, 0);
  EXPECT_EQ(v.left, 12);
  EXPECT_EQ(v.right, 15);
  EXPECT_EQ(v.top, 11);
  EXPECT_EQ(v.bottom, 12);
  afmAreaMaskRelease(pool.handle, &c);
  afmAreaMaskRelease(pool.handle, &b);
  afmAreaMaskRelease(pool.handle, &a);
  // Releasing an area mask clears its rectangle as well as its data.
  EXPECT_EQ(a.rt.right, 0);
}

// Reference 4-neighbour flood fill.
std::vector<int> Flood(const std::vector<MByte> &src, int w, int h, int sx, int sy, MByte v) {
  std::vector<int> mark(w * h, 0);
  // A seed that does not hold v yields an all-zero mark.
  if (src[sy * w + sx] != v) return mark;
  std::deque<std::pair<int, int>> q{{sx, sy}};
  // Pixels are marked when queued rather than when popped, so each pixel enters the queue at most
  // once.
  mark[sy * w + sx] = 1;
  while (!q.empty()) {
    auto [x, y] = q.front();
    q.pop_front();
    const int dx[4] = {-1, 1, 0, 0}, dy[4] = {0, 0, -1, 1};
    for (int k = 0; k < 4; ++k) {
      const int nx = x + dx[k], ny = y + dy[k];
      if (nx < 0 || ny < 0 || nx >= w || ny >= h || mark[ny * w + nx] || src[ny * w + nx] != v) continue;
      mark[ny * w + nx] = 1;
      q.push_back({nx, ny});
    }
  }
  return mark;
}

TEST(AfmMask, SeedFillsMatchAFloodFill) {
  Pool pool;
  const int w = 40, h = 30;
  std::mt19937 rng(11);
  for (int trial = 0; trial < 30; ++trial) {
    // Random blobs and walls.
    std::vector<MByte> src(w * h, 0);
    // Twelve filled discs of radius 2 to 7 are placed on a zero background. They may touch, which
    // makes regions with narrow necks and corners.
    for (int k = 0; k < 12; ++k) {
      const int cx = rng() % w, cy = rng() % h, r = 2 + rng() % 6;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) src[y * w + x] = 1;
    }
    int sx = rng() % w, sy = rng() % h;
    while (src[sy * w + sx] != 1) sx = rng() % w, sy = rng() % h;
    const std::vector<int> ref = Flood(src, w, h, sx, sy, 1);
    int refCount = 0;
    for (int v : ref) refCount += v;
    for (int ex = 0; ex < 2; ++ex) {
      AfmMask s = {src.data(), w, w, h};
      std::vector<MByte> dst(w * h, 0);
      AfmMask d = {dst.data(), w, w, h};
      MRECT box;
      // Both fills look for source value 1 and write 200. The Ex variant is the pixel fill and the
      // other is the span fill.
      const MLong n = ex ? afmMaskFillBySeedEx(pool.handle, &s, &d, &box, nullptr, sx, sy, nullptr, 1, nullptr, 200)
                         : afmMaskFillBySeed(pool.handle, &s, &d, &box, sx, sy, nullptr, 1, nullptr, 200);
      int minx = w, maxx = -1, miny = h, maxy = -1;
      int filled = 0;
      for (int i = 0; i < w * h; ++i) {
        filled += dst[i] == 200;
        // The pixel fill covers the region exactly; the span fill never leaves it.
        if (ex) {
          ASSERT_EQ(dst[i] == 200, ref[i] == 1) << "trial " << trial << " at " << i;
        } else if (dst[i] == 200) {
          ASSERT_EQ(ref[i], 1) << "trial " << trial << " at " << i;
        }
        if (ref[i]) {
          minx = std::min(minx, i % w), maxx = std::max(maxx, i % w);
          miny = std::min(miny, i / w), maxy = std::max(maxy, i / w);
        }
      }
      if (ex) {
        EXPECT_EQ(n, refCount);
        EXPECT_EQ(box.left, minx);
        EXPECT_EQ(box.right, maxx);  // inclusive
        EXPECT_EQ(box.top, miny);
        EXPECT_EQ(box.bottom, maxy);
      } else {
        EXPECT_EQ(n, filled - 1);  // the seed is not counted
        EXPECT_GT(filled, refCount / 2);
      }
    }
  }
}

TEST(AfmMask, SpanFillCoversShapesAroundCorners) {
  Pool pool;
  const int w = 30, h = 24;
  // A U shape and a disk: every region pixel is reached from the seed at the bottom of the U.
  std::vector<MByte> src(w * h, 0);
  // The U has arms at columns 3 to 7 and 21 to 25 over rows 2 to 19, joined by a full base in rows
  // 15 to 19. From the seed (14, 17) in the base, the span fill has to turn upward into both arms.
  for (int y = 2; y < 20; ++y)
    for (int x = 3; x < 26; ++x)
      if (x < 8 || x >= 21 || y >= 15) src[y * w + x] = 1;
  const std::vector<int> ref = Flood(src, w, h, 14, 17, 1);
  std::vector<MByte> dst(w * h, 0);
  AfmMask s = {src.data(), w, w, h}, d = {dst.data(), w, w, h};
  MRECT box;
  afmMaskFillBySeed(pool.handle, &s, &d, &box, 14, 17, nullptr, 1, nullptr, 200);
  for (int i = 0; i < w * h; ++i) ASSERT_EQ(dst[i] == 200, ref[i] == 1) << i;
  EXPECT_EQ(box.left, 3);
  EXPECT_EQ(box.right, 26);  // exclusive end of the widest run
  EXPECT_EQ(box.top, 2);
  // The bottom is the last filled row, 19, which is inclusive, unlike the right edge.
  EXPECT_EQ(box.bottom, 19);
}

TEST(AfmMask, SeedFillEdgeCases) {
  Pool pool;
  std::vector<MByte> src(8 * 4, 0), dst(8 * 4, 0);
  AfmMask s = {src.data(), 8, 8, 4}, d = {dst.data(), 8, 8, 4};
  // A seed at x = 8 lies outside the 8-wide mask. The call returns 0 and writes nothing.
  EXPECT_EQ(afmMaskFillBySeed(pool.handle, &s, &d, nullptr, 8, 0, nullptr, 0, nullptr, 9), 0);
  src[1 * 8 + 3] = 1;
  // The seed pixel holds 1 but the requested region value is 5, so nothing is filled.
  EXPECT_EQ(afmMaskFillBySeed(pool.handle, &s, &d, nullptr, 3, 1, nullptr, 5, nullptr, 9), 0);
  for (MByte v : dst) EXPECT_EQ(v, 0);
  // A region one row high is filled at the seed alone.
  std::fill(src.begin(), src.end(), 0);
  for (int x = 0; x < 8; ++x) src[2 * 8 + x] = 1;
  EXPECT_EQ(afmMaskFillBySeed(pool.handle, &s, &d, nullptr, 4, 2, nullptr, 1, nullptr, 9), 0);
  int filled = 0;
  for (MByte v : dst) filled += v == 9;
  EXPECT_EQ(filled, 1);
  // The pixel fill stops at destination pixels that already hold the value.
  std::fill(dst.begin(), dst.end(), 0);
  dst[2 * 8 + 5] = 9;
  // Seeded at (2, 2), the fill spreads over x = 0 to 4 and stops at the 9 already at x = 5. It
  // returns the 5 pixels written, and x = 6 is never reached.
  EXPECT_EQ(afmMaskFillBySeedEx(pool.handle, &s, &d, nullptr, nullptr, 2, 2, nullptr, 1, nullptr, 9), 5);
  EXPECT_EQ(dst[2 * 8 + 6], 0);
}

TEST(AfmMask, HoleFillingAndHull) {
  Pool pool;
  const int w = 20, h = 20;
  std::vector<MByte> plane(w * h, 0);
  for (int y = 4; y <= 14; ++y)
    for (int x = 4; x <= 14; ++x)
      if (y == 4 || y == 14 || x == 4 || x == 14) plane[y * w + x] = 255;
  // After filling, the enclosed 9 × 9 interior joins the 255 outline and every pixel outside the
  // square stays 0.
  ASSERT_EQ(afmFillHollowInGray(pool.handle, plane.data(), w, w, h, afmfunIsEqual, 0, 255), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool in = x >= 4 && x <= 14 && y >= 4 && y <= 14;
      ASSERT_EQ(plane[y * w + x], in ? 255 : 0) << x << "," << y;
    }
  // The hull outline of a plus sign closes it; a seed fill inside then covers the plus.
  std::vector<MByte> m(w * h, 0);
  for (int k = 5; k <= 15; ++k) m[10 * w + k] = m[k * w + 10] = 255;
  AfmMask mm = {m.data(), w, w, h};
  // The hull edge from arm end (10, 5) to (5, 10) runs along x + y = 15, so (7, 8) lies on it and
  // is drawn, while (7, 7) with x + y = 14 lies outside.
  afmMaskConvex(&mm, afmfunIsEqual, 255, nullptr, 255);
  EXPECT_EQ(m[8 * w + 7], 255);  // on the staircase between the arm ends (10, 5) and (5, 10)
  EXPECT_EQ(m[7 * w + 7], 0);
  EXPECT_EQ(m[2 * w + 2], 0);
}

TEST(AfmMask, LinesIntoGreyPlanes) {
  std::vector<MByte> p(16 * 16, 0);
  MPOINT a = {1, 1}, b = {12, 5};
  // A line of zero length writes nothing.
  afmDrawLineInGray(p.data(), 16, 16, 16, &a, &a, 7, 0);
  for (MByte v : p) EXPECT_EQ(v, 0);
  // From (1, 1) to (12, 5), dx is 11 and dy is 4, so the line steps along x and writes one pixel
  // in each of the 12 columns, ends included.
  afmDrawLineInGray(p.data(), 16, 16, 16, &a, &b, 7, 0);
  int n = 0;
  for (MByte v : p) n += v == 7;
  EXPECT_EQ(n, 12);
  EXPECT_EQ(p[1 * 16 + 1], 7);
  EXPECT_EQ(p[5 * 16 + 12], 7);
  std::fill(p.begin(), p.end(), 0);
  // A last argument of 1 writes three pixels per column, 36 in all.
  afmDrawLineInGray(p.data(), 16, 16, 16, &a, &b, 7, 1);
  n = 0;
  for (MByte v : p) n += v == 7;
  EXPECT_EQ(n, 12 * 3);
  // End points outside the plane are clipped, not written outside.
  MPOINT far1 = {-30, 8}, far2 = {40, 8};
  afmDrawLineInGray(p.data(), 16, 16, 16, &far1, &far2, 9, 2);
  EXPECT_EQ(p[8 * 16 + 0], 9);
}

TEST(AfmMorph, ErosionAndDilationMatchBruteForce) {
  Pool pool;
  const int w = 23, h = 17;
  std::mt19937 rng(2);
  for (int r = 0; r <= 3; ++r) {
    std::vector<MByte> src(w * h);
    // The values mix many exact 0s and 255s with random bytes, so the extremes are exercised.
    for (auto &v : src) v = (MByte)(rng() % 4 == 0 ? 0 : rng() % 4 == 0 ? 255 : rng() & 255);
    for (int dil = 0; dil < 2; ++dil) {
      std::vector<MByte> out = src;
      // Radius 0 is included and must leave the plane unchanged. The reference below takes the min
      // or max over the (2r + 1)-square window, clipped at the borders.
      ASSERT_EQ((dil ? Dilate_Gray : Erose_Gray)(pool.handle, out.data(), w, w, h, r), 0);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          int m = dil ? 0 : 255;
          for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
            for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx)
              m = dil ? std::max<int>(m, src[yy * w + xx]) : std::min<int>(m, src[yy * w + xx]);
          ASSERT_EQ(out[y * w + x], m) << r << " " << dil;
        }
    }
  }
  // Radius-3 erosion also by two transposed horizontal passes.
  std::vector<MByte> src(w * h), t(w * h), back(w * h), ref;
  for (auto &v : src) v = (MByte)(rng() & 255);
  ref = src;
  ASSERT_EQ(Erose_Gray(pool.handle, ref.data(), w, w, h, 3), 0);
  // Each pass erodes rows with radius 3 and writes the result transposed, so the second pass, with
  // width and height swapped, covers the columns and restores the orientation. A square minimum
  // splits into a row pass and a column pass, so the result must equal the full radius-3 erosion.
  Erose_Gray_H_3_EX(src.data(), t.data(), w, w, h);
  Erose_Gray_H_3_EX(t.data(), back.data(), h, h, w);
  EXPECT_EQ(back, ref);
  Pool tiny(64);
  std::vector<MByte> x(w * h, 9);
  // A 64-byte pool cannot hold the erosion's working buffer, so the call reports
  // AFM_ERR_NO_MEMORY.
  EXPECT_EQ(Erose_Gray(tiny.handle, x.data(), w, w, h, 1), AFM_ERR_NO_MEMORY);
}

}  // namespace
