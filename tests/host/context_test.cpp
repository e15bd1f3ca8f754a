#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aff_context.h"
#include "mpbase.h"
#include "sp_pixconv.h"

namespace {

// A context over a 32 MiB pool, as the native start-up makes it.
struct PoolContext {
  std::vector<MByte> buf = std::vector<MByte>(AFF_POOL_SIZE);
  MHandle pool = MMemMgrCreate(buf.data(), AFF_POOL_SIZE);
  FaceContext *ctx = nullptr;
  PoolContext() { EXPECT_EQ(0, aff_init(pool, &ctx)); }
  ~PoolContext() {
    aff_done(&ctx);
    MMemMgrDestroy(pool);
  }
};

ASVLOFFSCREEN Image(MDWord fmt, MLong w, MLong h, MLong pitch, MByte *pixels) {
  ASVLOFFSCREEN img{};
  img.u32PixelArrayFormat = fmt;
  img.i32Width = w;
  img.i32Height = h;
  img.ppu8Plane[0] = pixels;
  img.pi32Pitch[0] = pitch;
  return img;
}

// A context holding a flat grey photo of w x h pixels.
struct LoadedContext : PoolContext {
  std::vector<MByte> px;
  LoadedContext(MLong w, MLong h) : px(static_cast<size_t>(w * h * 4), 128) {
    ASVLOFFSCREEN img = Image(ASVL_PAF_RGBA8888, w, h, w * 4, px.data());
    EXPECT_EQ(0, aff_load_image(ctx, &img));
  }
};

// Luma of a grey RGBA pixel of value v.
MByte RgbaLuma(MByte v) {
  const MByte px[8] = {v, v, v, 255, v, v, v, 255};
  MByte out[4];
  RGBA8888_to_YUYV(px, out, 2, 1, 8);
  return out[0];
}

TEST(FaceContext, InitLaysOutBuffersAndDoneClears) {
  PoolContext p;
  FaceContext *ctx = p.ctx;
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->hMem, p.pool);
  EXPECT_EQ(ctx->lLastFace, -1);
  EXPECT_EQ(ctx->pSaveArea, nullptr);
  const MLong offsets[9] = {0, 720048, 1080096, 1440144, 2880192, 3240240, 3600288, 3960336, 4320384};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(ctx->pPlane[i], ctx->pPlaneBlock + offsets[i]);
  EXPECT_EQ(offsets[8] + g_affPlaneSizes[8], AFF_PLANEBLOCK_SIZE);
  EXPECT_EQ(g_affPlaneSizes[8], 256 * 256 * 3 + 48) << "a 256 x 256 lens picture";
  EXPECT_EQ(ctx->faces.lFaceNum, 0);
  FaceContext *h = ctx;
  EXPECT_EQ(0, aff_done(&h));
  EXPECT_EQ(h, nullptr);
  p.ctx = nullptr;
  FaceContext *none = nullptr;
  EXPECT_EQ(0, aff_done(&none));  // no context: nothing to do, no crash
  EXPECT_EQ(0, aff_done(nullptr));
}

TEST(FaceContext, InitFailureLeavesNothingBehind) {
  // A pool too small for the work buffer: -1, out untouched, and the pool is whole again.
  std::vector<MByte> buf(8 << 20);
  MHandle pool = MMemMgrCreate(buf.data(), static_cast<MLong>(buf.size()));
  FaceContext *sentinel = reinterpret_cast<FaceContext *>(0x1234);
  FaceContext *out = sentinel;
  EXPECT_EQ(-1, aff_init(pool, &out));
  EXPECT_EQ(out, sentinel);
  void *big = MMemAlloc(pool, 7 << 20);
  EXPECT_NE(big, nullptr) << "the failed start must have returned every block";
  MMemFree(pool, big);
  MMemMgrDestroy(pool);
  EXPECT_EQ(-1, aff_init(nullptr, nullptr));
}

