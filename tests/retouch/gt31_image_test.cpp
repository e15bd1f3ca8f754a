// The retouch toolkit's image record (sizes, planes, views, copies, pixel access, alignment), its
// colour conversion and format translation, and its channel access.
#include <gtest/gtest.h>

#include "gt31_test_util.h"

using namespace gt31test;

namespace {

// ---- Image record ---------------------------------------------------------------------------

TEST(Gt31Image, CreateGivesPitchesAndOneBufferForAllPlanes) {
  // Each case gives a format and size, the first plane's row pitch, the size of the single buffer,
  // and where planes 1 and 2 start in it. Every expected first-plane pitch here is a multiple of 4
  // bytes, e.g. 5 grey bytes become 8 and 9 BGR bytes become 12.
  struct Case {
    MDWord fmt;
    MLong w, h;
    MLong pitch0, bytes;    // bytes: the one buffer holding every plane
    MLong off1, off2;       // plane offsets after planar completion (-1: no such plane)
    // Row pitches of planes 1 and 2; 0 where the case does not check that plane.
    MLong pitch1, pitch2;
  };
  // Worked example, the two-plane 4:2:0 case of 6 x 5: the luma is 5 rows of 8 bytes, 40 in all.
  // The interleaved chroma plane starts at byte 40 with a pitch of 8 and 5 / 2 = 2 rows, so the
  // buffer is 40 + 16 bytes.
  const Case cases[] = {
      // 4:2:0 planar of 5 x 3: 3 x 8 luma bytes and two 1 x 4 chroma planes.
      {GT31_FMT_YUV420P, 5, 3, 8, 3 * 8 + 2 * 4, 24, 28, 4, 4},
      {GT31_FMT_YUV422P, 6, 2, 8, 2 * 8 + 2 * 2 * 4, 16, 24, 4, 4},
      {GT31_FMT_YUV444P, 3, 2, 4, 3 * 2 * 4, 8, 16, 4, 4},
      {GT31_FMT_YUV420LP, 6, 5, 8, 5 * 8 + 2 * 8, 40, -1, 8, 0},
      {GT31_FMT_YUV420VU, 4, 4, 4, 16 + 8, 16, -1, 4, 0},
      // Two-plane 4:2:2 of width 9: the pair rows are as long as the luma rows (12 bytes).
      {GT31_FMT_YUV422LP, 9, 2, 12, 2 * 12 + 2 * 12, 24, -1, 12, 0},
      {GT31_FMT_GRAY, 5, 2, 8, 16, 0, -1, 0, 0},
      {GT31_FMT_YUYV, 5, 3, 12, 36, -1, -1, 0, 0},
      {GT31_FMT_BGR, 3, 2, 12, 24, -1, -1, 0, 0},
      {GT31_FMT_RGB565, 3, 2, 8, 16, -1, -1, 0, 0},
      {GT31_FMT_Y8U4V4, 8, 1, 16, 16, -1, -1, 0, 0},
  };
  Pool pool;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.fmt << std::dec << " " << c.w << "x" << c.h);
    // The format code goes into the trace in hex so that a failing case can be told apart.
    Img img(pool.handle, c.fmt, c.w, c.h);
    ASSERT_EQ(0, img.rc);
    EXPECT_EQ(c.pitch0, img.im.lPitch[0]);
    EXPECT_EQ(c.bytes, GT31ImgBufferSize(c.fmt, c.w, c.h));
    // Creation allocates the buffer but leaves the plane pointers null; only the completed view
    // from Planes() has them.
    EXPECT_EQ(nullptr, img.im.ppPlane[0]);
    const GT31Image p = img.Planes();
    // Interleaved layouts have no plane offsets, so only their pitch and buffer size are checked.
    if (c.off1 < 0) continue;
    // Plane 0 of every completed layout begins at the start of the buffer.
    EXPECT_EQ(img.im.pBuffer, p.ppPlane[0]);
    // Grey has a single plane, so after plane 0 there is nothing more to compare.
    if (c.fmt == GT31_FMT_GRAY) continue;
    EXPECT_EQ(c.off1, p.ppPlane[1] - img.im.pBuffer);
    EXPECT_EQ(c.pitch1, p.lPitch[1]);
    // Two-plane layouts mark plane 2 with -1 and skip it.
    if (c.off2 >= 0) {
      EXPECT_EQ(c.off2, p.ppPlane[2] - img.im.pBuffer);
      EXPECT_EQ(c.pitch2, p.lPitch[2]);
    }
  }
}

TEST(Gt31Image, UnknownInterleavedLayoutIsRefusedBeforeAllocating) {
  Pool pool;
  GT31Image img{};
  // An unrecognised format code must fail with the format error and leave the record without a
  // buffer.
  EXPECT_EQ(ZGT_ERR_FORMAT, GT31ImgCreate(pool.handle, &img, 0x05000013, 4, 4));
  EXPECT_EQ(nullptr, img.pBuffer);
  // A 4096 x 4096 YUYV image needs 4096 * 2 * 4096 bytes, more than the pool can give. The failure
  // is the no-memory code, and pBuffer stays null.
  EXPECT_EQ(ZGT_ERR_NO_MEMORY, GT31ImgCreate(pool.handle, &img, GT31_FMT_YUYV, 4096, 4096));
  EXPECT_EQ(nullptr, img.pBuffer);
  // Release is called here on a record without a buffer and on a null record, and the test only
  // needs both calls to return.
  GT31ImgRelease(pool.handle, &img);  // nothing to free
  GT31ImgRelease(pool.handle, nullptr);
}

