// The detection pool on repetitive textures: a checkerboard passes the screener at
// thousands of windows of every level, and the search's sequences and scratch arrays must still
// fit the room the 32-bit target leaves beside the engine; a pool with less room still fails
// with code 4 and no faces, never a crash.
#include <gtest/gtest.h>

#include <vector>

#include "aff_context.h"
#include "fd_engine.h"
#include "mpbase.h"
#include "synthetic_faces.h"

namespace {

// A grey YUYV picture from a luma function.
template <class F>
std::vector<MByte> Yuyv(int w, int h, F luma) {
  std::vector<MByte> p(size_t(w) * size_t(h) * 2);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      p[(size_t(y) * size_t(w) + size_t(x)) * 2] = luma(x, y);
      p[(size_t(y) * size_t(w) + size_t(x)) * 2 + 1] = 128;
    }
  return p;
}

struct Found {
  MRESULT code = -1;
  MLong count = -1;
  MRECT rects[AFF_MAX_FACES] = {};
  MLong orients[AFF_MAX_FACES] = {};
  bool made = false;
};

Found DetectOn(const FdModelTables *tables, std::vector<MByte> &buf, MLong bytes, std::vector<MByte> &yuyv, int w,
               int h, bool search = true) {
  Found f;
  MHandle pool = MMemMgrCreate(buf.data(), bytes);
  FaceEngineHandle engine = nullptr;
  f.made = ZFD_InitialFaceEngineWithTables(pool, &engine, 8, 12, AFF_MAX_FACES, tables) == MOK;
  if (f.made && search) {
    ASVLOFFSCREEN img = synth::Offscreen(yuyv, w, h);
    FaceDetectResult res{};
    res.pRects = f.rects;
    res.pOrients = f.orients;
    ZFD_SetFaceOutPriority(engine, 2);
    f.code = ZFD_StillImageFaceDetection(pool, engine, &img, &res, nullptr, nullptr);
    f.count = res.lFaceNum;
  }
  if (engine != nullptr) ZFD_UninitialFaceEngine(pool, engine);
  MMemMgrDestroy(pool);
  return f;
}

// The smallest pool (to 1 KiB) in which the engine is made with the given tables.
MLong EngineBytes(const FdModelTables *tables, std::vector<MByte> &buf) {
  std::vector<MByte> none;
  MLong lo = 1 << 16, hi = MLong(buf.size());
  while (hi - lo > 1024) {
    const MLong mid = (lo + hi) / 2 & ~MLong(7);
    (DetectOn(tables, buf, mid, none, 0, 0, false).made ? hi : lo) = mid;
  }
  return hi;
}

// Room for the search beside the engine: the 64-bit build's engine leaves 686,560 bytes of the
// target's 4 MiB (its records are no smaller than the target's). These textures took 720,920 to
// 799,568 bytes of search room while every search sequence kept the blocks of its own fullest
// moment and the grouping copied all its candidates; 458,168 to 592,944 since.
constexpr MLong kRoom = 600 * 1024;

TEST(DetectPoolRoom, RepetitiveTexturesFitBesideTheEngine) {
  const FdModelTables *tables = fd_default_model_tables();
  if (tables == nullptr) GTEST_SKIP() << "no compiled-in tables";
  std::vector<MByte> buf(AFF_DETECT_POOL_SIZE);
  const MLong engine = EngineBytes(tables, buf);
  ASSERT_LT(engine + kRoom, MLong(buf.size()));
  const int W = 240, H = 240;  // the working image's size: nothing is zoomed away
  // Squares of 6 to 9 pixels, and cells 11 wide and 7 high moved 3 pixels left: the last needs
  // 592,944 bytes of search room where the scratch arrays come from the pool's high end, 623,664
  // where they are taken first fit among the search's blocks, whose holes they leave.
  struct Case {
    const char *name;
    int across, down, shift;
  } cases[] = {{"checkerboard 6", 6, 6, 0}, {"checkerboard 7", 7, 7, 0}, {"checkerboard 8", 8, 8, 0},
               {"checkerboard 9", 9, 9, 0}, {"checkerboard 11 x 7, shifted", 11, 7, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto img = Yuyv(W, H, [&](int x, int y) { return MByte((((x + c.shift) / c.across) + (y / c.down)) % 2 ? 255 : 0); });
    const Found full = DetectOn(tables, buf, MLong(buf.size()), img, W, H);
    ASSERT_EQ(full.code, MOK);
    const Found fits = DetectOn(tables, buf, engine + kRoom, img, W, H);
    ASSERT_TRUE(fits.made);
    EXPECT_EQ(fits.code, MOK) << "search room " << kRoom << " beside an engine of " << engine;
    ASSERT_EQ(fits.count, full.count);
    for (MLong i = 0; i < full.count; i++) {
      EXPECT_EQ(fits.orients[i], full.orients[i]);
      EXPECT_EQ(fits.rects[i].left, full.rects[i].left);
      EXPECT_EQ(fits.rects[i].top, full.rects[i].top);
      EXPECT_EQ(fits.rects[i].right, full.rects[i].right);
      EXPECT_EQ(fits.rects[i].bottom, full.rects[i].bottom);
    }
    // Far less room: the search runs out, reports it and hands over no faces.
    const Found cut = DetectOn(tables, buf, engine + kRoom / 6, img, W, H);
    ASSERT_TRUE(cut.made);
    EXPECT_EQ(cut.code, MERR_NO_MEMORY);
    EXPECT_EQ(cut.count, 0);
  }
}

}  // namespace