TEST(FaceContext, LoadImageConvertsAndClearsPhotoState) {
  PoolContext p;
  FaceContext *ctx = p.ctx;
  // 5 x 3 image with a padded pitch: working image 4 pixels wide.
  const MLong w = 5, h = 3, pitch = 24;
  std::vector<MByte> px(pitch * h);
  for (size_t i = 0; i < px.size(); ++i) px[i] = MByte(i * 13);
  ctx->bFaceParamsValid[3] = 1;
  ctx->faceParams[3].lSmileEnable = 1;
  ctx->bMakeupInputSet = 1;
  ctx->irisCircles[1].r = 9;
  ctx->lLastFace = 2;
  ASVLOFFSCREEN img = Image(ASVL_PAF_RGBA8888, w, h, pitch, px.data());
  ASSERT_EQ(0, aff_load_image(ctx, &img));
  EXPECT_EQ(ctx->lWidth, 5);
  EXPECT_EQ(ctx->lEvenWidth, 4);
  EXPECT_EQ(ctx->lHeight, 3);
  EXPECT_EQ(ctx->lPitch, 24);
  EXPECT_EQ(ctx->dwFormat, static_cast<MDWord>(ASVL_PAF_RGBA8888));
  std::vector<MByte> expect(4 * 2 * h);
  RGBA8888_to_YUYV(px.data(), expect.data(), w, h, pitch);
  EXPECT_EQ(0, memcmp(ctx->pWorkImage, expect.data(), expect.size()));
  EXPECT_EQ(ctx->bFaceParamsValid[3], 0);
  EXPECT_EQ(ctx->faceParams[3].lSmileEnable, 0);
  EXPECT_EQ(ctx->bMakeupInputSet, 0);
  EXPECT_EQ(ctx->irisCircles[1].r, 0);
  EXPECT_EQ(ctx->lLastFace, -1);

  // The other byte orders pick their own converter.
  ASVLOFFSCREEN bgra = Image(ASVL_PAF_BGRA8888, w, h, pitch, px.data());
  ASSERT_EQ(0, aff_load_image(ctx, &bgra));
  BGRA8888_to_YUYV(px.data(), expect.data(), w, h, pitch);
  EXPECT_EQ(0, memcmp(ctx->pWorkImage, expect.data(), expect.size()));

  // The face image goes to the heap and leaves the per-photograph state alone.
  ctx->bFaceParamsValid[0] = 1;
  ASSERT_EQ(0, aff_load_faceimage(ctx, &img));
  ASSERT_NE(ctx->pFaceImage, nullptr);
  RGBA8888_to_YUYV(px.data(), expect.data(), w, h, pitch);
  EXPECT_EQ(0, memcmp(ctx->pFaceImage, expect.data(), expect.size()));
  EXPECT_EQ(ctx->bFaceParamsValid[0], 1);
}

TEST(FaceContext, LoadImageRefusals) {
  PoolContext p;
  FaceContext *ctx = p.ctx;
  std::vector<MByte> px(64 * 4);
  struct Case {
    MDWord fmt;
    MLong w, h, pitch;
    bool pixels;
  } bad[] = {
      {ASVL_PAF_YUYV, 8, 8, 32, true},        // unsupported format
      {ASVL_PAF_RGBA8888, 8, 8, 32, false},   // no pixels
      {ASVL_PAF_RGBA8888, 1, 8, 4, true},     // no pixel pair
      {ASVL_PAF_RGBA8888, 8, 0, 32, true},    // no rows
      {ASVL_PAF_RGBA8888, 8, 8, 16, true},    // pitch shorter than a row
  };
  for (const Case &c : bad) {
    ASVLOFFSCREEN img = Image(c.fmt, c.w, c.h, c.pitch, c.pixels ? px.data() : nullptr);
    EXPECT_EQ(-1, aff_load_image(ctx, &img));
    EXPECT_EQ(ctx->pWorkImage, nullptr);
  }
  EXPECT_EQ(-1, aff_load_image(ctx, nullptr));
  ASVLOFFSCREEN ok = Image(ASVL_PAF_RGBA8888, 8, 8, 32, px.data());
  EXPECT_EQ(-1, aff_load_image(nullptr, &ok));
}