TEST(Gt31Image, OffsetViewsMoveEachPlaneByItsOwnScale) {
  Pool pool;
  Img grey(pool.handle, GT31_FMT_GRAY, 10, 6);
  GT31Image v = grey.im;
  GT31ImgOffset(&v, 3, 2);
  // A width of 10 grey bytes gives a pitch of 12, so the offset (3, 2) moves the buffer pointer by
  // 3 + 2 * 12 = 27 bytes.
  EXPECT_EQ(grey.im.pBuffer + 3 + 2 * 12, v.pBuffer);
  // Offsetting a record whose planes were never completed moves pBuffer only; plane 0 stays null.
  EXPECT_EQ(nullptr, v.ppPlane[0]);

  Img yuv420(pool.handle, GT31_FMT_YUV420P, 16, 8);
  const GT31Image full = yuv420.Planes();
  v = yuv420.im;
  GT31ImgOffset(&v, 4, 2);
  // In 4:2:0 the chroma planes are halved both ways, so the luma offset (4, 2) becomes (2, 1) in
  // planes 1 and 2.
  EXPECT_EQ(full.ppPlane[0] + 4 + 2 * full.lPitch[0], v.ppPlane[0]);
  EXPECT_EQ(full.ppPlane[1] + 2 + 1 * full.lPitch[1], v.ppPlane[1]);
  EXPECT_EQ(full.ppPlane[2] + 2 + 1 * full.lPitch[2], v.ppPlane[2]);
  GT31ImgRelease(pool.handle, &v);  // a view owns nothing: the image's buffer stays
  // Copying the image onto itself still succeeds, which shows that releasing the view left the
  // image's buffer alone.
  EXPECT_EQ(0, GT31ImgCpy(&yuv420.im, &yuv420.im));

  Img nv12(pool.handle, GT31_FMT_YUV420LP, 16, 8);
  const GT31Image nf = nv12.Planes();
  v = nv12.im;
  GT31ImgOffset(&v, 4, 2);
  // In the interleaved chroma plane each pair of bytes covers two pixels, so x = 4 moves 4 bytes,
  // while the two rows move one chroma row.
  EXPECT_EQ(nf.ppPlane[1] + 4 + 1 * nf.lPitch[1], v.ppPlane[1]);

  Img yuyv(pool.handle, GT31_FMT_YUYV, 16, 8);
  v = yuyv.im;
  GT31ImgOffset(&v, 2, 3);
  // YUYV of width 16 has a 32-byte pitch, and pixel 2 starts at byte 2 * 2 = 4.
  EXPECT_EQ(yuyv.im.pBuffer + 4 + 3 * 32, v.pBuffer);
  Img bgr(pool.handle, GT31_FMT_BGR, 5, 4);
  v = bgr.im;
  GT31ImgOffset(&v, 1, 1);
  // BGR of width 5 needs 15 bytes per row, rounded to a pitch of 16, so (1, 1) is 3 + 16 bytes in.
  EXPECT_EQ(bgr.im.pBuffer + 3 + 16, v.pBuffer);
}

TEST(Gt31Image, CopyCopiesTheImageAreaOnlyAndChecksItsArguments) {
  Pool pool;
  const MDWord fmts[] = {GT31_FMT_YUYV,     GT31_FMT_BGR,      GT31_FMT_RGB565,   GT31_FMT_YUV420P,
                         GT31_FMT_YUV422P,  GT31_FMT_YUV420LP, GT31_FMT_YUV422LP, GT31_FMT_YUV444P, GT31_FMT_GRAY};
  for (MDWord fmt : fmts) {
    SCOPED_TRACE(testing::Message() << std::hex << fmt);
    // The destination is larger than the source (10 x 6 against 6 x 4), so the copy must cover
    // only the source's 6 x 4 area.
    Img src(pool.handle, fmt, 6, 4), dst(pool.handle, fmt, 10, 6);
    src.Random(1);
    dst.Random(2);
    // The destination is snapshotted before the copy so that bytes outside the copied area can be
    // compared afterwards.
    const std::vector<MByte> before = dst.Bytes();
    ASSERT_EQ(0, GT31ImgCpy(&src.im, &dst.im));
    for (MLong y = 0; y < 4; ++y)
      for (MLong x = 0; x < 6; ++x) EXPECT_EQ(GT31ImgGetPixel(&src.im, x, y), GT31ImgGetPixel(&dst.im, x, y));
    // A luma row outside the copied area is untouched.
    const GT31Image d = dst.Planes();
    // Row 5 lies below the four copied rows. Planar layouts keep luma in plane 0, the others at
    // the start of the buffer.
    const MByte *row5 = (GT31_FMT_PLANAR(fmt) ? d.ppPlane[0] : d.pBuffer) + 5 * d.lPitch[0];
    // This byte offset locates the same row in the snapshot.
    const MLong off = row5 - dst.im.pBuffer;
    // The whole pitch is compared, so the row's padding must be unchanged too.
    EXPECT_EQ(0, std::memcmp(row5, before.data() + off, d.lPitch[0]));
  }
  Img a(pool.handle, GT31_FMT_YUYV, 8, 8), b(pool.handle, GT31_FMT_UYVY, 8, 8), small(pool.handle, GT31_FMT_YUYV, 6, 8);
  a.Random(3);
  b.Random(4);
  const std::vector<MByte> keep = b.Bytes();
  // YUYV and UYVY differ in format, so the copy is refused, and the destination must keep its
  // bytes.
  EXPECT_EQ(ZGT_ERR_FORMAT, GT31ImgCpy(&a.im, &b.im));
  EXPECT_EQ(keep, b.Bytes());
  const std::vector<MByte> keepSmall = small.Bytes();
  // A destination 6 pixels wide cannot hold the 8-wide source; the size error is returned before
  // anything is written.
  EXPECT_EQ(ZGT_ERR_SIZE, GT31ImgCpy(&a.im, &small.im));
  EXPECT_EQ(keepSmall, small.Bytes());
  // Copying an image onto itself returns success.
  EXPECT_EQ(0, GT31ImgCpy(&a.im, &a.im));
}

