// Face detection engine: creation and its refusals, the scale clamp, the detection call on
// synthetic faces at the four image-plane rotations, the aspect rule, the caller's image record,
// the result built from the candidate block and memory exhaustion in a small pool.
#include <gtest/gtest.h>

#include <vector>

#include "mpbase.h"
#include "synthetic_faces.h"

namespace {

// A memory pool over a buffer 16 bytes larger than the size given to MMemMgrCreate. The destructor
// destroys the manager, so every engine and block taken from the pool must be released before the
// Pool goes out of scope.
struct Pool {
  explicit Pool(size_t bytes) : buf(bytes + 16) { handle = MMemMgrCreate(buf.data(), MLong(bytes)); }
  ~Pool() { MMemMgrDestroy(handle); }
  std::vector<MByte> buf;
  MHandle handle;
};

// One detection call's outcome. Code and count start at -1, so a run where the engine was never
// created stays distinguishable from one that found no faces. There is room for the eight faces
// that Detect asks for as max faces.
struct Detection {
  MRESULT code = -1;
  MLong count = -1;
  MRECT rects[8] = {};
  MLong orients[8] = {};
};

// Creates an engine with max faces 8, sets the output priority, runs one still-image detection on
// the YUYV form of the image, then frees the engine. If creation fails, the EXPECT records it and
// the untouched Detection comes back.
Detection Detect(const synth::Tables &t, const synth::Image &im, MLong mode = 8, MLong priority = 2, MLong scale = 12,
                 MHandle pool = nullptr) {
  Detection d;
  FaceEngineHandle e = nullptr;
  EXPECT_EQ(ZFD_InitialFaceEngineWithTables(pool, &e, mode, scale, 8, &t.set), MOK);
  if (e == nullptr) return d;
  ZFD_SetFaceOutPriority(e, priority);
  std::vector<MByte> yuyv = im.Yuyv();
  ASVLOFFSCREEN img = synth::Offscreen(yuyv, im.w, im.h);
  // The result record points into d's own arrays, so rectangles and orientations land in d.
  // lFaceNum starts at -1, so a call that never writes a count leaves -1 in d.count.
  FaceDetectResult r{d.rects, -1, d.orients};
  d.code = ZFD_StillImageFaceDetection(pool, e, &img, &r, nullptr, nullptr);
  d.count = r.lFaceNum;
  EXPECT_EQ(ZFD_UninitialFaceEngine(pool, e), MOK);
  return d;
}

// Inclusive on all four edges, so a point on the right or bottom edge counts as inside.
bool Contains(const MRECT &r, int x, int y) { return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom; }

TEST(FdEngine, CreationRefusalsAndDefaults) {
  synth::Tables t;
  FaceEngineHandle e = nullptr;
  // A max-faces value of 0 is refused and the handle stays null.
  EXPECT_EQ(ZFD_InitialFaceEngineWithTables(nullptr, &e, 8, 12, 0, &t.set), MERR_INVALID_PARAM);
  EXPECT_EQ(e, nullptr);
  // No frontal table: the cascade cannot load.
  FdModelTables none{};
  EXPECT_EQ(ZFD_InitialFaceEngineWithTables(nullptr, &e, 8, 12, 8, &none), MERR_NOT_FOUND);
  EXPECT_EQ(ZFD_InitialFaceEngineWithTables(nullptr, &e, 8, 12, 8, nullptr), MERR_NOT_FOUND);
  // A damaged table is refused the same way.
  FdModelTables bad = t.set;
  bad.sparseBytes[0] -= 4;
  EXPECT_EQ(ZFD_InitialFaceEngineWithTables(nullptr, &e, 8, 12, 8, &bad), MERR_NOT_FOUND);
  EXPECT_EQ(e, nullptr);
  // Only a build without compiled-in default tables must fail the table-free creation call.
  if (fd_default_model_tables() == nullptr) {
    EXPECT_EQ(ZFD_InitialFaceEngine(nullptr, &e, 8, 12, 8), MERR_NOT_FOUND);
  }

  // Orientation modes outside 2..9 search like mode 2; priorities above 2 (unsigned) become 0.
  for (MLong mode : {1, 10, -3}) {
    // Each of 1, 10 and -3 must be stored as orientMode 2.
    ASSERT_EQ(ZFD_InitialFaceEngineWithTables(nullptr, &e, mode, 12, 8, &t.set), MOK);
    EXPECT_EQ(e->ctx->orientMode, 2);
    ZFD_UninitialFaceEngine(nullptr, e);
  }
  // Mode 5 stores search rotation 3, and a fresh engine starts at priority 0 before any
  // SetFaceOutPriority call.
  ASSERT_EQ(ZFD_InitialFaceEngineWithTables(nullptr, &e, 5, 12, 8, &t.set), MOK);
  EXPECT_EQ(e->ctx->rotation, 3);
  EXPECT_EQ(e->ctx->priority, 0);
  // Pairs of requested and stored priority: 1 and 2 are kept, and 3 and -1 both become 0, since -1
  // read as unsigned is above 2.
  for (auto [in, stored] : std::vector<std::pair<MLong, MLong>>{{1, 1}, {2, 2}, {3, 0}, {-1, 0}}) {
    EXPECT_EQ(ZFD_SetFaceOutPriority(e, in), MOK);
    EXPECT_EQ(e->ctx->priority, stored) << in;
  }
  EXPECT_EQ(ZFD_SetFaceOutPriority(nullptr, 1), MERR_INVALID_PARAM);
  ZFD_UninitialFaceEngine(nullptr, e);
  // Uninitialising a null handle is accepted.
  EXPECT_EQ(ZFD_UninitialFaceEngine(nullptr, nullptr), MOK);

  const LibraryVersion *v = Zarvent_Face_Detection_GetVersion();
  ASSERT_NE(v, nullptr);
  // The version record is pinned, so a change to the library's version numbers must be made here
  // too.
  EXPECT_EQ(v->lCodebase, 3);
  EXPECT_EQ(v->lMinor, 12021);
  EXPECT_EQ(v->lBuild, 50);
}

TEST(FdEngine, ScaleIsClampedToTheBufferSizes) {
  synth::Tables t;
  // Each scale unit gives 20 pixels of side (12 gives 240, 24 gives 480). The side is clamped to
  // 40 for scale 2 and below, negative included, and to 960 for 48 and above.
  for (auto [scale, side] : std::vector<std::pair<MLong, MLong>>{{1, 40}, {-5, 40}, {2, 40}, {12, 240}, {24, 480}, {48, 960}, {99, 960}}) {
    FaceEngineHandle e = nullptr;
    ASSERT_EQ(ZFD_InitialFaceEngineWithTables(nullptr, &e, 8, scale, 8, &t.set), MOK);
    EXPECT_EQ(e->ctx->side, side) << scale;
    ZFD_UninitialFaceEngine(nullptr, e);
  }
  // Created with scale 1, the engine works at 40 pixels inside buffers made for 40 (the
  // sanitizer build checks every access).
  synth::Image im(120, 100);
  im.Face(20, 10, 80);
  Detection d = Detect(t, im, 8, 2, 1);
  EXPECT_EQ(d.code, MOK);
  ASSERT_EQ(d.count, 1);
  // The spot is half the face's width across and a fifth of it down: (60, 26) for this 80-pixel
  // face at (20, 10).
  EXPECT_TRUE(Contains(d.rects[0], 20 + 80 * 10 / 20, 10 + 80 * 4 / 20));
}

// A face at each image-plane rotation is found with the rotation's orientation code; its
// rectangle holds the face's spot.
TEST(FdEngine, FindsTheFaceAtEveryRotation) {
  synth::Tables t;
  synth::Image up(160, 120);
  up.Face(50, 30, 60);
  // For the 60-pixel face at (50, 30), the spot is (80, 42).
  const int spotX = 50 + 60 * 10 / 20, spotY = 30 + 60 * 4 / 20;
  struct Case {
    int degrees;
    MLong code;
  };
  // Clockwise 90: the face's top points right (search rotation 3); 270: left (rotation 2).
  for (const Case c : {Case{0, 1}, Case{90, 3}, Case{180, 4}, Case{270, 2}}) {
    synth::Image im = up.Rotated(c.degrees);
    int sx = spotX, sy = spotY;
    // The unrotated spot is mapped into the turned image. Clockwise 90 sends (x, y) to (h-1-y, x),
    // so (80, 42) becomes (77, 80). A turn of 180 gives (79, 77), and 270 gives (42, 79).
    if (c.degrees == 90) sx = up.h - 1 - spotY, sy = spotX;
    if (c.degrees == 180) sx = up.w - 1 - spotX, sy = up.h - 1 - spotY;
    if (c.degrees == 270) sx = spotY, sy = up.w - 1 - spotX;
    Detection d = Detect(t, im);
    EXPECT_EQ(d.code, MOK);
    ASSERT_EQ(d.count, 1) << c.degrees;
    EXPECT_EQ(d.orients[0], c.code) << c.degrees;
    EXPECT_TRUE(Contains(d.rects[0], sx, sy)) << c.degrees;
    // For a 60-pixel face the rectangle's width must fall between 40 and 100.
    const MLong w = d.rects[0].right - d.rects[0].left;
    EXPECT_GE(w, 40) << c.degrees;
    EXPECT_LE(w, 100) << c.degrees;
    EXPECT_EQ(w, d.rects[0].bottom - d.rects[0].top) << "frontal rectangles are square";
  }
  // A single-rotation mode finds only its own rotation.
  EXPECT_EQ(Detect(t, up.Rotated(180), 3).count, 0);
  // The upside-down face is outside mode 3's search but inside mode 6's.
  EXPECT_EQ(Detect(t, up.Rotated(180), 6).count, 1);
  // No face, no result.
  synth::Image blank(160, 120);
  Detection d = Detect(t, blank);
  EXPECT_EQ(d.code, MOK);
  EXPECT_EQ(d.count, 0);
}

TEST(FdEngine, LargeInputIsZoomedAndRectanglesScaledBack) {
  synth::Tables t;
  synth::Image im(480, 360);  // searched at 240 x 180, rectangles multiplied by 2
  im.Face(200, 100, 120);
  Detection d = Detect(t, im);
  ASSERT_EQ(d.count, 1);
  EXPECT_EQ(d.orients[0], 1);
  EXPECT_TRUE(Contains(d.rects[0], 200 + 60, 100 + 24));
  // Even edges are what a search coordinate doubled gives back. An odd edge would mean the
  // rectangle was not scaled from the 240 x 180 search.
  EXPECT_EQ(d.rects[0].left % 2, 0);
  EXPECT_EQ(d.rects[0].right % 2, 0);
}

TEST(FdEngine, AspectRuleAndTheCallersImageRecord) {
  synth::Tables t;
  FaceEngineHandle e = nullptr;
  ASSERT_EQ(ZFD_InitialFaceEngineWithTables(nullptr, &e, 8, 12, 8, &t.set), MOK);
  MRECT rects[8];
  MLong orients[8];
  // Each case is width, height and whether the blank image is searched. At a 7:1 ratio (700 x 100
  // or 100 x 700) the image is searched and reports 0 faces. At 702 x 100 the call returns MOK but
  // leaves lFaceNum at its -7 sentinel.
  for (auto [w, h, searched] : std::vector<std::tuple<int, int, bool>>{{700, 100, true}, {702, 100, false}, {100, 700, true}}) {
    synth::Image im(w, h);
    std::vector<MByte> yuyv = im.Yuyv();
    // The record says 701 x 101, 703 x 101 or 101 x 701. The aspect rule therefore judges the even
    // sizes it rounds them to.
    ASVLOFFSCREEN img = synth::Offscreen(yuyv, w | 1, h | 1);  // odd sizes: rounded down inside
    // The pitch fits the even-width buffer at two bytes per pixel, not the record's
    // one-pixel-wider width.
    img.pi32Pitch[0] = w * 2;
    FaceDetectResult r{rects, -7, orients};
    EXPECT_EQ(ZFD_StillImageFaceDetection(nullptr, e, &img, &r, nullptr, nullptr), MOK);
    EXPECT_EQ(r.lFaceNum, searched ? 0 : -7) << w << "x" << h;
    // Rounded down to even in the caller's record, also when the aspect rule returns early.
    EXPECT_EQ(img.i32Width, w) << w << "x" << h;
    EXPECT_EQ(img.i32Height, h);
  }
  FaceDetectResult r{rects, 0, orients};
  synth::Image im(40, 40);
  std::vector<MByte> yuyv = im.Yuyv();
  ASVLOFFSCREEN img = synth::Offscreen(yuyv, 40, 40);
  // A null engine, image or result record is each refused.
  EXPECT_EQ(ZFD_StillImageFaceDetection(nullptr, nullptr, &img, &r, nullptr, nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(ZFD_StillImageFaceDetection(nullptr, e, nullptr, &r, nullptr, nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(ZFD_StillImageFaceDetection(nullptr, e, &img, nullptr, nullptr, nullptr), MERR_INVALID_PARAM);
  ZFD_UninitialFaceEngine(nullptr, e);
}

TEST(FdEngine, SeveralFacesWidestFirstAndCappedAtMaxFaces) {
  synth::Tables t;
  synth::Image im(240, 200);
  im.Face(10, 10, 40);
  im.Face(120, 20, 80);
  im.Face(40, 120, 60);
  Detection d = Detect(t, im, 3, 2);
  ASSERT_EQ(d.count, 3);
  // Each rectangle is no narrower than the next, so the 80-pixel face comes first, then the 60,
  // then the 40.
  for (MLong i = 1; i < d.count; i++)
    EXPECT_GE(d.rects[i - 1].right - d.rects[i - 1].left, d.rects[i].right - d.rects[i].left);
  // At most max faces come back.
  FaceEngineHandle e = nullptr;
  // Max faces 2 with three faces in the image: the count is capped at 2 even though the arrays
  // hold 3.
  ASSERT_EQ(ZFD_InitialFaceEngineWithTables(nullptr, &e, 3, 12, 2, &t.set), MOK);
  std::vector<MByte> yuyv = im.Yuyv();
  ASVLOFFSCREEN img = synth::Offscreen(yuyv, im.w, im.h);
  MRECT rects[3] = {};
  MLong orients[3] = {};
  FaceDetectResult r{rects, 0, orients};
  EXPECT_EQ(ZFD_StillImageFaceDetection(nullptr, e, &img, &r, nullptr, nullptr), MOK);
  EXPECT_EQ(r.lFaceNum, 2);
  ZFD_UninitialFaceEngine(nullptr, e);
}

// What the callback saw on its most recent call.
struct Seen {
  int calls = 0;
  MLong faces = 0;
  MRECT first{};
};

// The user pointer is the Seen passed to the detection call. The callback may run more than once,
// and each run overwrites the count and first rectangle.
void OnFaces(FaceDetectResult *r, MPVoid user) {
  auto *s = static_cast<Seen *>(user);
  s->calls++;
  s->faces = r->lFaceNum;
  if (r->lFaceNum > 0) s->first = r->pRects[0];
}

TEST(FdEngine, CallbackSeesFacesInTheCallersCoordinates) {
  synth::Tables t;
  synth::Image im(480, 360);  // zoom factor 2
  im.Face(200, 100, 120);
  FaceEngineHandle e = nullptr;
  ASSERT_EQ(ZFD_InitialFaceEngineWithTables(nullptr, &e, 8, 12, 8, &t.set), MOK);
  std::vector<MByte> yuyv = im.Yuyv();
  ASVLOFFSCREEN img = synth::Offscreen(yuyv, im.w, im.h);
  MRECT rects[8];
  MLong orients[8];
  FaceDetectResult r{rects, 0, orients};
  Seen seen;
  EXPECT_EQ(ZFD_StillImageFaceDetection(nullptr, e, &img, &r, OnFaces, &seen), MOK);
  EXPECT_GE(seen.calls, 1);
  ASSERT_EQ(r.lFaceNum, 1);
  EXPECT_GE(seen.faces, 1);
  EXPECT_TRUE(Contains(seen.first, 200 + 60, 100 + 24)) << "scaled to the input image";
  ZFD_UninitialFaceEngine(nullptr, e);
}

TEST(FdEngine, MemoryExhaustionIsReported) {
  synth::Tables t;
  {
    // 4096 bytes cannot hold an engine, so creation fails with MERR_NO_MEMORY and leaves the
    // handle null. The inner scope destroys this pool before the next one is made.
    Pool tiny(4096);
    FaceEngineHandle e = nullptr;
    EXPECT_EQ(ZFD_InitialFaceEngineWithTables(tiny.handle, &e, 8, 12, 8, &t.set), MERR_NO_MEMORY);
    EXPECT_EQ(e, nullptr);
  }
  // An engine that fits, then a pool with nothing left for the call's storage.
  Pool pool(1 << 21);
  FaceEngineHandle e = nullptr;
  ASSERT_EQ(ZFD_InitialFaceEngineWithTables(pool.handle, &e, 8, 12, 8, &t.set), MOK);
  std::vector<void *> hogs;
  while (void *p = MMemAlloc(pool.handle, 1024)) hogs.push_back(p);
  synth::Image im(160, 120);
  im.Face(50, 30, 60);
  std::vector<MByte> yuyv = im.Yuyv();
  ASVLOFFSCREEN img = synth::Offscreen(yuyv, im.w, im.h);
  MRECT rects[8];
  MLong orients[8];
  FaceDetectResult r{rects, -1, orients};
  // The failed call must leave the engine usable. The retry below checks this once the blocks are
  // returned.
  EXPECT_EQ(ZFD_StillImageFaceDetection(pool.handle, e, &img, &r, nullptr, nullptr), MERR_NO_MEMORY);
  for (void *p : hogs) MMemFree(pool.handle, p);
  // With the room back the same engine finds the face.
  EXPECT_EQ(ZFD_StillImageFaceDetection(pool.handle, e, &img, &r, nullptr, nullptr), MOK);
  EXPECT_EQ(r.lFaceNum, 1);
  // The engine is freed through the same pool before the Pool destructor destroys the manager.
  EXPECT_EQ(ZFD_UninitialFaceEngine(pool.handle, e), MOK);
}

}  // namespace