TEST(FaceContext, LoadReleasesTheOldPhotographBeforeMakingTheNew) {
  PoolContext p;
  FaceContext *ctx = p.ctx;
  // Two photographs of 2000 x 1600 (6.4 MB of YUYV each) do not fit in the pool side by side,
  // but each fits alone: the second loads because the first is let go before it is made.
  std::vector<MByte> big(static_cast<size_t>(2000) * 1600 * 4, 90);
  ASVLOFFSCREEN a = Image(ASVL_PAF_RGBA8888, 2000, 1600, 8000, big.data());
  ASSERT_EQ(0, aff_load_image(ctx, &a));
  ctx->faces.lFaceNum = 2;
  for (MByte v : {MByte(30), MByte(200)}) {
    std::fill(big.begin(), big.end(), v);
    ASSERT_EQ(0, aff_load_image(ctx, &a)) << int(v);
    EXPECT_EQ(ctx->pWorkImage[0], RgbaLuma(v));
  }
}

TEST(FaceContext, RefusedPhotographLeavesTheContextEmpty) {
  PoolContext p;
  FaceContext *ctx = p.ctx;
  std::vector<MByte> small(16 * 8 * 4, 200);
  ASVLOFFSCREEN a = Image(ASVL_PAF_RGBA8888, 16, 8, 64, small.data());
  ASSERT_EQ(0, aff_load_image(ctx, &a));
  ctx->faces.lFaceNum = 1;
  // Most of the pool's room taken by something else: a 2000 x 1600 photograph (6.4 MB of YUYV)
  // no longer fits. The old photograph is gone (released first), and nothing of it is left to
  // detect or retouch.
  void *blocker = MMemAlloc(p.pool, 6 << 20);
  ASSERT_NE(blocker, nullptr);
  std::vector<MByte> big(static_cast<size_t>(2000) * 1600 * 4, 7);
  ASVLOFFSCREEN b = Image(ASVL_PAF_RGBA8888, 2000, 1600, 8000, big.data());
  EXPECT_EQ(-1, aff_load_image(ctx, &b));
  EXPECT_EQ(ctx->pWorkImage, nullptr);
  EXPECT_EQ(ctx->lWidth, 0);
  EXPECT_EQ(ctx->lEvenWidth, 0);
  EXPECT_EQ(ctx->lHeight, 0);
  EXPECT_EQ(ctx->faces.lFaceNum, 0);
  MLong n = 5;
  EXPECT_EQ(-1, aff_detect_face(ctx, &n, nullptr, nullptr, 1));
  EXPECT_EQ(n, 0);
  // The next photograph starts clean, and the large one loads again once there is room.
  ASSERT_EQ(0, aff_load_image(ctx, &a));
  EXPECT_EQ(ctx->lWidth, 16);
  EXPECT_EQ(ctx->pWorkImage[0], RgbaLuma(200));
  MMemFree(p.pool, blocker);
  EXPECT_EQ(0, aff_load_image(ctx, &b));
}