// Where each layout keeps Y, U and V of pixel x on a row (byte offsets in the row of plane 0 for
// luma; interleaved chroma in the same row).
TEST(Gt31Image, PixelAccessFollowsEachLayoutsBytes) {
  // Byte positions, within row 1 of a 16 x 2 image, that hold the Y, U and V read for pixel x.
  struct Case {
    MDWord fmt;
    MLong x;
    int yByte, uByte, vByte;
  };
  // Worked examples: YUYV pixel 3 lies in the pair starting at byte 4, as Y at 6 with U at 5 and V
  // at 7. Y8U4V4 pixel 11 is in the 16-byte group at byte 16, with Y at 16 + 3, U at 24 + 3 / 2
  // and V at 28 + 1.
  const Case cases[] = {
      {GT31_FMT_YUYV, 3, 6, 5, 7},     {GT31_FMT_UYVY, 3, 7, 4, 6},   {GT31_FMT_YYUV, 3, 5, 6, 7},
      {GT31_FMT_YYUV, 2, 4, 6, 7},     {GT31_FMT_Y1VY0U, 2, 6, 7, 5}, {GT31_FMT_Y1VY0U, 3, 4, 7, 5},
      {GT31_FMT_Y8U4V4, 11, 19, 25, 29}, {GT31_FMT_YUV, 2, 6, 7, 8},  {GT31_FMT_BGR, 1, 3, 4, 5},
  };
  Pool pool;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.fmt << std::dec << " x=" << c.x);
    Img img(pool.handle, c.fmt, 16, 2);
    // The whole buffer is zeroed so that only the three planted bytes can show up in the packed
    // value.
    std::memset(img.im.pBuffer, 0, GT31ImgBufferSize(c.fmt, 16, 2));
    MByte *row = img.im.pBuffer + img.im.lPitch[0];
    row[c.yByte] = 11;
    row[c.uByte] = 22;
    row[c.vByte] = 33;
    // The planted values 11, 22 and 33 must come back packed as Y << 16 | U << 8 | V.
    EXPECT_EQ(0x0B1621u, GT31ImgGetPixel(&img.im, c.x, 1));
    std::memset(img.im.pBuffer, 0, GT31ImgBufferSize(c.fmt, 16, 2));
    // Setting the pixel must write the three bytes 0x2C, 0x37 and 0x42 to the same positions that
    // were read.
    GT31ImgSetPixel(&img.im, c.x, 1, 0x2C3742);
    EXPECT_EQ(0x2C, row[c.yByte]);
    EXPECT_EQ(0x37, row[c.uByte]);
    EXPECT_EQ(0x42, row[c.vByte]);
  }
  // Planar layouts: chroma at the subsampled position; RGB565 expands each field to 8 bits.
  Img p(pool.handle, GT31_FMT_YUV420P, 8, 4);
  p.Random(5);
  const GT31Image pp = p.Planes();
  // Luma (5, 3) maps to chroma (5 / 2, 3 / 2) = (2, 1) in each 4:2:0 chroma plane.
  GT31ImgSetPixel(&p.im, 5, 3, 0x102030);
  EXPECT_EQ(0x10, pp.ppPlane[0][3 * pp.lPitch[0] + 5]);
  EXPECT_EQ(0x20, pp.ppPlane[1][1 * pp.lPitch[1] + 2]);
  EXPECT_EQ(0x30, pp.ppPlane[2][1 * pp.lPitch[2] + 2]);
  Img vu(pool.handle, GT31_FMT_YUV420VU, 8, 4);
  vu.Random(6);
  GT31ImgSetPixel(&vu.im, 5, 3, 0x102030);
  const GT31Image vp = vu.Planes();
  // The VU layout stores V before U: the pair for x = 5 is at bytes 4 and 5 of chroma row 1, with
  // V at 4 and U at 5.
  EXPECT_EQ(0x30, vp.ppPlane[1][vp.lPitch[1] + 4]);
  EXPECT_EQ(0x20, vp.ppPlane[1][vp.lPitch[1] + 5]);
  EXPECT_EQ(0x102030u, GT31ImgGetPixel(&vu.im, 5, 3));
  // Pixel (4, 2) is in the same 2 x 2 block as (5, 3), so its chroma matches even though its
  // random luma differs.
  EXPECT_EQ(0x2030u, GT31ImgGetPixel(&vu.im, 4, 2) & 0xFFFF);  // the 2 x 2 block shares chroma
  Img rgb565(pool.handle, GT31_FMT_RGB565, 2, 1);
  rgb565.im.pBuffer[0] = 0xFF;
  rgb565.im.pBuffer[1] = 0xFF;
  // The word 0xFFFF unpacks to 31 << 3, 63 << 2 and 31 << 3, so the low bits of each channel are
  // zero.
  EXPECT_EQ(0xF8FCF8u, GT31ImgGetPixel(&rgb565.im, 0, 0));
  GT31ImgSetPixel(&rgb565.im, 1, 0, 0x84C20F);
  // Packing 0x84C20F: 0x84 >> 3 = 16, 0xC2 >> 2 = 48 and 0x0F >> 3 = 1 give 16 << 11 | 48 << 5 | 1
  // = 0x8601. The low byte is stored first.
  EXPECT_EQ(0x8601, rgb565.im.pBuffer[2] | rgb565.im.pBuffer[3] << 8);
  Img grey(pool.handle, GT31_FMT_GRAY, 4, 1);
  GT31ImgSetPixel(&grey.im, 2, 0, 0x7F0102);
  // Grey keeps only the luma byte; its chroma reads back as 0 instead of the value that was
  // written.
  EXPECT_EQ(0x7F0000u, GT31ImgGetPixel(&grey.im, 2, 0));
  // An untouched grey pixel also reads zero chroma.
  EXPECT_EQ(0u, GT31ImgGetPixel(&grey.im, 0, 0) & 0xFFFF);
}

TEST(Gt31Image, AlignRoundsUpToThePixelGrouping) {
  // Widths are rounded up: BGR and YUYV to an even count, Y8U4V4, YUV and YUV420P to a multiple of
  // 8. A negative width gives 0.
  EXPECT_EQ(6, GT31ImgAlign(GT31_FMT_BGR, 5));
  EXPECT_EQ(16, GT31ImgAlign(GT31_FMT_Y8U4V4, 9));
  EXPECT_EQ(8, GT31ImgAlign(GT31_FMT_YUV, 5));
  EXPECT_EQ(8, GT31ImgAlign(GT31_FMT_YUV420P, 5));
  EXPECT_EQ(4, GT31ImgAlign(GT31_FMT_YUYV, 3));
  EXPECT_EQ(0, GT31ImgAlign(GT31_FMT_YUYV, -7));
}

TEST(Gt31Image, LargestAllocationLeavesThePoolAsItWas) {
  Pool small(0x30000);
  // A pool of 0x30000 reports no allocatable block at all.
  EXPECT_EQ(0, GT31JGetMaxAllocMemSize(small.handle));
  Pool big(0x180000);
  void *first = GT31JMemAlloc(big.handle, 64);
  GT31JMemFree(big.handle, first);
  // After an allocation and its free, the largest block is the same as a fresh pool of this size
  // would give.
  EXPECT_EQ(0x140000, GT31JGetMaxAllocMemSize(big.handle));
  void *again = GT31JMemAlloc(big.handle, 64);
  // Allocating the same size again returns the address that was freed, so the free restored the
  // pool's layout.
  EXPECT_EQ(first, again);
  GT31JMemFree(big.handle, again);
  // Lengths are rounded up to a multiple of 8; 8 itself stays.
  EXPECT_EQ(8, GT31JMemLength(5));
  EXPECT_EQ(8, GT31JMemLength(8));
}

// ---- Colour conversion --------------------------------------------------------------------

TEST(Gt31Color, SinglePixelsMatchTheQ15Equations) {
  MDWord yuv = 0;
  // White and black both give neutral chroma 128, with luma at the ends of its range.
  GT31RGB2YUV(0xFFFFFF, &yuv);
  EXPECT_EQ(0xFF8080u, yuv);
  GT31RGB2YUV(0x000000, &yuv);
  EXPECT_EQ(0x008080u, yuv);
  GT31RGB2YUV(0xFF0000, &yuv);
  // Pure red gives Y 76 and U 85, and V clamps at 255.
  EXPECT_EQ((76u << 16) | (85u << 8) | 255u, yuv);
  MDWord rgb = 0;
  GT31YUV2RGB((76u << 16) | (85u << 8) | 255u, &rgb);
  // Converting that red back gives 0xFE0000, one below the original, because V was clamped.
  EXPECT_EQ(0xFE0000u, rgb);
  // A fixed seed makes the 20000 random colours repeat from run to run, and each is checked
  // against the reference equations.
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const MLong r = rng() & 255, g = rng() & 255, b = rng() & 255;
    const RefYuv ref = RefFromRgb(r, g, b);
    GT31RGB2YUV((MDWord)(r << 16 | g << 8 | b), &yuv);
    ASSERT_EQ((MDWord)(ref.y << 16 | ref.u << 8 | ref.v), yuv);
    MByte y = 0;
    GT31RGB2Y(r, g, b, &y);
    ASSERT_EQ(ref.y, y);
    MLong rr, gg, bb;
    // The same three random bytes are also read as Y, U and V to check the inverse conversion
    // against its reference.
    RefToRgb(r, g, b, &rr, &gg, &bb);
    GT31YUV2RGB((MDWord)(r << 16 | g << 8 | b), &rgb);
    ASSERT_EQ((MDWord)(rr << 16 | gg << 8 | bb), rgb);
  }
}

