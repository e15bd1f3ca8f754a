// Face-level mask operations of the retouch toolkit: reduction, smoothing, connected regions, the
// regions around a face's centre, colour seeds and histograms, and the skin mask through the skin
// extraction.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "gt31_test_util.h"
#include "makeup/afm_face_util.h"

using namespace gt31test;

namespace {

TEST(Gt31FaceMask, ReductionAveragesBlocksWithTheChromaThatCoversThem) {
  Pool pool;
  const MLong W = 20, H = 12;
  Img yuyv(pool.handle, GT31_FMT_YUYV, W, H);
  yuyv.Random(1);
  // Factors 1 and 1 between YUYV images copy.
  Img copy(pool.handle, GT31_FMT_YUYV, W, H);
  GT31ReduceImage(&yuyv.im, &copy.im, 1, 1);
  EXPECT_EQ(yuyv.Bytes(), copy.Bytes());
  for (MDWord fmt : {GT31_FMT_YUYV, GT31_FMT_Y1VY0U, GT31_FMT_YUV420P, GT31_FMT_YUV422LP, GT31_FMT_YUV420VU}) {
    SCOPED_TRACE(testing::Message() << std::hex << fmt);
    Img src(pool.handle, fmt, W, H);
    src.Random(2);
    for (MLong f : {2, 4}) {
      const MLong ow = W / f, oh = H / f;
      Img out(pool.handle, GT31_FMT_YUV, ow, oh);
      std::memset(out.im.pBuffer, 0, GT31ImgBufferSize(GT31_FMT_YUV, ow, oh));
      GT31ReduceImage(&src.im, &out.im, f, f);
      // Every column is written, the odd last one of a pair layout (width 5 at factor 4) too.
      for (MLong y = 0; y < oh; ++y)
        for (MLong x = 0; x < ow; ++x) {
          // Mean of every covered pixel's own values: each chroma sample counts once per pixel.
          MLong s[3] = {0, 0, 0};
          for (MLong j = 0; j < f; ++j)
            for (MLong i = 0; i < f; ++i) {
              const MDWord p = GT31ImgGetPixel(&src.im, f * x + i, f * y + j);
              s[0] += p >> 16, s[1] += (p >> 8) & 255, s[2] += p & 255;
            }
          const MDWord want = (MDWord)(s[0] / (f * f)) << 16 | (MDWord)(s[1] / (f * f)) << 8 | (MDWord)(s[2] / (f * f));
          ASSERT_EQ(want, GT31ImgGetPixel(&out.im, x, y)) << x << "," << y;
        }
    }
  }
  // At factor 1 an odd packed width leaves the last pixel without its pair: its column repeats
  // the one before instead of reading past the row.
  for (MDWord fmt : {GT31_FMT_YUYV, GT31_FMT_Y1VY0U}) {
    Img odd(pool.handle, fmt, 9, 3);
    odd.Random(4);
    Img out(pool.handle, GT31_FMT_YUV, 9, 3);
    std::memset(out.im.pBuffer, 0, GT31ImgBufferSize(GT31_FMT_YUV, 9, 3));
    GT31ReduceImage(&odd.im, &out.im, 1, 1);
    for (MLong y = 0; y < 3; ++y) {
      for (MLong x = 0; x < 8; ++x) ASSERT_EQ(GT31ImgGetPixel(&odd.im, x, y), GT31ImgGetPixel(&out.im, x, y));
      EXPECT_EQ(GT31ImgGetPixel(&odd.im, 7, y), GT31ImgGetPixel(&out.im, 8, y)) << std::hex << fmt;
    }
  }
  // BGR sources are point-sampled and converted.
  Img bgr(pool.handle, GT31_FMT_BGR, W, H);
  bgr.Random(3);
  Img out(pool.handle, GT31_FMT_YUV, W / 4, H / 4);
  GT31ReduceImage(&bgr.im, &out.im, 4, 4);
  const MByte *p = bgr.im.pBuffer + 8 * bgr.im.lPitch[0] + 3 * 12;
  const RefYuv r = RefFromRgb(p[2], p[1], p[0]);
  EXPECT_EQ((MDWord)(r.y << 16 | r.u << 8 | r.v), GT31ImgGetPixel(&out.im, 3, 2));
}

TEST(Gt31FaceMask, ReductionOfARectangleMakesTheWholeReductionsPixelsThereOnly) {
  // Each layout, odd and even widths, factors 1 to 4, rectangles at the edges, beyond them, with
  // an odd first column, over the odd last column of a pair layout, and empty: inside the
  // rectangle (clipped) the bytes of the whole reduction, outside it the destination untouched.
  Pool pool;
  struct Src {
    MDWord fmt;
    MLong w, h;
  } srcs[] = {{GT31_FMT_YUYV, 37, 22},     {GT31_FMT_YUYV, 38, 21},  {GT31_FMT_Y1VY0U, 37, 22},
              {GT31_FMT_YUV420P, 38, 22},  {GT31_FMT_YUV422LP, 38, 21}, {GT31_FMT_YUV420VU, 38, 22},
              {GT31_FMT_BGR, 37, 21}};
  for (const Src &sc : srcs) {
    Img src(pool.handle, sc.fmt, sc.w, sc.h);
    ASSERT_EQ(0, src.rc);
    src.Random(sc.w + sc.fmt);
    for (MLong f = 1; f <= 4; ++f) {
      // One column more than the source's whole blocks: the last stays as it was in both.
      const MLong ow = sc.w / f, oh = sc.h / f;
      Img whole(pool.handle, GT31_FMT_YUV, ow + 1, oh);
      std::memset(whole.im.pBuffer, 0xA5, GT31ImgBufferSize(GT31_FMT_YUV, ow + 1, oh));
      GT31ReduceImage(&src.im, &whole.im, f, f);
      const MRECT rects[] = {{0, 0, ow + 1, oh}, {1, 1, 4, 3},           {3, 0, ow, oh},       {ow - 1, 2, ow + 5, oh + 5},
                             {-3, -3, 2, 2},     {ow / 2, oh / 2, ow / 2 + 1, oh / 2 + 1}, {2, 2, 2, 5}, {5, 1, 3, 4}};
      for (const MRECT &r : rects) {
        SCOPED_TRACE(testing::Message() << std::hex << sc.fmt << std::dec << " width " << sc.w << " factor " << f
                                        << " rect " << r.left << "," << r.top << "," << r.right << "," << r.bottom);
        Img part(pool.handle, GT31_FMT_YUV, ow + 1, oh);
        std::memset(part.im.pBuffer, 0xA5, GT31ImgBufferSize(GT31_FMT_YUV, ow + 1, oh));
        GT31ReduceImageRect(&src.im, &part.im, f, f, &r);
        for (MLong y = 0; y < oh; ++y)
          for (MLong x = 0; x <= ow; ++x) {
            const bool in = x >= r.left && x < r.right && y >= r.top && y < r.bottom && x < ow;
            ASSERT_EQ(in ? GT31ImgGetPixel(&whole.im, x, y) : 0xA5A5A5u, GT31ImgGetPixel(&part.im, x, y))
                << x << "," << y;
          }
      }
    }
  }
}

TEST(Gt31FaceMask, SmoothingGrowsTheRectAndBoxSmoothsIt) {
  Pool pool;
  MaskBuf m(pool.handle, 40, 30);
  for (MLong y = 10; y < 20; ++y)
    for (MLong x = 12; x < 25; ++x) m.at(x, y) = 255;
  m.mask.rect = MRECT{12, 10, 25, 20};
  std::vector<MByte> area(21 * 18);
  for (MLong y = 0; y < 18; ++y)
    for (MLong x = 0; x < 21; ++x) area[y * 21 + x] = m.at(8 + x, 6 + y);
  ASSERT_EQ(0, GT31SmoothMask(pool.handle, &m.mask, &m.mask, 8));
  EXPECT_EQ(8, m.mask.rect.left);
  EXPECT_EQ(6, m.mask.rect.top);
  EXPECT_EQ(29, m.mask.rect.right);
  EXPECT_EQ(24, m.mask.rect.bottom);
  std::vector<MByte> want(21 * 18);
  GT31SmoothBlock(pool.handle, area.data(), 21, 16, want.data(), 21, 16, 21, 18, 8);
  for (MLong y = 0; y < 18; ++y)
    for (MLong x = 0; x < 21; ++x) ASSERT_EQ(want[y * 21 + x], m.at(8 + x, 6 + y));
  EXPECT_EQ(0, m.at(5, 5));
  // Near the mask's edge the grown rect is clipped.
  m.mask.rect = MRECT{1, 1, 38, 29};
  ASSERT_EQ(0, GT31SmoothMask(pool.handle, &m.mask, &m.mask, 8));
  EXPECT_EQ(0, m.mask.rect.left);
  EXPECT_EQ(30, m.mask.rect.bottom);
}

TEST(Gt31FaceMask, ConnectedRegionsAreFoundOnceEach) {
  Pool pool;
  MaskBuf m(pool.handle, 30, 20), region(pool.handle, 30, 20);
  for (MLong y = 2; y < 6; ++y)
    for (MLong x = 3; x < 8; ++x) m.at(x, y) = 200;  // 20 pixels
  for (MLong y = 10; y < 13; ++y)
    for (MLong x = 15; x < 28; ++x) m.at(x, y) = 100;  // 39 pixels
  m.at(15, 13) = 1;  // odd: reads as visited, never found
  m.mask.rect = MRECT{0, 0, 30, 20};
  MLong row = 0, sum = 0;
  EXPECT_EQ(20, GT31CatchEachConnectedMask(pool.handle, &m.mask, &region.mask, &row, &sum));
  EXPECT_EQ(2, row);
  EXPECT_EQ(20 * 200, sum);
  EXPECT_EQ(3, region.mask.rect.left);
  EXPECT_EQ(8, region.mask.rect.right);
  EXPECT_EQ(200, region.at(4, 3));
  EXPECT_EQ(0, region.at(16, 11));
  EXPECT_EQ(39, GT31CatchEachConnectedMask(pool.handle, &m.mask, &region.mask, &row, nullptr));
  EXPECT_EQ(0, region.at(4, 3));
  EXPECT_EQ(100, region.at(16, 11));
  EXPECT_EQ(13, region.mask.rect.bottom);
  EXPECT_EQ(0, GT31CatchEachConnectedMask(pool.handle, &m.mask, &region.mask, &row, nullptr));
  EXPECT_EQ(201, m.at(4, 3));  // flagged
  GT31ClearMaskFlag(&m.mask);
  EXPECT_EQ(200, m.at(4, 3));
  row = 0;
  EXPECT_EQ(20, GT31CatchEachConnectedMask(pool.handle, &m.mask, &region.mask, &row, nullptr));
}

TEST(Gt31FaceMask, MovingFaceMasksKeepsWholeRegionsThatReachTheCentre) {
  Pool pool;
  const MLong w = 120, h = 100;
  MaskBuf src(pool.handle, w, h), dst(pool.handle, w, h);
  // A face rect (20, 20)-(80, 80): the central ellipse has semi-axes 15 around (50, 50).
  // Region A crosses the centre and runs far beyond the face rect (a large snake, so a stack of a
  // quarter of the mask would not hold it); region B lies in the face rect but outside the ellipse.
  for (MLong y = 0; y < h; y += 2)
    for (MLong x = 0; x < w; ++x) src.at(x, y) = 180;
  for (MLong y = 1; y < h; y += 4) src.at(w - 1, y) = 180;
  for (MLong y = 3; y < h; y += 4) src.at(0, y) = 180;
  MLong regionA = 0;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) regionA += src.at(x, y) != 0;
  for (MLong y = 22; y < 26; ++y) src.at(22, y) = src.at(23, y) = 90;  // touches row 22/24: same region
  const MRECT face{20, 20, 80, 80};
  ASSERT_EQ(0, GT31MoveFaceMask(pool.handle, &src.mask, &dst.mask, &face));
  MLong moved = 0;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) moved += dst.at(x, y) != 0;
  EXPECT_GE(moved, regionA);
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) ASSERT_EQ(0, src.at(x, y)) << "left behind at " << x << "," << y;
  EXPECT_EQ(0, dst.mask.rect.left);
  EXPECT_EQ(w, dst.mask.rect.right);

  // A blob wholly outside the ellipse is dropped: nothing moves and the result says so.
  MaskBuf s2(pool.handle, w, h), d2(pool.handle, w, h);
  for (MLong y = 22; y < 28; ++y)
    for (MLong x = 22; x < 28; ++x) s2.at(x, y) = 255;
  EXPECT_EQ(ZGT_ERR_NO_CENTRE_SKIN, GT31MoveFaceMask(pool.handle, &s2.mask, &d2.mask, &face));
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) ASSERT_EQ(0, d2.at(x, y));
  EXPECT_EQ(255, s2.at(25, 25));
}