TEST(FaceContext, LargestPhotographLoadsAfterAnyOther) {
  PoolContext p;
  FaceContext *ctx = p.ctx;
  // The cap exactly (2750 x 2000 = 5,500,000 pixels), twice in a row; one row more is refused
  // and keeps the photograph.
  std::vector<MByte> px(static_cast<size_t>(2751) * 2001 * 4, 90);
  ASVLOFFSCREEN cap = Image(ASVL_PAF_RGBA8888, 2750, 2000, 2750 * 4, px.data());
  ASSERT_EQ(2750 * 2000, AFF_MAX_PHOTO_PIXELS);
  ASSERT_EQ(0, aff_load_image(ctx, &cap));
  ASSERT_EQ(0, aff_load_image(ctx, &cap)) << "a second photograph of the largest size";
  MByte *kept = ctx->pWorkImage;
  ASVLOFFSCREEN taller = Image(ASVL_PAF_RGBA8888, 2750, 2001, 2750 * 4, px.data());
  EXPECT_EQ(-1, aff_load_image(ctx, &taller));
  EXPECT_EQ(ctx->pWorkImage, kept);
  // An odd width counts as the even width below it.
  ASVLOFFSCREEN odd = Image(ASVL_PAF_RGBA8888, 2751, 2000, 2751 * 4, px.data());
  EXPECT_EQ(0, aff_load_image(ctx, &odd));
}

TEST(FaceContext, HostGivenFaceList) {
  LoadedContext p(120, 100);
  FaceContext *ctx = p.ctx;
  MLong count = 2;
  MLong orients[8] = {1, 3, 9, 9, 9, 9, 9, 9};
  MRECT rects[8] = {{1, 2, 30, 40}, {50, 60, 90, 99}};
  ASSERT_EQ(0, aff_detect_face(ctx, &count, orients, rects, 0));
  EXPECT_EQ(ctx->faces.lFaceNum, 2);
  EXPECT_EQ(ctx->faces.pOrients[1], 3);
  EXPECT_EQ(ctx->faces.pRects[1].bottom, 99);
  EXPECT_EQ(ctx->faces.pOrients[2], 0) << "only count entries are taken";

  // A count without rectangles is refused with its reason: the boxes of the list before are not
  // taken as these faces.
  MLong one = 1, o2[8] = {4};
  EXPECT_EQ(-1, aff_detect_face(ctx, &one, o2, nullptr, 0));
  EXPECT_EQ(ctx->faces.lFaceNum, 0);
  EXPECT_NE(std::strstr(aff_refusal(), "no rectangle array was given"), nullptr) << aff_refusal();
  MLong none = 0;
  EXPECT_EQ(0, aff_detect_face(ctx, &none, o2, nullptr, 0)) << "no face needs no rectangle";

  // Without orientations the faces fit no view (0), whatever the list before held.
  ASSERT_EQ(0, aff_detect_face(ctx, &count, orients, rects, 0));
  ASSERT_EQ(0, aff_detect_face(ctx, &one, nullptr, rects, 0));
  EXPECT_EQ(ctx->faces.lFaceNum, 1);
  EXPECT_EQ(ctx->faces.pOrients[0], 0);
  EXPECT_EQ(ctx->faces.pRects[0].bottom, 40);

  ASSERT_EQ(0, aff_detect_face(ctx, nullptr, orients, rects, 0));
  EXPECT_EQ(ctx->faces.lFaceNum, 0);

  // Counts the arrays cannot hold are refused and leave no faces.
  for (MLong bad : {9, -1, 1000}) {
    MLong c = bad;
    EXPECT_EQ(-1, aff_detect_face(ctx, &c, orients, rects, 0));
    EXPECT_EQ(ctx->faces.lFaceNum, 0);
  }
  EXPECT_EQ(-1, aff_detect_face(nullptr, &count, orients, rects, 0));
}