TEST(Gt31Color, HueIsTheGreenToRedRatio) {
  MByte hue = 0;
  // R = 0 (and R <= G) give 255; R 200, G 100 give 128.
  GT31YUV2Hue(0, 128, 128, &hue);
  EXPECT_EQ(255, hue);
  GT31YUV2Hue(128, 128, 128, &hue);
  EXPECT_EQ(255, hue);
  std::mt19937 rng(8);
  std::vector<MByte> yuv(3 * 64), yuyv(2 * 64), out(64), out2(64);
  for (MByte &v : yuv) v = (MByte)rng();
  for (MByte &v : yuyv) v = (MByte)rng();
  // Both images are one row of 64 pixels, with tightly packed pitches of 3 and 2 bytes per pixel.
  GT31YUVIMG2Hue(yuv.data(), 3 * 64, out.data(), 64, 64, 1);
  GT31YUYVIMG2Hue(yuyv.data(), 2 * 64, out2.data(), 64, 64, 1);
  for (int x = 0; x < 64; ++x) {
    for (int pass = 0; pass < 2; ++pass) {
      MLong Y, U, V;
      if (pass == 0) Y = yuv[3 * x], U = yuv[3 * x + 1], V = yuv[3 * x + 2];
      else Y = yuyv[2 * x], U = yuyv[4 * (x / 2) + 1], V = yuyv[4 * (x / 2) + 3];
      MLong r, g, b;
      RefToRgb(Y, U, V, &r, &g, &b);
      // Worked example: R 200 and G 100 give 256 * 100 / 200 = 128; whenever G is not below R the
      // result is 255.
      const MLong want = g < r ? 256 * g / r : 255;
      ASSERT_EQ(want, pass == 0 ? out[x] : out2[x]) << x;
    }
  }
  MLong r, g, b;
  // One more single call, with V 60 above neutral, is checked against the ratio formula.
  RefToRgb(100, 128, 128 + 60, &r, &g, &b);
  GT31YUV2Hue(100, 128, 188, &hue);
  EXPECT_EQ(256 * g / r, hue);
}