TEST(Gt31FaceMask, SeedsHistogramsAndRepresentativeColour) {
  Pool pool;
  const MLong W = 64, H = 64;
  Img img(pool.handle, GT31_FMT_YUV, W, H);
  auto fill = [&](MDWord yuv) {
    for (MLong y = 0; y < H; ++y)
      for (MLong x = 0; x < W; ++x) GT31ImgSetPixel(&img.im, x, y, yuv);
  };
  std::vector<MWord> pos(2 * 400);
  std::vector<MDWord> col(400);
  GT31SeedList seeds{pos.data(), col.data(), 0};
  const MRECT all{0, 0, W, H};
  fill(0xA0608C);  // skin: U 96, V 140
  ASSERT_EQ(0, GT31GenerateSeeds(&img.im, &all, &seeds, 2));
  EXPECT_GT(seeds.lCount, 20);
  for (MLong i = 0; i < seeds.lCount; ++i) EXPECT_EQ(0xA0608Cu, col[i]);
  const MRECT narrow{0, 0, 20, H};  // 20 wide: narrower than twice 8 margin steps of 2
  EXPECT_EQ(0, GT31GenerateSeeds(&img.im, &narrow, &seeds, 8));
  EXPECT_EQ(0, seeds.lCount);
  fill(0x80C040);  // blue-ish: not skin
  EXPECT_EQ(ZGT_ERR_NOTHING, GT31GenerateSeeds(&img.im, &all, &seeds, 2));

  // Filtering: the 90% nearest, then those within 512 and the very bright ones.
  MDWord ten[10];
  MWord tp[20] = {0};
  for (int i = 0; i < 10; ++i) ten[i] = (MDWord)((100 + i) << 16 | 120 << 8 | 140);
  GT31SeedList s10{tp, ten, 10};
  ASSERT_EQ(0, GT31FilterSeeds(pool.handle, 0x64788C, &s10, 0));
  EXPECT_EQ(9, s10.lCount);
  EXPECT_EQ(0x64788Cu, ten[0]);
  MDWord far[4] = {0x500000 | 60 << 8 | 200, 0xF80000 | 60 << 8 | 200, 0xF50000 | 200 << 8 | 60,
                   0x300000 | 100 << 8 | 100};
  MWord fp[8] = {0};
  GT31SeedList sf{fp, far, 4};
  ASSERT_EQ(0, GT31FilterSeeds(pool.handle, 0x808080, &sf, 0));
  // The nearest three of four are kept; none is within 512, so only the very bright one remains
  // (the other bright one was the farthest).
  ASSERT_EQ(1, sf.lCount);
  EXPECT_EQ(0xF5u, far[0] >> 16);
  MDWord one[2] = {0x305050, 0x305050};
  MWord op[4] = {0};
  GT31SeedList so{op, one, 2};
  ASSERT_EQ(0, GT31FilterSeeds(pool.handle, 0xFF00FF, &so, 0));
  EXPECT_EQ(1, so.lCount);  // nothing near, nothing bright: the nearest alone

  const MDWord set[5] = {0x1000FF, 0x5004FE, 0x3006FC, 0x4004FD, 0x2005FC};
  // Y median 0x30; U bins (U >> 2): 0, 1, 1, 1, 1 -> bin 1 -> 6; V bins all 63 -> 254.
  EXPECT_EQ(0x3006FEu, GT31MidColor(pool.handle, set, 5));

  // Histograms of a uniform rect: every central sample falls in one bin, cumulated.
  fill(0x808080);
  MLong hist[768];
  const MRECT r{4, 4, 60, 44};
  ASSERT_EQ(0, GT31GetTheRGBHisto(pool.handle, &img.im, &r, hist));
  const MLong n = (56 - 2 * 14) * (40 - 2 * 10);
  EXPECT_EQ(0, hist[127]);
  EXPECT_EQ(n, hist[128]);
  EXPECT_EQ(n, hist[255]);
  EXPECT_EQ(n, hist[256 + 128]);
  EXPECT_EQ(0, hist[512 + 127]);
}

