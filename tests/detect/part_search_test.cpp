// The detector's search of part of an image over a range of face sizes: its refusals, a part at
// each edge of the image, the range of sizes, the formats it cuts a part from, the small faces
// beside a large one that the whole-image call leaves, and the whole-image call unchanged after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include "aff_context.h"
#include "fd_engine.h"
#include "mpbase.h"
#include "photo_decode.h"
#include "sp_pixconv.h"
#include "synthetic_faces.h"

namespace {

struct Faces {
  MRESULT code = -1;
  std::vector<MRECT> rects;
  std::vector<MLong> orients;
};

Faces PartRun(FaceEngineHandle e, const ASVLOFFSCREEN &img, const FdPartSearch &part, MLong room = 64) {
  Faces f;
  std::vector<MRECT> rects(size_t(room) + 1);
  std::vector<MLong> orients(size_t(room) + 1);
  FaceDetectResult r{rects.data(), -7, orients.data()};
  f.code = ZFD_StillImagePartDetection(nullptr, e, &img, &part, &r);
  for (MLong i = 0; i < r.lFaceNum; i++) {
    f.rects.push_back(rects[size_t(i)]);
    f.orients.push_back(orients[size_t(i)]);
  }
  return f;
}

Faces Whole(FaceEngineHandle e, const ASVLOFFSCREEN &in) {
  Faces f;
  ASVLOFFSCREEN img = in;
  MRECT rects[64] = {};
  MLong orients[64] = {};
  FaceDetectResult r{rects, -7, orients};
  f.code = ZFD_StillImageFaceDetection(nullptr, e, &img, &r, nullptr, nullptr);
  for (MLong i = 0; i < r.lFaceNum; i++) {
    f.rects.push_back(rects[i]);
    f.orients.push_back(orients[i]);
  }
  return f;
}

bool Contains(const MRECT &r, int x, int y) { return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom; }

// How many of the boxes hold the spot of a synthetic face of SIDE at (x0, y0).
int Holding(const Faces &f, int x0, int y0, int side) {
  int n = 0;
  for (const MRECT &r : f.rects) n += Contains(r, x0 + side * 10 / 20, y0 + side * 4 / 20) ? 1 : 0;
  return n;
}

struct Engine {
  FaceEngineHandle e = nullptr;
  Engine(const FdModelTables &t, MLong mode, MLong scale, MLong maxFaces) {
    EXPECT_EQ(ZFD_InitialFaceEngineWithTables(nullptr, &e, mode, scale, maxFaces, &t), MOK);
    if (e != nullptr) ZFD_SetFaceOutPriority(e, 2);
  }
  ~Engine() { ZFD_UninitialFaceEngine(nullptr, e); }
};

TEST(FdPartSearch, RefusesPartsOffTheImageEmptyPartsAndReversedSizes) {
  synth::Tables t;
  Engine eng(t.set, 3, 12, 8);
  ASSERT_NE(eng.e, nullptr);
  synth::Image im(240, 180);
  im.Face(60, 40, 60);
  std::vector<MByte> yuyv = im.Yuyv();
  const ASVLOFFSCREEN img = synth::Offscreen(yuyv, im.w, im.h);
  const struct {
    FdPartSearch part;
    MRESULT code;
    const char *what;
  } cases[] = {
      {{-2, 0, 100, 100, 0, 0, 0}, MERR_INVALID_PARAM, "left of the image"},
      {{0, -2, 100, 100, 0, 0, 0}, MERR_INVALID_PARAM, "above it"},
      {{142, 0, 100, 100, 0, 0, 0}, MERR_INVALID_PARAM, "past its right edge"},
      {{0, 82, 100, 100, 0, 0, 0}, MERR_INVALID_PARAM, "past its bottom edge"},
      {{300, 200, 10, 10, 0, 0, 0}, MERR_INVALID_PARAM, "wholly outside"},
      {{10, 10, 0, 50, 0, 0, 0}, MERR_INVALID_PARAM, "no width"},
      {{10, 10, 50, 1, 0, 0, 0}, MERR_INVALID_PARAM, "a single row"},
      {{0, 0, 240, 180, 60, 30, 0}, MERR_INVALID_PARAM, "sizes reversed"},
      {{0, 0, 240, 180, -1, 0, 0}, MERR_INVALID_PARAM, "a negative least size"},
      {{0, 0, 240, 180, 0, -1, 0}, MERR_INVALID_PARAM, "a negative largest size"},
      {{0, 0, 240, 180, 0, 0, -1}, MERR_INVALID_PARAM, "a negative count"},
      {{0, 0, 240, 180, 0, 0, 0}, MOK, "the whole image"},
      {{140, 80, 100, 100, 0, 0, 0}, MOK, "the bottom right corner exactly"},
  };
  for (const auto &c : cases) {
    const Faces f = PartRun(eng.e, img, c.part);
    EXPECT_EQ(f.code, c.code) << c.what;
    if (c.code != MOK) {
      EXPECT_TRUE(f.rects.empty()) << c.what << ": a refused call reports no face";
    }
  }
  FdPartSearch part{0, 0, 240, 180, 0, 0, 0};
  FaceDetectResult r{nullptr, 0, nullptr};
  EXPECT_EQ(ZFD_StillImagePartDetection(nullptr, nullptr, &img, &part, &r), MERR_INVALID_PARAM);
  EXPECT_EQ(ZFD_StillImagePartDetection(nullptr, eng.e, nullptr, &part, &r), MERR_INVALID_PARAM);
  EXPECT_EQ(ZFD_StillImagePartDetection(nullptr, eng.e, &img, nullptr, &r), MERR_INVALID_PARAM);
  EXPECT_EQ(ZFD_StillImagePartDetection(nullptr, eng.e, &img, &part, nullptr), MERR_INVALID_PARAM);
  ASVLOFFSCREEN grey = img;
  grey.u32PixelArrayFormat = ASVL_PAF_GRAY;
  EXPECT_EQ(PartRun(eng.e, grey, part).code, MERR_UNSUPPORTED);
  ASVLOFFSCREEN planeless = img;
  planeless.ppu8Plane[0] = nullptr;
  EXPECT_EQ(PartRun(eng.e, planeless, part).code, MERR_INVALID_PARAM);
}

// A face in each corner of the image, searched in the part that reaches that corner: found there,
// its box in the image's pixels; the part beside it does not see it.
TEST(FdPartSearch, APartAtEachEdgeFindsItsFaceInTheImagesPixels) {
  synth::Tables t;
  Engine eng(t.set, 3, 12, 8);
  ASSERT_NE(eng.e, nullptr);
  synth::Image im(480, 360);
  const int side = 60;
  const struct {
    int x, y;        // the face
    int px, py;      // the part holding it (180 x 140)
  } corners[] = {{4, 6, 0, 0}, {414, 4, 300, 0}, {6, 290, 0, 220}, {412, 294, 300, 220}};
  for (const auto &c : corners) im.Face(c.x, c.y, side);
  std::vector<MByte> yuyv = im.Yuyv();
  const ASVLOFFSCREEN img = synth::Offscreen(yuyv, im.w, im.h);
  for (const auto &c : corners) {
    SCOPED_TRACE(std::to_string(c.px) + "," + std::to_string(c.py));
    const Faces f = PartRun(eng.e, img, FdPartSearch{c.px, c.py, 180, 140, 0, 0, 0});
    ASSERT_EQ(f.code, MOK);
    ASSERT_EQ(f.rects.size(), 1u);
    EXPECT_EQ(f.orients[0], 1);
    EXPECT_EQ(Holding(f, c.x, c.y, side), 1);
    const MLong w = f.rects[0].right - f.rects[0].left;
    EXPECT_GE(w, 40);
    EXPECT_LE(w, 90);
    // The part between two corner faces, off both.
    const Faces none = PartRun(eng.e, img, FdPartSearch{c.px == 0 ? 160 : 140, c.py, 180, 140, 0, 0, 0});
    EXPECT_EQ(none.code, MOK);
    EXPECT_TRUE(none.rects.empty());
  }
  // An odd left and top move the part out by a pixel: the same face, the same box.
  const Faces even = PartRun(eng.e, img, FdPartSearch{300, 220, 180, 140, 0, 0, 0});
  const Faces odd = PartRun(eng.e, img, FdPartSearch{301, 221, 179, 139, 0, 0, 0});
  ASSERT_EQ(even.rects.size(), 1u);
  ASSERT_EQ(odd.rects.size(), 1u);
  EXPECT_EQ(std::make_tuple(odd.rects[0].left, odd.rects[0].top, odd.rects[0].right, odd.rects[0].bottom),
            std::make_tuple(even.rects[0].left, even.rects[0].top, even.rects[0].right, even.rects[0].bottom));
}

// The range of sizes: the levels whose windows span it are searched, the others passed over.
// Upright alone (mode 3) and at every rotation (mode 8, whose levels hand a turn over).
TEST(FdPartSearch, TheRangeOfSizesKeepsTheLevelsThatSpanIt) {
  synth::Tables t;
  synth::Image im(240, 180);  // searched at its own size (scale 12)
  im.Face(60, 40, 60);
  std::vector<MByte> yuyv = im.Yuyv();
  const ASVLOFFSCREEN img = synth::Offscreen(yuyv, im.w, im.h);
  for (MLong mode : {3, 8}) {
    SCOPED_TRACE(mode);
    Engine eng(t.set, mode, 12, 8);
    ASSERT_NE(eng.e, nullptr);
    const struct {
      MLong minFace, maxFace;
      size_t faces;
    } cases[] = {
        {0, 0, 1},     // no bound
        {40, 90, 1},   // about the face
        {0, 30, 0},    // windows of 20 to 30 pixels: under the face
        {100, 0, 0},   // from 100 up: over it
        {10, 19, 0},   // under the smallest window (20): no level at all
        {58, 58, 0},   // between two levels' windows (49.8 and 59.7)
        {55, 75, 1},   // the levels of 59.7 and 71.7
    };
    for (const auto &c : cases) {
      const Faces f = PartRun(eng.e, img, FdPartSearch{0, 0, 240, 180, c.minFace, c.maxFace, 0});
      EXPECT_EQ(f.code, MOK) << c.minFace << " to " << c.maxFace;
      EXPECT_EQ(f.rects.size(), c.faces) << c.minFace << " to " << c.maxFace;
      if (f.rects.size() == 1) {
        EXPECT_EQ(Holding(f, 60, 40, 60), 1);
        EXPECT_EQ(f.orients[0], 1);
      }
    }
  }
}

// One large face and many small ones: the whole-image call ends its pyramid at 0.4 of the large
// face's width and keeps at most its engine's count; the part search finds every small face,
// more than 8 of them, up to the count asked.
TEST(FdPartSearch, SmallFacesBesideALargeOneAndMoreThanEight) {
  synth::Tables t;
  synth::Image im(480, 360);  // at scale 24, searched at its own size
  im.Face(150, 20, 180);
  std::vector<std::pair<int, int>> small;
  for (int k = 0; k < 10; k++) small.push_back({10 + 46 * k, k % 2 ? 300 : 250});
  for (auto [x, y] : small) im.Face(x, y, 36);
  std::vector<MByte> yuyv = im.Yuyv();
  const ASVLOFFSCREEN img = synth::Offscreen(yuyv, im.w, im.h);
  Engine eight(t.set, 3, 24, 8);
  ASSERT_NE(eight.e, nullptr);
  const Faces whole = Whole(eight.e, img);
  ASSERT_EQ(whole.code, MOK);
  ASSERT_EQ(whole.rects.size(), 1u) << "the whole-image call stops above the small faces";
  EXPECT_EQ(Holding(whole, 150, 20, 180), 1);

  Engine many(t.set, 3, 24, 32);
  ASSERT_NE(many.e, nullptr);
  const Faces all = PartRun(many.e, img, FdPartSearch{0, 0, 480, 360, 0, 0, 0});
  ASSERT_EQ(all.code, MOK);
  EXPECT_EQ(all.rects.size(), small.size() + 1);
  EXPECT_EQ(Holding(all, 150, 20, 180), 1);
  for (auto [x, y] : small) EXPECT_EQ(Holding(all, x, y, 36), 1) << x << "," << y;
  // The small sizes alone leave the large face out.
  const Faces smallOnly = PartRun(many.e, img, FdPartSearch{0, 0, 480, 360, 0, 60, 0});
  EXPECT_EQ(smallOnly.rects.size(), small.size());
  EXPECT_EQ(Holding(smallOnly, 150, 20, 180), 0);
  // At most the count asked, and at most the engine's.
  EXPECT_EQ(PartRun(many.e, img, FdPartSearch{0, 0, 480, 360, 0, 60, 4}).rects.size(), 4u);
  EXPECT_EQ(PartRun(eight.e, img, FdPartSearch{0, 0, 480, 360, 0, 60, 20}, 20).rects.size(), 8u);
}

// The part is cut in place from each format the zoom reads: the same face and box as from YUYV.
TEST(FdPartSearch, PlanarAndPackedFormatsGiveTheSameFaces) {
  synth::Tables t;
  Engine eng(t.set, 3, 12, 8);
  ASSERT_NE(eng.e, nullptr);
  synth::Image im(320, 240);
  im.Face(200, 130, 60);
  std::vector<MByte> yuyv = im.Yuyv();
  const ASVLOFFSCREEN packed = synth::Offscreen(yuyv, im.w, im.h);
  const FdPartSearch part{150, 90, 170, 150, 0, 0, 0};
  const Faces ref = PartRun(eng.e, packed, part);
  ASSERT_EQ(ref.rects.size(), 1u);
  EXPECT_EQ(Holding(ref, 200, 130, 60), 1);
  // Planes: luma, then chroma of U = 110, V = 150 as the YUYV image carries.
  const size_t n = size_t(im.w) * size_t(im.h);
  std::vector<MByte> u(n / 4, 110), v(n / 4, 150), uv(n / 2), vu(n / 2);
  for (size_t i = 0; i < n / 4; i++) {
    uv[2 * i] = 110, uv[2 * i + 1] = 150;
    vu[2 * i] = 150, vu[2 * i + 1] = 110;
  }
  ASVLOFFSCREEN i420{};
  i420.u32PixelArrayFormat = ASVL_PAF_I420;
  i420.i32Width = im.w;
  i420.i32Height = im.h;
  i420.ppu8Plane[0] = im.y.data();
  i420.ppu8Plane[1] = u.data();
  i420.ppu8Plane[2] = v.data();
  i420.pi32Pitch[0] = im.w;
  i420.pi32Pitch[1] = i420.pi32Pitch[2] = im.w / 2;
  ASVLOFFSCREEN nv12 = i420, nv21 = i420;
  nv12.u32PixelArrayFormat = ASVL_PAF_NV12;
  nv12.ppu8Plane[1] = uv.data();
  nv12.ppu8Plane[2] = nullptr;
  nv12.pi32Pitch[1] = im.w;
  nv21.u32PixelArrayFormat = ASVL_PAF_NV21;
  nv21.ppu8Plane[1] = vu.data();
  nv21.ppu8Plane[2] = nullptr;
  nv21.pi32Pitch[1] = im.w;
  for (const ASVLOFFSCREEN *img : {&i420, &nv12, &nv21}) {
    const Faces f = PartRun(eng.e, *img, part);
    EXPECT_EQ(f.code, MOK) << img->u32PixelArrayFormat;
    ASSERT_EQ(f.rects.size(), 1u) << img->u32PixelArrayFormat;
    EXPECT_EQ(std::make_tuple(f.rects[0].left, f.rects[0].top, f.rects[0].right, f.rects[0].bottom),
              std::make_tuple(ref.rects[0].left, ref.rects[0].top, ref.rects[0].right, ref.rects[0].bottom));
  }
}

// A part search leaves nothing behind in the engine: the whole-image call after it gives what it
// gives on a fresh engine, box for box.
TEST(FdPartSearch, TheWholeImageCallIsUnchangedAfterAPartSearch) {
  synth::Tables t;
  synth::Image im(480, 360);
  im.Face(150, 20, 180);
  im.Face(20, 260, 60);
  im.Face(300, 270, 40);
  std::vector<MByte> yuyv = im.Yuyv();
  const ASVLOFFSCREEN img = synth::Offscreen(yuyv, im.w, im.h);
  for (MLong mode : {3, 8}) {
    Engine fresh(t.set, mode, 12, 8), used(t.set, mode, 12, 8);
    ASSERT_NE(fresh.e, nullptr);
    ASSERT_NE(used.e, nullptr);
    const Faces before = Whole(fresh.e, img);
    ASSERT_EQ(before.code, MOK);
    ASSERT_FALSE(before.rects.empty());
    EXPECT_EQ(PartRun(used.e, img, FdPartSearch{0, 0, 480, 360, 30, 100, 2}).code, MOK);
    const Faces after = Whole(used.e, img);
    ASSERT_EQ(after.rects.size(), before.rects.size()) << mode;
    for (size_t i = 0; i < before.rects.size(); i++) {
      EXPECT_EQ(std::memcmp(&after.rects[i], &before.rects[i], sizeof(MRECT)), 0) << mode << " face " << i;
      EXPECT_EQ(after.orients[i], before.orients[i]);
    }
  }
}

// A grey canvas of colour photo copies: the sample portrait large, and small copies of it.
struct Canvas {
  int w, h;
  std::vector<MByte> rgba;
  Canvas(int width, int height) : w(width), h(height), rgba(size_t(width) * size_t(height) * 4, 0) {
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = rgba[i + 1] = rgba[i + 2] = 120, rgba[i + 3] = 255;
  }
  // The photo shrunk by box means to OUT_W x OUT_H at (x0, y0).
  void Put(const photo::Rgba &p, int x0, int y0, int outW, int outH) {
    for (int y = 0; y < outH; y++)
      for (int x = 0; x < outW; x++) {
        const int sx0 = x * p.width / outW, sx1 = std::max(sx0 + 1, (x + 1) * p.width / outW);
        const int sy0 = y * p.height / outH, sy1 = std::max(sy0 + 1, (y + 1) * p.height / outH);
        for (int c = 0; c < 3; c++) {
          int sum = 0;
          for (int sy = sy0; sy < sy1; sy++)
            for (int sx = sx0; sx < sx1; sx++) sum += p.px[(size_t(sy) * size_t(p.width) + size_t(sx)) * 4 + size_t(c)];
          rgba[(size_t(y0 + y) * size_t(w) + size_t(x0 + x)) * 4 + size_t(c)] =
              MByte((sum + (sx1 - sx0) * (sy1 - sy0) / 2) / ((sx1 - sx0) * (sy1 - sy0)));
        }
      }
  }
};

// The trained tables on a drawn group: the sample portrait large, and six copies of it at a
// quarter of its size (faces of about 53 pixels of 1024). The whole-image call (the host's scale
// 12) finds the large face alone; a part search of the whole canvas at scale 24 finds it and
// every small face, each once.
TEST(FdPartSearch, TrainedTablesFindTheSmallCopiesBesideTheLargePortrait) {
  const FdModelTables *tables = fd_default_model_tables();
  if (tables == nullptr) GTEST_SKIP() << "no compiled-in tables";
  FdModelTables t = *tables;
  photo::Rgba src;
  std::string err;
  ASSERT_TRUE(photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/grace_hopper.jpg", &src, &err)) << err;
  // The label box of the sample's face: 157,113 to 368,311 of 512 x 600.
  Canvas cv(1024, 768);
  cv.Put(src, 0, 0, 512 * 3 / 5, 600 * 3 / 5);
  std::vector<std::pair<int, int>> small;
  for (int k = 0; k < 6; k++) small.push_back({420 + 190 * (k % 3), k < 3 ? 100 : 400});
  for (auto [x, y] : small) cv.Put(src, x, y, 128, 150);
  std::vector<MByte> yuyv(size_t(cv.w) * size_t(cv.h) * 2);
  RGBA8888_to_YUYV(cv.rgba.data(), yuyv.data(), cv.w, cv.h, cv.w * 4);
  ASVLOFFSCREEN img{};
  img.u32PixelArrayFormat = ASVL_PAF_YUYV;
  img.i32Width = cv.w;
  img.i32Height = cv.h;
  img.ppu8Plane[0] = yuyv.data();
  img.pi32Pitch[0] = cv.w * 2;
  auto holds = [](const Faces &f, int cx, int cy) {
    int n = 0;
    for (const MRECT &r : f.rects) n += Contains(r, cx, cy) ? 1 : 0;
    return n;
  };
  // Face centres: the label box's (262, 212) scaled with each copy.
  const int largeX = 262 * 3 / 5, largeY = 212 * 3 / 5;
  // A pool of 8 MiB: the engine at scale 24 and its search take 6.4 MiB on a 64-bit build
  // (3.5 MiB at scale 12), more than the 32-bit target's detection pool of 4 MiB.
  constexpr MLong kPool = 0x800000;
  std::vector<MByte> pool(size_t(kPool) + 16);
  MHandle mem = MMemMgrCreate(pool.data(), kPool);
  FaceEngineHandle e = nullptr;
  ASSERT_EQ(ZFD_InitialFaceEngineWithTables(mem, &e, 3, 12, AFF_MAX_FACES, &t), MOK);
  ZFD_SetFaceOutPriority(e, 2);
  MRECT rects[64];
  MLong orients[64];
  FaceDetectResult r{rects, 0, orients};
  ASVLOFFSCREEN copy = img;
  ASSERT_EQ(ZFD_StillImageFaceDetection(mem, e, &copy, &r, nullptr, nullptr), MOK);
  Faces whole;
  for (MLong i = 0; i < r.lFaceNum; i++) whole.rects.push_back(rects[i]);
  EXPECT_EQ(whole.rects.size(), 1u);
  EXPECT_EQ(holds(whole, largeX, largeY), 1);
  ZFD_UninitialFaceEngine(mem, e);
  e = nullptr;
  ASSERT_EQ(ZFD_InitialFaceEngineWithTables(mem, &e, 3, 24, 32, &t), MOK);
  ZFD_SetFaceOutPriority(e, 2);
  FdPartSearch part{0, 0, cv.w, cv.h, 0, 0, 0};
  FaceDetectResult pr{rects, 0, orients};
  ASSERT_EQ(ZFD_StillImagePartDetection(mem, e, &img, &part, &pr), MOK);
  Faces found;
  for (MLong i = 0; i < pr.lFaceNum; i++) found.rects.push_back(rects[i]);
  EXPECT_EQ(found.rects.size(), small.size() + 1);
  EXPECT_EQ(holds(found, largeX, largeY), 1);
  for (auto [x, y] : small) EXPECT_EQ(holds(found, x + 262 * 128 / 512, y + 212 * 150 / 600), 1) << x << "," << y;
  ZFD_UninitialFaceEngine(mem, e);
  MMemMgrDestroy(mem);
}

}  // namespace