// A BGR picture of odd width converted into each layout, by the translation and by the layout's own
// converter: luma per pixel, chroma by the layout's grouping rule, written from the equations; back
// to BGR every pixel with its group's chroma. Pixels a layout does not group stay as they were.
TEST(Gt31Color, FromBgrFollowsEachLayoutsChromaRule) {
  Pool pool;
  // Odd width and height leave a last column, and for the 4:2:0 layouts a last row, that the
  // grouping cannot cover.
  const MLong W = 13, H = 5;
  Img bgr(pool.handle, GT31_FMT_BGR, W, H);
  bgr.Random(9);
  // Reference YUV of a source pixel; BGR bytes are stored B, G, R, so p[2] is red.
  auto px = [&](MLong x, MLong y) {
    const MByte *p = bgr.im.pBuffer + y * bgr.im.lPitch[0] + 3 * x;
    return RefFromRgb(p[2], p[1], p[0]);
  };
  // Converter signatures: packed to packed, packed into separate planes, and separate planes back
  // to packed, each ending with width and height.
  typedef void (*Flat)(const MByte *, MLong, MByte *, MLong, MLong, MLong);
  typedef void (*ToPlanes)(const MByte *, MLong, MByte **, const MLong *, MLong, MLong);
  typedef void (*FromPlanes)(MByte *const *, const MLong *, MByte *, MLong, MLong, MLong);
  struct Case {
    MDWord fmt;
    int rule;  // 1 pair of clamped, 2 pair of Q15, 3 block of clamped, 4 block of Q15, 0 per pixel
    // Pixels sharing one chroma sample across a row: 2 for the pair layouts, 8 for Y8U4V4, 1 for
    // 4:4:4.
    MLong groupW;
    Flat to, from;
    ToPlanes toPlanes;
    FromPlanes fromPlanes;
  };
  // Each layout is run through the generic translation and through its own converter, and both
  // must give the same bytes.
  const Case cases[] = {
      {GT31_FMT_YUYV, 1, 2, GT31BGRIMG2YUYV, GT31YUYVIMG2BGR, nullptr, nullptr},
      {GT31_FMT_UYVY, 1, 2, GT31BGRIMG2UYVY, GT31UYVYIMG2BGR, nullptr, nullptr},
      {GT31_FMT_YYUV, 1, 2, GT31BGRIMG2YYUV, GT31YYUVIMG2BGR, nullptr, nullptr},
      {GT31_FMT_Y1VY0U, 1, 2, GT31BGRIMG2Y1VY0U, GT31Y1VY0UIMG2BGR, nullptr, nullptr},
      {GT31_FMT_YUV422P, 1, 2, nullptr, nullptr, GT31BGRIMG2YUV422Planar, GT31YUV422PlanarIMG2BGR},
      {GT31_FMT_YUV422LP, 1, 2, nullptr, nullptr, GT31BGRIMG2YUV422LP, GT31YUV422LPIMG2BGR},
      {GT31_FMT_Y8U4V4, 2, 8, GT31BGRIMG2Y8U4V4, GT31Y8U4V4IMG2BGR, nullptr, nullptr},
      {GT31_FMT_YUV420P, 3, 2, nullptr, nullptr, GT31BGRIMG2YUV420Planar, GT31YUV420PlanarIMG2BGR},
      {GT31_FMT_YUV420LP, 4, 2, nullptr, nullptr, GT31BGRIMG2YUV420LP, GT31YUV420LPIMG2BGR},
      {GT31_FMT_YUV420VU, 4, 2, nullptr, nullptr, GT31BGRIMG2YUV420VU, GT31YUV420VUIMG2BGR},
      {GT31_FMT_YUV444P, 0, 1, nullptr, nullptr, GT31BGRIMG2YUV444Planar, GT31YUV444PlanarIMG2BGR},
      {GT31_FMT_YUV, 0, 1, GT31BGRIMG2YUV, GT31YUVIMG2BGR, nullptr, nullptr}};
  for (const Case &c : cases)
    for (const bool named : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.fmt << (named ? " named converter" : " translation"));
      Img out(pool.handle, c.fmt, W, H);
      // The output is zeroed so that pixels the converter skips can be recognised as zero luma.
      std::memset(out.im.pBuffer, 0, GT31ImgBufferSize(c.fmt, W, H));
      // Planar converters take the completed plane pointers and pitches rather than the raw
      // buffer.
      GT31Image op = out.Planes();
      if (!named) ASSERT_EQ(0, GT31ImgFmtTrans(&bgr.im, &out.im));
      else if (c.to != nullptr) c.to(bgr.im.pBuffer, bgr.im.lPitch[0], out.im.pBuffer, out.im.lPitch[0], W, H);
      else c.toPlanes(bgr.im.pBuffer, bgr.im.lPitch[0], op.ppPlane, op.lPitch, W, H);
      // Rules 3 and 4 average 2 x 2 blocks, so they consume rows in pairs.
      const bool rows2 = c.rule >= 3;
      // Worked numbers for W = 13 and H = 5: pair layouts convert 12 columns, Y8U4V4 13 / 8 * 8 =
      // 8, and 4:2:0 converts 4 rows.
      const MLong convW = W / c.groupW * c.groupW, convH = rows2 ? H / 2 * 2 : H;
      for (MLong y = 0; y < H; ++y) {
        for (MLong x = 0; x < W; ++x) {
          const MDWord got = GT31ImgGetPixel(&out.im, x, y);
          if (x >= convW || y >= convH) {
            // Outside the converted area the luma must still be the zero written before
            // conversion.
            EXPECT_EQ(0u, got >> 16) << "unconverted luma " << x << "," << y;
            continue;
          }
          ASSERT_EQ((MDWord)px(x, y).y, got >> 16) << x << "," << y;
          MLong u = 0, v = 0;
          // x0 is the even column that starts the pair, and y0 is the even row that starts a 2 x 2
          // block.
          const MLong x0 = x & ~1, y0 = rows2 ? (y & ~1) : y;
          switch (c.rule) {
            case 0: u = px(x, y).u, v = px(x, y).v; break;
            case 1:
              // Rule 1 averages the two already clamped bytes, rounding halves up: 100 and 103
              // give (203 + 1) >> 1 = 102.
              u = (px(x0, y).u + px(x0 + 1, y).u + 1) >> 1;
              v = (px(x0, y).v + px(x0 + 1, y).v + 1) >> 1;
              break;
            case 2:
              // Rule 2 adds the two unclamped Q15 differences. A shift of 16 divides by 2 and by
              // 32768, and the added 32768 rounds the result before it is offset by 128 and
              // clamped.
              u = Clamp(((px(x0, y).du + px(x0 + 1, y).du + 32768) >> 16) + 128);
              v = Clamp(((px(x0, y).dv + px(x0 + 1, y).dv + 32768) >> 16) + 128);
              break;
            case 3:
              u = (px(x0, y0).u + px(x0 + 1, y0).u + px(x0, y0 + 1).u + px(x0 + 1, y0 + 1).u + 2) >> 2;
              v = (px(x0, y0).v + px(x0 + 1, y0).v + px(x0, y0 + 1).v + px(x0 + 1, y0 + 1).v + 2) >> 2;
              break;
            case 4:
              // Rule 4 is the same over four samples, so the shift is 17 and the rounding constant
              // 65536.
              u = Clamp(((px(x0, y0).du + px(x0 + 1, y0).du + px(x0, y0 + 1).du + px(x0 + 1, y0 + 1).du + 65536) >> 17) +
                        128);
              v = Clamp(((px(x0, y0).dv + px(x0 + 1, y0).dv + px(x0, y0 + 1).dv + px(x0 + 1, y0 + 1).dv + 65536) >> 17) +
                        128);
              break;
          }
          // The low 16 bits of the packed pixel are U << 8 | V.
          ASSERT_EQ((MDWord)(u << 8 | v), got & 0xFFFF) << x << "," << y;
        }
      }
      // Back to BGR: every pixel with its group's chroma.
      Img back(pool.handle, GT31_FMT_BGR, W, H);
      // The BGR target is zeroed so that pixels the reverse conversion skips stay black.
      std::memset(back.im.pBuffer, 0, GT31ImgBufferSize(GT31_FMT_BGR, W, H));
      if (!named) ASSERT_EQ(0, GT31ImgFmtTrans(&out.im, &back.im));
      else if (c.from != nullptr) c.from(out.im.pBuffer, out.im.lPitch[0], back.im.pBuffer, back.im.lPitch[0], W, H);
      else c.fromPlanes(op.ppPlane, op.lPitch, back.im.pBuffer, back.im.lPitch[0], W, H);
      for (MLong y = 0; y < H; ++y)
        for (MLong x = 0; x < W; ++x) {
          const MByte *q = back.im.pBuffer + y * back.im.lPitch[0] + 3 * x;
          // Pixels outside the converted area must stay zero in all three bytes.
          if (x >= convW || y >= convH) {
            ASSERT_EQ(0, q[0] | q[1] | q[2]) << "unconverted " << x << "," << y;
            continue;
          }
          // The expected BGR comes from the converted image's own stored YUV, so every pixel
          // carries its group's shared chroma.
          const MDWord p = GT31ImgGetPixel(&out.im, x, y);
          MLong r, g, b;
          RefToRgb(p >> 16, (p >> 8) & 255, p & 255, &r, &g, &b);
          // Byte 0 of a BGR pixel is blue and byte 2 is red.
          ASSERT_EQ(b, q[0]);
          ASSERT_EQ(g, q[1]);
          ASSERT_EQ(r, q[2]);
        }
    }
}