TEST(Gt31FaceMask, SkinMaskOfASyntheticFaceThroughTheExtraction) {
  Pool pool(24u << 20);
  afmtest::Face face = afmtest::SyntheticFace(400, 480);
  GT31Image img{};
  img.lWidth = face.w;
  img.lHeight = face.h;
  img.dwFormat = GT31_FMT_YUYV;
  img.lPitch[0] = 2 * face.w;
  img.pBuffer = face.yuyv.data();
  const MRECT rect{70, 90, 330, 390};
  GT31FaceOutline outline{};
  for (int i = 0; i < 95; ++i) outline.pts[i] = face.P(i);
  outline.lCount = 95;
  MaskBuf mask(pool.handle, 200, 240);
  ASSERT_EQ(0, GT31FaceMaskFromFaceRectEx(pool.handle, &img, &rect, 1, nullptr, &outline, 2, 2, &mask.mask, 0));
  EXPECT_EQ(200, mask.mask.rect.right);
  EXPECT_EQ(240, mask.mask.rect.bottom);
  // Cheeks are skin, the background is not.
  const MPOINT cheek{(face.P(3).x + face.P(67).x) / 4, (face.P(3).y + face.P(67).y) / 4};
  EXPECT_EQ(255, mask.at(cheek.x, cheek.y));
  EXPECT_EQ(0, mask.at(5, 5));
  // The extraction's own errors come back unchanged.
  const MLong bad = 45;
  EXPECT_EQ(-7, GT31FaceMaskFromFaceRectEx(pool.handle, &img, &rect, 1, &bad, &outline, 2, 2, &mask.mask, 0));
}