// A host's rectangle is clipped to the photo (121 x 100: the working image is 120 wide), and one
// that is turned inside out or has no pixel on the photo refuses the whole list, with the reason.
TEST(FaceContext, HostRectanglesAreClippedToThePhotoOrRefused) {
  LoadedContext p(121, 100);
  FaceContext *ctx = p.ctx;
  const MLong kMin = INT32_MIN, kMax = INT32_MAX;
  const struct {
    MRECT given;
    bool kept;
    MRECT clipped;
  } cases[] = {
      {{10, 20, 30, 40}, true, {10, 20, 30, 40}},
      {{0, 0, 119, 99}, true, {0, 0, 119, 99}},
      {{-50, -40, 200, 300}, true, {0, 0, 119, 99}},
      {{kMin, kMin, kMax, kMax}, true, {0, 0, 119, 99}},
      {{119, 99, 119, 99}, true, {119, 99, 119, 99}},
      {{110, 90, 120, 100}, true, {110, 90, 119, 99}},
      {{120, 10, 130, 20}, false, {}},  // the photo's odd last column is not in the working image
      {{10, 100, 20, 120}, false, {}},
      {{-20, 10, -1, 20}, false, {}},
      {{10, -20, 20, -1}, false, {}},
      {{30, 20, 10, 40}, false, {}},
      {{10, 40, 30, 20}, false, {}},
      {{kMin, kMin, kMin, kMin}, false, {}},
      {{kMin + 1, kMin + 1, kMin + 1, kMin + 1}, false, {}},
      {{kMax, kMax, kMax, kMax}, false, {}},
  };
  for (const auto &c : cases) {
    const std::string what = std::to_string(c.given.left) + ", " + std::to_string(c.given.top) + ", " +
                             std::to_string(c.given.right) + ", " + std::to_string(c.given.bottom);
    MLong count = 2, orients[8] = {1, 1};
    MRECT rects[8] = {{1, 1, 5, 5}, c.given};
    const MRECT given = rects[1];
    EXPECT_EQ(c.kept ? 0 : -1, aff_detect_face(ctx, &count, orients, rects, 0)) << what;
    EXPECT_EQ(0, std::memcmp(&given, &rects[1], sizeof given)) << what << ": the host's array stays";
    if (c.kept) {
      EXPECT_EQ(ctx->faces.lFaceNum, 2) << what;
      EXPECT_EQ(0, std::memcmp(&c.clipped, &ctx->faces.pRects[1], sizeof(MRECT))) << what;
      EXPECT_STREQ(aff_refusal(), "") << what;
    } else {
      EXPECT_EQ(ctx->faces.lFaceNum, 0) << what;
      EXPECT_NE(std::strstr(aff_refusal(), ("face 1's rectangle (" + what + ") does not lie on the photo 121 x 100")
                                               .c_str()),
                nullptr)
          << aff_refusal();
    }
  }
}

TEST(FaceContext, SetOutlineKeepsRemainingPointsAndBounds) {
  LoadedContext p(120, 100);
  FaceContext *ctx = p.ctx;
  std::vector<MLong> corner(2 * 95, -1);
  corner[2 * 94] = corner[2 * 94 + 1] = 5;  // a point on the photo
  ASSERT_EQ(0, aff_set_outline(ctx, 2, 95, corner.data()));
  ctx->bRetouchFacesSet = ctx->bMakeupInputSet = 1;
  const MLong pts[6] = {10, 11, 20, 21, 30, 31};
  ASSERT_EQ(0, aff_set_outline(ctx, 2, 3, pts));
  EXPECT_EQ(ctx->outlines[2].pts[2].y, 31);
  EXPECT_EQ(ctx->outlines[2].pts[3].x, -1);
  EXPECT_EQ(ctx->bRetouchFacesSet, 0);
  EXPECT_EQ(ctx->bMakeupInputSet, 0);
  EXPECT_EQ(-1, aff_set_outline(ctx, 8, 3, pts));
  EXPECT_EQ(-1, aff_set_outline(ctx, -1, 3, pts));
  EXPECT_EQ(-1, aff_set_outline(ctx, 0, 96, pts));
  EXPECT_EQ(-1, aff_set_outline(ctx, 0, 3, nullptr));
}