// The 3-byte swaps, grey and RGB565 (R in bits 11-15, G 5-10, B 0-4; unpacked with zero low bits).
TEST(Gt31Color, ThreeByteGreyAnd565Converters) {
  Pool pool;
  const MLong W = 5, H = 3;
  Img bgr(pool.handle, GT31_FMT_BGR, W, H);
  bgr.Random(13);
  // Every target buffer has a tight pitch of width times bytes per pixel.
  std::vector<MByte> rgb(3 * W * H), back(3 * W * H), grey(W * H), w565(2 * W * H), w565b(2 * W * H), unpacked(3 * W * H);
  GT31BGRIMG2RGB(bgr.im.pBuffer, bgr.im.lPitch[0], rgb.data(), 3 * W, W, H);
  GT31RGBIMG2BGR(rgb.data(), 3 * W, back.data(), 3 * W, W, H);
  GT31BGRIMG2Y(bgr.im.pBuffer, bgr.im.lPitch[0], grey.data(), W, W, H);
  GT31BGRIMG2RGB565(bgr.im.pBuffer, bgr.im.lPitch[0], w565.data(), 2 * W, W, H);
  // Packing from RGB order must give the same 565 words as packing from BGR.
  GT31RGBIMG2RGB565(rgb.data(), 3 * W, w565b.data(), 2 * W, W, H);
  GT31RGB565IMG2BGR(w565.data(), 2 * W, unpacked.data(), 3 * W, W, H);
  for (MLong y = 0; y < H; ++y)
    for (MLong x = 0; x < W; ++x) {
      const MByte *s = bgr.im.pBuffer + y * bgr.im.lPitch[0] + 3 * x;
      const MLong i = y * W + x, B = s[0], G = s[1], R = s[2];
      EXPECT_EQ(R, rgb[3 * i]);
      EXPECT_EQ(B, rgb[3 * i + 2]);
      EXPECT_EQ(0, std::memcmp(s, &back[3 * i], 3));
      EXPECT_EQ(RefFromRgb(R, G, B).y, grey[i]);
      // The expected word keeps the top 5, 6 and 5 bits of R, G and B; it is stored low byte
      // first.
      const MLong word = (R >> 3) << 11 | (G >> 2) << 5 | B >> 3;
      EXPECT_EQ(word, w565[2 * i] | w565[2 * i + 1] << 8);
      EXPECT_EQ(word, w565b[2 * i] | w565b[2 * i + 1] << 8);
      // Unpacking restores each channel with its dropped low bits set to zero.
      EXPECT_EQ(B & 0xF8, unpacked[3 * i]);
      EXPECT_EQ(G & 0xFC, unpacked[3 * i + 1]);
      EXPECT_EQ(R & 0xF8, unpacked[3 * i + 2]);
    }
}

TEST(Gt31Color, TranslationPicksTheConverterOrRefuses) {
  Pool pool;
  // The documented pair: (0, 0, 170) and (216, 255, 145) share U 147 in YUYV and 146 in Y8U4V4.
  Img bgr(pool.handle, GT31_FMT_BGR, 8, 1);
  // The rest of the row is zeroed, so pixels 2 to 7 are black.
  std::memset(bgr.im.pBuffer, 0, 24);
  // The bytes are in BGR order: pixel 0 is (R, G, B) = (0, 0, 170) and pixel 1 is (216, 255, 145).
  const MByte pair[6] = {170, 0, 0, 145, 255, 216};
  std::memcpy(bgr.im.pBuffer, pair, 6);
  Img yuyv(pool.handle, GT31_FMT_YUYV, 8, 1), y844(pool.handle, GT31_FMT_Y8U4V4, 8, 1);
  ASSERT_EQ(0, GT31ImgFmtTrans(&bgr.im, &yuyv.im));
  ASSERT_EQ(0, GT31ImgFmtTrans(&bgr.im, &y844.im));
  // YUYV keeps the pair's U at byte 1 and V at byte 3. Y8U4V4 keeps its first U at byte 8 and
  // first V at byte 12, after the 8 luma bytes.
  EXPECT_EQ(147, yuyv.im.pBuffer[1]);
  EXPECT_EQ(116, yuyv.im.pBuffer[3]);
  EXPECT_EQ(146, y844.im.pBuffer[8]);
  EXPECT_EQ(116, y844.im.pBuffer[12]);

  // RGB <-> BGR swaps, RGB -> RGB565 packs; grey as a source and pairs without BGR are refused.
  Img rgb(pool.handle, GT31_FMT_RGB, 3, 2), out(pool.handle, GT31_FMT_BGR, 3, 2), r565(pool.handle, GT31_FMT_RGB565, 3, 2);
  rgb.Random(10);
  ASSERT_EQ(0, GT31ImgFmtTrans(&rgb.im, &out.im));
  ASSERT_EQ(0, GT31ImgFmtTrans(&rgb.im, &r565.im));
  for (MLong y = 0; y < 2; ++y)
    for (MLong x = 0; x < 3; ++x) {
      const MByte *s = rgb.im.pBuffer + y * rgb.im.lPitch[0] + 3 * x;
      const MByte *d = out.im.pBuffer + y * out.im.lPitch[0] + 3 * x;
      // RGB to BGR exchanges bytes 0 and 2.
      EXPECT_EQ(s[0], d[2]);
      EXPECT_EQ(s[2], d[0]);
      const MByte *w = r565.im.pBuffer + y * r565.im.lPitch[0] + 2 * x;
      // From an RGB source, byte 0 is red and takes the top 5 bits of the word.
      EXPECT_EQ((MLong)((s[0] >> 3) << 11 | (s[1] >> 2) << 5 | s[2] >> 3), w[0] | w[1] << 8);
    }
  Img grey(pool.handle, GT31_FMT_GRAY, 3, 2);
  Img uyvy(pool.handle, GT31_FMT_UYVY, 8, 1);
  // Grey is refused as a source, and a pair of formats where neither side is BGR, such as YUYV and
  // UYVY, is refused too.
  EXPECT_EQ(ZGT_ERR_FORMAT, GT31ImgFmtTrans(&grey.im, &out.im));
  EXPECT_EQ(ZGT_ERR_FORMAT, GT31ImgFmtTrans(&yuyv.im, &uyvy.im));
  // A destination smaller than the source is refused instead of written past.
  Img tiny(pool.handle, GT31_FMT_YUYV, 4, 1);
  // The 8-wide source does not fit a 4-wide destination, so the size error comes back.
  EXPECT_EQ(ZGT_ERR_SIZE, GT31ImgFmtTrans(&bgr.im, &tiny.im));
  // Equal formats copy, and a failed copy is reported.
  Img yuyv2(pool.handle, GT31_FMT_YUYV, 8, 1);
  // With equal formats the translation copies the bytes.
  EXPECT_EQ(0, GT31ImgFmtTrans(&yuyv.im, &yuyv2.im));
  EXPECT_EQ(0, std::memcmp(yuyv.im.pBuffer, yuyv2.im.pBuffer, 16));
  // When that copy fails for size, the translation returns the copy's size error.
  EXPECT_EQ(ZGT_ERR_SIZE, GT31ImgFmtTrans(&yuyv.im, &tiny.im));
}