// The skin mask the extraction makes from the whole photograph reduced (the reference: every
// pixel of the reduced image made, as the extraction's input).
std::vector<MByte> MaskOfTheWholeReduction(MHandle mem, const GT31Image &img, const std::vector<MRECT> &rects,
                                           const MLong *orients, const GT31FaceOutline *outlines, MLong f, MLong w,
                                           MLong h) {
  Img yuv(mem, GT31_FMT_YUV, w, h), bgr(mem, GT31_FMT_BGR, w, h);
  GT31ReduceImage(&img, &yuv.im, f, f);
  EXPECT_EQ(0, GT31ImgFmtTrans(&yuv.im, &bgr.im));
  std::vector<MRECT> rc;
  std::vector<MPOINT> pts(95 * rects.size());
  std::vector<FacePointList> lists;
  for (size_t i = 0; i < rects.size(); ++i) {
    rc.push_back(MRECT{rects[i].left / f, rects[i].top / f, rects[i].right / f, rects[i].bottom / f});
    if (outlines == nullptr) continue;
    for (int k = 0; k < 95; ++k) pts[95 * i + k] = MPOINT{outlines[i].pts[k].x / f, outlines[i].pts[k].y / f};
    lists.push_back(FacePointList{pts.data() + 95 * i, 95});
  }
  std::vector<MLong> orc;
  if (orients != nullptr) orc.assign(orients, orients + rects.size());
  ASEFaceInfo info{rc.data(), orients != nullptr ? orc.data() : nullptr, outlines != nullptr ? lists.data() : nullptr,
                   (MLong)rc.size()};
  std::vector<MByte> mask((size_t)w * h, 0);
  ASEMask am{mask.data(), w, w, h};
  ASVLOFFSCREEN off{};
  off.u32PixelArrayFormat = ASE_IMAGE_BGR24;
  off.i32Width = w;
  off.i32Height = h;
  off.ppu8Plane[0] = bgr.im.pBuffer;
  off.pi32Pitch[0] = bgr.im.lPitch[0];
  ASEHandle ase = nullptr;
  EXPECT_EQ(0, ASE_Create(mem, &ase));
  EXPECT_EQ(0, ASE_SkinExtract(ase, &off, &info, &am));
  ASE_Release(ase);
  return mask;
}