// A point may lie beyond a photo of w x h (a face cut by the edge) within -w <= x < 2w and
// -h <= y < 2h; one farther out refuses the outline, which stays as it was.
TEST(FaceContext, SetOutlineRefusesPointsBeyondThePhotosReach) {
  LoadedContext p(121, 100);
  FaceContext *ctx = p.ctx;
  const MLong kMin = INT32_MIN, kMax = INT32_MAX;
  const struct {
    MLong x, y;
    bool kept;
  } cases[] = {{0, 0, true},          {-121, -100, true},     {241, 199, true},       {-122, 50, false},
               {242, 50, false},      {50, -101, false},      {50, 200, false},       {kMax, 50, false},
               {50, kMin, false},     {kMin + 1, kMax, false}, {300000000, 0, false}};
  std::vector<MLong> kept(2 * 95);
  for (int i = 0; i < 95; ++i) kept[2 * i] = 7, kept[2 * i + 1] = 8;
  for (const auto &c : cases) {
    const std::string what = std::to_string(c.x) + ", " + std::to_string(c.y);
    ASSERT_EQ(0, aff_set_outline(ctx, 0, 95, kept.data()));
    ctx->bRetouchFacesSet = 1;
    const MLong pts[6] = {10, 11, c.x, c.y, 30, 31};
    EXPECT_EQ(c.kept ? 0 : -1, aff_set_outline(ctx, 0, 3, pts)) << what;
    EXPECT_EQ(ctx->outlines[0].pts[0].x, c.kept ? 10 : 7) << what;
    EXPECT_EQ(ctx->outlines[0].pts[1].y, c.kept ? c.y : 8) << what;
    EXPECT_EQ(ctx->bRetouchFacesSet, c.kept ? 0 : 1) << what << ": the engines keep the outline they hold";
    if (!c.kept) {
      EXPECT_NE(std::strstr(aff_refusal(), ("point 1 (" + what + ") lies too far outside the photo 121 x 100").c_str()),
                nullptr)
          << aff_refusal();
    }
  }
}

// A face's contour lasts while its photo and face list do: fewer than 95 points edit it, but a
// face without one (none handed in yet, or a photo or face list loaded since) takes all 95 or
// nothing, the rest of its entry being the photo before's points.
TEST(FaceContext, SetOutlineEditsOnlyAContourOfThePhotoLoaded) {
  LoadedContext p(120, 100);
  FaceContext *ctx = p.ctx;
  const MLong three[6] = {10, 11, 20, 21, 30, 31};
  std::vector<MLong> full(2 * 95, 50);
  MLong one = 1, orients[8] = {1};
  MRECT rects[8] = {{10, 10, 60, 60}};
  ASVLOFFSCREEN img = Image(ASVL_PAF_RGBA8888, 120, 100, 480, p.px.data());
  const struct {
    const char *what;
    std::function<MLong()> anew;
  } cases[] = {
      {"a fresh context", [] { return 0; }},
      {"the photo loaded anew", [&] { return aff_load_image(ctx, &img); }},
      {"a face list handed in", [&] { return aff_detect_face(ctx, &one, orients, rects, 0); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, c.anew());
    const FaceOutline before = ctx->outlines[1];
    EXPECT_EQ(-1, aff_set_outline(ctx, 1, 3, three));
    EXPECT_NE(std::strstr(aff_refusal(), "3 of the 95 points of face 1 were handed in, and it has no contour of the "
                                         "photo loaded to take the others from; the face still has no contour"),
              nullptr)
        << aff_refusal();
    EXPECT_EQ(0, std::memcmp(&before, &ctx->outlines[1], sizeof before));
    ASSERT_EQ(0, aff_set_outline(ctx, 1, 95, full.data()));
    ASSERT_EQ(0, aff_set_outline(ctx, 1, 3, three));
    EXPECT_EQ(ctx->outlines[1].pts[2].x, 30);
    EXPECT_EQ(ctx->outlines[1].pts[3].x, 50);
  }
}

TEST(FaceContext, DecryptData) {
  auto scramble = [](const std::vector<MByte> &plain) {
    // Inverse of the restore: swap pairs, XOR with the key byte, prefix the magic.
    std::vector<MByte> d = plain;
    const size_t pairs = d.size() > 199 ? 100 : d.size() / 2;
    for (size_t i = 0; i < pairs; ++i) std::swap(d[2 * i], d[2 * i + 1]);
    for (MByte &b : d) b ^= 0x3C;
    d.insert(d.begin(), {'Z', 'a', 'r'});
    return d;
  };
  for (size_t n : {0, 1, 2, 199, 200, 201, 1000}) {
    std::vector<MByte> plain(n);
    for (size_t i = 0; i < n; ++i) plain[i] = MByte(i * 31 + 5);
    std::vector<MByte> data = scramble(plain);
    const std::vector<MByte> tail(data.end() - 3, data.end());
    EXPECT_EQ(0, aff_decrypt_data(data.data(), static_cast<MLong>(data.size())));
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), data.begin())) << "n=" << n;
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), data.end() - 3)) << "last three bytes keep their values";
  }
  // n = 199 swaps 99 pairs: byte 198 is not swapped with byte 199.
  std::vector<MByte> raw(3 + 199, 0x3C);
  raw[0] = 'Z', raw[1] = 'a', raw[2] = 'r';
  raw[3 + 198] = 0x3C ^ 0x77;
  aff_decrypt_data(raw.data(), static_cast<MLong>(raw.size()));
  EXPECT_EQ(raw[198], 0x77);

  // Without the magic, and for data shorter than the magic, nothing changes or is read beyond.
  std::vector<MByte> plainText = {'Z', 'a', 'x', 1, 2};
  auto before = plainText;
  EXPECT_EQ(0, aff_decrypt_data(plainText.data(), 5));
  EXPECT_EQ(plainText, before);
  for (MLong len : {1, 2}) {
    auto heap = std::make_unique<MByte[]>(static_cast<size_t>(len));
    heap[0] = 'Z';
    if (len == 2) heap[1] = 'a';
    EXPECT_EQ(0, aff_decrypt_data(heap.get(), len));
    EXPECT_EQ(heap[0], 'Z');
  }
  EXPECT_EQ(0, aff_decrypt_data(nullptr, 10));
}