TEST(Gt31Color, PackedToBgrRunsBackwardsSoItMayOverlayItsSource) {
  Pool pool;
  const MLong W = 10, H = 3;
  Img src(pool.handle, GT31_FMT_YUYV, W, H), ref(pool.handle, GT31_FMT_BGR, W, H);
  src.Random(11);
  ASSERT_EQ(0, GT31ImgFmtTrans(&src.im, &ref.im));
  // The same bytes in a buffer wide enough for BGR, converted onto themselves.
  std::vector<MByte> buf((size_t)ref.im.lPitch[0] * H);
  // Each 20-byte YUYV row is placed at the start of its wider row.
  for (MLong y = 0; y < H; ++y) std::memcpy(&buf[y * ref.im.lPitch[0]], src.im.pBuffer + y * src.im.lPitch[0], 2 * W);
  GT31Image in = src.im, over = ref.im;
  in.pBuffer = over.pBuffer = buf.data();
  // Input and output share the buffer and the pitch, so every row is converted onto itself.
  in.lPitch[0] = ref.im.lPitch[0];
  // Each row's 30 output bytes cover its 20 source bytes. The result must still match the
  // conversion into a separate image.
  ASSERT_EQ(0, GT31ImgFmtTrans(&in, &over));
  for (MLong y = 0; y < H; ++y)
    EXPECT_EQ(0, std::memcmp(&buf[y * ref.im.lPitch[0]], ref.im.pBuffer + y * ref.im.lPitch[0], 3 * W)) << y;
}

// ---- Channel access -------------------------------------------------------------------------

// The packed pair layouts' window access and where each puts its bytes of a pair.
struct PackedAccessCase {
  // The arguments are the image, its pitch, the Y, U and V blocks with their pitches, then width,
  // height and a flag: 1 reads the window into the blocks and 0 writes the blocks back.
  void (*fn)(MByte *, MLong, MByte *, MLong, MByte *, MLong, MByte *, MLong, MLong, MLong, MLong);
  // Byte positions, within each 4-byte pair, of the first luma, the chroma sent to the U block,
  // the second luma and the chroma sent to the V block.
  int y0, c1, y1, c2;
};
const PackedAccessCase kPackedAccess[] = {{GT31AccessChannel_YC1YC2, 0, 1, 2, 3},
                                          {GT31AccessChannel_C1YC2Y, 1, 0, 3, 2},
                                          {GT31AccessChannel_Y1VY0U, 2, 3, 0, 1}};

TEST(Gt31Channel, PackedWindowsRoundTripAndWriteOnlyTheirChannels) {
  std::mt19937 rng(12);
  for (const PackedAccessCase &c : kPackedAccess) {
    std::vector<MByte> img(32 * 3);
    for (MByte &b : img) b = (MByte)rng();
    const std::vector<MByte> orig = img;
    MByte y[3][8], u[3][4], v[3][4];
    // The window starts 4 bytes into each 32-byte row and is 8 pixels (4 pairs) wide and 3 rows
    // high; flag 1 reads it.
    c.fn(img.data() + 4, 32, &y[0][0], 8, &u[0][0], 4, &v[0][0], 4, 8, 3, 1);
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 4; ++k) {
        const MByte *p = &orig[r * 32 + 4 + 4 * k];
        EXPECT_EQ(p[c.y0], y[r][2 * k]);
        EXPECT_EQ(p[c.y1], y[r][2 * k + 1]);
        EXPECT_EQ(p[c.c1], u[r][k]);
        EXPECT_EQ(p[c.c2], v[r][k]);
      }
    // Writing the blocks that were just read must reproduce the original image byte for byte.
    c.fn(img.data() + 4, 32, &y[0][0], 8, &u[0][0], 4, &v[0][0], 4, 8, 3, 0);
    EXPECT_EQ(orig, img);
  }
  // One channel through the stepped access: only that channel's bytes change.
  std::vector<MByte> img(40);
  for (MByte &b : img) b = (MByte)rng();
  const std::vector<MByte> orig = img;
  MByte blk[2][8];
  // The block is filled with 200 so that written bytes can be told from the random original.
  std::memset(blk, 200, sizeof blk);
  EXPECT_EQ(0, GT31AccessChannel(img.data(), 20, &blk[0][0], 8, 8, 2, 2, 0, GT31_SAMPLE_U8, 0));
  // Only the even bytes among the first 16 of each 20-byte row take the block's value; every other
  // byte keeps its original.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(i % 20 < 16 && i % 2 == 0 ? 200 : orig[i], img[i]) << i;
  // The sample code 0x40 is rejected with the sample error.
  EXPECT_EQ(ZGT_ERR_SAMPLE, GT31AccessChannel(img.data(), 20, &blk[0][0], 8, 8, 2, 2, 0, 0x40, 1));
  // With the sixth argument set to 0 instead of 2, the call still returns success.
  EXPECT_EQ(0, GT31AccessChannel(img.data(), 20, &blk[0][0], 8, 8, 0, 2, 0, GT31_SAMPLE_U8, 1));
}

TEST(Gt31Channel, PackedWindowsOfEveryWidthMoveTheirWholePairsOnly) {
  // Every window width from 0 to 70 (odd ones leave their last pixel), over each pair layout, the
  // window starting inside its rows, with pitches wider than it: reading fills exactly the blocks'
  // first width / 2 pairs, writing puts back exactly the window's pair bytes, all else untouched.
  std::mt19937 rng(31);
  const MLong h = 3, off = 6;
  for (const PackedAccessCase &c : kPackedAccess)
    for (MLong w = 0; w <= 70; ++w) {
      SCOPED_TRACE(testing::Message() << "layout " << c.y0 << c.c1 << c.y1 << c.c2 << " width " << w);
      // Every pitch is wider than the window: the image 2w + 16 bytes, the luma block w + 5, the
      // chroma blocks w / 2 + 3. Only w / 2 whole pairs move, so w = 7 moves 3 pairs.
      const MLong ip = 2 * w + 16, yp = w + 5, cp = w / 2 + 3, pairs = w / 2;
      // The blocks are prefilled with 0xEE so that any byte written outside the window's pairs
      // shows up.
      std::vector<MByte> img((size_t)ip * h), y((size_t)yp * h, 0xEE), u((size_t)cp * h, 0xEE), v((size_t)cp * h, 0xEE);
      for (MByte &b : img) b = (MByte)rng();
      const std::vector<MByte> orig = img;
      c.fn(img.data() + off, ip, y.data(), yp, u.data(), cp, v.data(), cp, w, h, 1);
      // Reading must leave the image unchanged.
      ASSERT_EQ(orig, img);
      for (MLong r = 0; r < h; ++r) {
        for (MLong x = 0; x < yp; ++x) {
          const MByte *p = &orig[(size_t)(r * ip + off + 4 * (x / 2))];
          // Luma x comes from pair x / 2, from its first or second luma byte by the parity of x;
          // past the whole pairs it stays 0xEE.
          ASSERT_EQ(x < 2 * pairs ? p[x % 2 ? c.y1 : c.y0] : 0xEE, y[(size_t)(r * yp + x)]) << r << "," << x;
        }
        for (MLong k = 0; k < cp; ++k) {
          const MByte *p = &orig[(size_t)(r * ip + off + 4 * k)];
          ASSERT_EQ(k < pairs ? p[c.c1] : 0xEE, u[(size_t)(r * cp + k)]) << r << "," << k;
          ASSERT_EQ(k < pairs ? p[c.c2] : 0xEE, v[(size_t)(r * cp + k)]) << r << "," << k;
        }
      }
      // Writing other blocks back: the window's pair bytes take them, the rest of each row stays.
      for (auto *plane : {&y, &u, &v})
        for (MByte &b : *plane) b = (MByte)rng();
      c.fn(img.data() + off, ip, y.data(), yp, u.data(), cp, v.data(), cp, w, h, 0);
      for (MLong r = 0; r < h; ++r)
        for (MLong i = 0; i < ip; ++i) {
          // at is the byte's index from the window start, and k is the pair that holds it.
          const MLong at = i - off, k = at / 4;
          MByte want = orig[(size_t)(r * ip + i)];
          // Only bytes at or after the window start and inside a whole pair change; the leading
          // offset and the tail keep the original.
          if (at >= 0 && k < pairs) {
            const int b = (int)(at % 4);
            want = b == c.y0 ? y[(size_t)(r * yp + 2 * k)] : b == c.y1 ? y[(size_t)(r * yp + 2 * k + 1)]
                 : b == c.c1 ? u[(size_t)(r * cp + k)] : v[(size_t)(r * cp + k)];
          }
          ASSERT_EQ(want, img[(size_t)(r * ip + i)]) << r << "," << i;
        }
    }
}