TEST(Gt31FaceMask, SkinMaskFromTheFacesCutOutsEqualsTheWholeReductions) {
  // The reduction makes only the part of the reduced image the extraction reads; the mask is the
  // one the whole reduced image gives, byte for byte: one face or two, upright or turned, with
  // and without contours, factors 2 to 4, an odd photo width, a face at the photo's left edge.
  Pool pool(48u << 20);
  const afmtest::Face face = afmtest::SyntheticFace(400, 480);
  struct Case {
    const char *name;
    MLong W, f;
    std::vector<MLong> at;  // each face's left edge in the photo
    std::vector<MLong> degrees;
    bool contours;
  } cases[] = {
      {"one face", 1000, 2, {0}, {}, true},
      {"one face, factor 4, no contour", 1000, 4, {600}, {}, false},
      {"two faces, odd width, factor 3", 1001, 3, {0, 600}, {0, 0}, true},
      {"two faces, one turned", 1000, 2, {0, 600}, {0, 270}, true},
      {"face half turned, factor 4", 1000, 4, {300}, {180}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const MLong W = c.W, H = 520;
    // The background in the face's own skin tone: a reduced image made short of what the
    // extraction reads would hand it black there instead.
    std::vector<MByte> px((size_t)2 * W * H);
    std::mt19937 rng(3);
    const MByte *skinPair = &face.yuyv[(size_t)2 * (200 * face.w + 200)];
    for (size_t i = 0; i < px.size(); ++i) px[i] = (MByte)(skinPair[i & 3] + rng() % 5);
    std::vector<MRECT> rects;
    std::vector<GT31FaceOutline> outlines(c.at.size());
    for (size_t i = 0; i < c.at.size(); ++i) {
      for (MLong y = 0; y < face.h; ++y)
        std::memcpy(&px[(size_t)2 * (y * W + c.at[i])], &face.yuyv[(size_t)2 * y * face.w], (size_t)2 * face.w);
      rects.push_back(MRECT{c.at[i] + 70, 90, c.at[i] + 330, 390});
      for (int k = 0; k < 95; ++k) outlines[i].pts[k] = MPOINT{face.P(k).x + c.at[i], face.P(k).y};
      outlines[i].lCount = 95;
    }
    GT31Image img{};
    img.lWidth = W, img.lHeight = H, img.dwFormat = GT31_FMT_YUYV, img.lPitch[0] = 2 * W, img.pBuffer = px.data();
    const MLong w = W / c.f, h = H / c.f;
    const MLong *orients = c.degrees.empty() ? nullptr : c.degrees.data();
    const GT31FaceOutline *ol = c.contours ? outlines.data() : nullptr;
    MaskBuf mask(pool.handle, w, h);
    ASSERT_EQ(0, GT31FaceMaskFromFaceRectEx(pool.handle, &img, rects.data(), (MLong)rects.size(), orients, ol, c.f, c.f,
                                            &mask.mask, 0));
    const std::vector<MByte> want = MaskOfTheWholeReduction(pool.handle, img, rects, orients, ol, c.f, w, h);
    MLong skin = 0;
    for (MLong y = 0; y < h; ++y)
      for (MLong x = 0; x < w; ++x) {
        ASSERT_EQ(want[(size_t)y * w + x], mask.at(x, y)) << x << "," << y;
        skin += mask.at(x, y) != 0;
      }
    EXPECT_GT(skin, 0);  // the faces were found: the comparison is not of two empty masks
  }
}

}  // namespace