TEST(DefaultOutline, PlacesMeanShapeTimesFactors) {
  MLong pts[190];
  const MLong r1[4] = {0, 0, 100, 100};
  puzzle(r1, pts);
  EXPECT_EQ(pts[18], g_affPuzzleFactors[9] * 51);
  EXPECT_EQ(pts[19], g_affPuzzleFactors[9] * 103);
  const MLong r2[4] = {20, 40, 200, 100};
  puzzle(r2, pts);
  EXPECT_EQ(pts[0], g_affPuzzleFactors[0] * 36);
  EXPECT_EQ(pts[1], g_affPuzzleFactors[0] * 70);
  const MLong r3[4] = {7, 9, 0, 0};
  puzzle(r3, pts);
  for (int i = 0; i < 95; ++i) {
    EXPECT_EQ(pts[2 * i], g_affPuzzleFactors[i] * 7);
    EXPECT_EQ(pts[2 * i + 1], g_affPuzzleFactors[i] * 9);
  }
  for (int i = 0; i < 95; ++i) {
    EXPECT_NE(g_affPuzzleFactors[i], 0);
    EXPECT_EQ(g_affPuzzleFactors[i], g_affPuzzleFactors[95 + i]);
  }
  // Huge rectangles wrap instead of overflowing (the sanitizer build traps signed overflow).
  const MLong huge[4] = {INT32_MAX - 5, INT32_MAX - 5, INT32_MAX, INT32_MAX};
  puzzle(huge, pts);
  const uint32_t px0 = uint32_t(INT32_MAX - 5) + uint32_t(int32_t(float(INT32_MAX) * 0.082511f));
  EXPECT_EQ(static_cast<uint32_t>(pts[0]), uint32_t(g_affPuzzleFactors[0]) * px0);
  puzzle(nullptr, pts);
  puzzle(r1, nullptr);
}

}  // namespace