TEST(Gt31Channel, GroupedAndTwoPlaneLayouts) {
  std::vector<MByte> img(32);
  for (int i = 0; i < 32; ++i) img[i] = (MByte)i;
  MByte y[16], u[8], v[8];
  // The 32 bytes numbered 0 to 31 hold two groups of 16: 8 luma bytes, 4 U and 4 V.
  GT31AccessChannel_Y8C44(img.data(), 32, y, 16, u, 8, v, 8, 20, 1, 1);  // 20 wide: two groups
  for (int g = 0; g < 2; ++g)
    for (int k = 0; k < 8; ++k) EXPECT_EQ(16 * g + k, y[8 * g + k]);
  // The first U byte follows the first 8 luma bytes, and the last V byte is byte 31, the last byte
  // of the second group.
  EXPECT_EQ(8, u[0]);
  EXPECT_EQ(31, v[7]);
  MByte yl[16] = {0};
  // The luminance-only access must give the same 16 luma bytes.
  GT31AccessLuminChannel_Y8C44(img.data(), 32, yl, 16, 16, 1, 1);
  EXPECT_EQ(0, std::memcmp(yl, y, 16));
  MByte c1[4], c2[4];
  // Two interleaved chroma channels alternate byte by byte, so entry 3 is bytes 6 and 7.
  GT31AccessChannel_C1C2(img.data(), 32, c1, 4, c2, 4, 4, 1, 1);
  EXPECT_EQ(6, c1[3]);
  EXPECT_EQ(7, c2[3]);
  MByte y1[4];
  // In this layout the first pixel's luma is at byte 2 and the second pixel's at byte 0, repeating
  // every 4 bytes.
  GT31AccessLuminChannel_Y1VY0U(img.data(), 32, y1, 4, 4, 1, 1);
  EXPECT_EQ(2, y1[0]);
  EXPECT_EQ(0, y1[1]);
  EXPECT_EQ(6, y1[2]);
  // Here the two luma bytes lead each pair, so pair 1 gives bytes 4 and 5.
  GT31AccessLuminChannel_Y2C11(img.data(), 32, y1, 4, 4, 1, 1);
  EXPECT_EQ(4, y1[2]);
  EXPECT_EQ(5, y1[3]);
  // 16-bit samples: 0x3FC0 reads as 255 into bytes and 0xFF00 into 16-bit blocks.
  MWord wide[3] = {0x3FC0, 0x3FC0, 0x3FC0};
  MByte b8[3];
  MWord b16[3];
  // 0x3FC0 is 255 shifted left by 6 and 0xFF00 is 255 shifted left by 8; the call with 16 fills
  // byte blocks and the call with 32 fills 16-bit blocks.
  GT31AccessChannel_YC1C2(reinterpret_cast<MByte *>(wide), 3, 0x2020, &b8[0], 1, &b8[1], 1, &b8[2], 1, 16, 1, 1, 1);
  EXPECT_EQ(255, b8[0]);
  GT31AccessChannel_YC1C2(reinterpret_cast<MByte *>(wide), 3, 0x2020, reinterpret_cast<MByte *>(&b16[0]), 1,
                          reinterpret_cast<MByte *>(&b16[1]), 1, reinterpret_cast<MByte *>(&b16[2]), 1, 32, 1, 1, 1);
  EXPECT_EQ(0xFF00, b16[2]);
}

TEST(Gt31Channel, ColourLuminanceWritesTheChangeIntoEveryComponent) {
  MByte rgb[6] = {250, 100, 20, 10, 20, 30};
  MByte y[2];
  GT31AccessLuminChannel_RGB888(rgb, 6, y, 2, 2, 1, 1);
  // Worked: 9798 * 250 + 19235 * 100 + 3736 * 20 + 16384 = 4464104, and >> 15 gives 136.
  EXPECT_EQ((9798 * 250 + 19235 * 100 + 3736 * 20 + 16384) >> 15, y[0]);
  GT31AccessLuminChannel_RGB888(rgb, 6, y, 2, 2, 1, 0);  // unchanged luminance: nothing written
  EXPECT_EQ(250, rgb[0]);
  // Raising luminance by 10 adds 10 to every component: 250 clamps at 255, 100 becomes 110 and 20
  // becomes 30.
  y[0] += 10;
  GT31AccessLuminChannel_RGB888(rgb, 6, y, 2, 2, 1, 0);
  EXPECT_EQ(255, rgb[0]);
  EXPECT_EQ(110, rgb[1]);
  EXPECT_EQ(30, rgb[2]);
  MByte bgr[3] = {20, 100, 250};
  // The same colour in BGR byte order gives the same luminance.
  GT31AccessLuminChannel_BGR888(bgr, 3, y, 1, 1, 1, 1);
  EXPECT_EQ((9798 * 250 + 19235 * 100 + 3736 * 20 + 16384) >> 15, y[0]);
  MByte w565[2] = {0xFF, 0xFF};
  // The word 0xFFFF unpacks to 248, 252 and 248, which weigh to a luminance of 250.
  GT31AccessLuminChannel_RGB565(w565, 2, y, 1, 1, 1, 1);
  EXPECT_EQ(250, y[0]);
  y[0] = 255;
  // Raising the luminance to 255 pushes every field to its maximum, so both bytes stay 0xFF.
  GT31AccessLuminChannel_RGB565(w565, 2, y, 1, 1, 1, 0);
  EXPECT_EQ(0xFF, w565[0]);
  EXPECT_EQ(0xFF, w565[1]);
}

}  // namespace
