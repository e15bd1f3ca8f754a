// The compiled-in tables on a sample photo (decoded by the library's own decoder), turned in the
// image plane: every orientation code whose view the tables hold is produced by a turned copy.
// Views without a table are skipped, and the whole suite when no tables are compiled in.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

#include "aff_context.h"
#include "fd_engine.h"
#include "mpbase.h"
#include "photo_decode.h"
#include "photo_faces.h"
#include "sp_mean_shape.h"
#include "sp_models.h"
#include "sp_pixconv.h"

namespace {

// Turned clockwise on screen by `degrees` about the centre, same canvas, bilinear, grey outside.
photo::Rgba Turned(const photo::Rgba &in, double degrees) {
  photo::Rgba o = in;
  const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  const double cx = (in.width - 1) / 2.0, cy = (in.height - 1) / 2.0;
  for (int y = 0; y < in.height; y++)
    for (int x = 0; x < in.width; x++) {
      // Source of the destination pixel: the inverse turn.
      const double sx = cx + (x - cx) * c + (y - cy) * s, sy = cy - (x - cx) * s + (y - cy) * c;
      uint8_t *d = &o.px[(size_t(y) * size_t(in.width) + size_t(x)) * 4];
      const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
      if (x0 < 0 || y0 < 0 || x0 + 1 >= in.width || y0 + 1 >= in.height) {
        d[0] = d[1] = d[2] = 128;
        d[3] = 255;
        continue;
      }
      const double fx = sx - x0, fy = sy - y0;
      for (int k = 0; k < 4; k++) {
        auto at = [&](int xx, int yy) { return double(in.px[(size_t(yy) * size_t(in.width) + size_t(xx)) * 4 + size_t(k)]); };
        const double v = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                         (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
        d[k] = uint8_t(v + 0.5);
      }
    }
  return o;
}

struct Case {
  double degrees;  // clockwise on screen
  MLong code;
  int view;        // the table view that must be compiled in
};

class DetectSamples : public ::testing::TestWithParam<Case> {};

// Turned by 0, 90, 180 and 270 degrees (codes 1, 3, 4, 2), and rolled by 30 degrees either way
// on top of each turn (the rolled view and its mirror: codes 5 and 12, 11 and 10, 9 and 8, 7
// and 6).
INSTANTIATE_TEST_SUITE_P(
    Turns, DetectSamples,
    ::testing::Values(Case{0, 1, FD_VIEW_FRONTAL}, Case{90, 3, FD_VIEW_FRONTAL}, Case{180, 4, FD_VIEW_FRONTAL},
                      Case{270, 2, FD_VIEW_FRONTAL}, Case{30, 5, FD_VIEW_ROLL30}, Case{-30, 12, FD_VIEW_ROLLN30},
                      Case{120, 11, FD_VIEW_ROLL30}, Case{60, 10, FD_VIEW_ROLLN30}, Case{210, 9, FD_VIEW_ROLL30},
                      Case{150, 8, FD_VIEW_ROLLN30}, Case{300, 7, FD_VIEW_ROLL30}, Case{240, 6, FD_VIEW_ROLLN30}),
    [](const ::testing::TestParamInfo<Case> &i) { return "Code" + std::to_string(i.param.code); });

TEST_P(DetectSamples, TurnedSampleGivesItsCode) {
  const Case c = GetParam();
  const FdModelTables *t = fd_default_model_tables();
  if (t == nullptr || t->lut[c.view] == nullptr || t->sparse[c.view] == nullptr)
    GTEST_SKIP() << "the tables of this view are not compiled in";
  photo::Rgba src;
  std::string err;
  ASSERT_TRUE(photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/grace_hopper.jpg", &src, &err)) << err;
  const photo::Rgba im = Turned(src, c.degrees);
  // The label box's centre (262, 212), turned with the photo.
  const double a = c.degrees * M_PI / 180.0, cx = (src.width - 1) / 2.0, cy = (src.height - 1) / 2.0;
  const double fx = cx + (262 - cx) * std::cos(a) - (212 - cy) * std::sin(a);
  const double fy = cy + (262 - cx) * std::sin(a) + (212 - cy) * std::cos(a);

  std::vector<MByte> buf(AFF_POOL_SIZE);
  MHandle pool = MMemMgrCreate(buf.data(), AFF_POOL_SIZE);
  FaceContext *ctx = nullptr;
  ASSERT_EQ(aff_init(pool, &ctx), 0);
  ASVLOFFSCREEN img{};
  img.u32PixelArrayFormat = ASVL_PAF_RGBA8888;
  img.i32Width = im.width;
  img.i32Height = im.height;
  img.ppu8Plane[0] = const_cast<MByte *>(im.px.data());
  img.pi32Pitch[0] = im.width * 4;
  MLong n = 0, orients[8] = {};
  MRECT rects[8] = {};
  ASSERT_EQ(aff_load_image(ctx, &img), 0);
  ASSERT_EQ(aff_detect_face(ctx, &n, orients, rects, 1), 0);
  MLong code = -1;
  double best = 1e9;
  for (MLong i = 0; i < n; i++) {
    const double dx = (rects[i].left + rects[i].right) / 2.0 - fx, dy = (rects[i].top + rects[i].bottom) / 2.0 - fy;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d < best && d < 80) {
      best = d;
      code = orients[i];
    }
  }
  EXPECT_EQ(code, c.code) << c.degrees << " degrees: " << n << " faces";
  aff_done(&ctx);
  MMemMgrDestroy(pool);
}

// With the rolled view and its mirror in the set (the compiled-in set holds them), the upright
// turns keep their frontal codes: the rolled windows neither take the face nor add one beside it.
TEST(DetectSamplesWithRolledViews, UprightTurnsKeepTheirCodes) {
  const FdModelTables *base = fd_default_model_tables();
  if (base == nullptr) GTEST_SKIP() << "no tables compiled in";
  FdModelTables t = *base;
  ASSERT_EQ(fd_add_rolled_views(&t), 0);
  photo::Rgba src;
  std::string err;
  ASSERT_TRUE(photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/grace_hopper.jpg", &src, &err)) << err;
  const struct {
    double degrees;
    MLong code;
  } cases[] = {{0, 1}, {90, 3}, {180, 4}, {270, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.degrees);
    const photo::Rgba im = Turned(src, c.degrees);
    const MLong w = im.width & ~1, h = im.height;
    std::vector<MByte> yuyv(size_t(w) * size_t(h) * 2);
    RGBA8888_to_YUYV(im.px.data(), yuyv.data(), w, h, im.width * 4);
    std::vector<MByte> buf(AFF_DETECT_POOL_SIZE);
    MHandle pool = MMemMgrCreate(buf.data(), AFF_DETECT_POOL_SIZE);
    FaceEngineHandle engine = nullptr;
    ASSERT_EQ(ZFD_InitialFaceEngineWithTables(pool, &engine, 8, 12, 8, &t), MOK);
    ASSERT_NE(engine->ctx->lut[FD_VIEW_ROLLN30], nullptr) << "the rolled views are searched";
    ZFD_SetFaceOutPriority(engine, 2);
    ASVLOFFSCREEN img{};
    img.u32PixelArrayFormat = ASVL_PAF_YUYV;
    img.i32Width = w;
    img.i32Height = h;
    img.ppu8Plane[0] = yuyv.data();
    img.pi32Pitch[0] = w * 2;
    MLong orients[8] = {};
    MRECT rects[8] = {};
    FaceDetectResult res{};
    res.pOrients = orients;
    res.pRects = rects;
    EXPECT_EQ(ZFD_StillImageFaceDetection(pool, engine, &img, &res, nullptr, nullptr), MOK);
    ASSERT_EQ(res.lFaceNum, 1);
    EXPECT_EQ(orients[0], c.code);
    // The label box's centre (262, 212), turned with the photo.
    const double a = c.degrees * M_PI / 180.0, cx = (src.width - 1) / 2.0, cy = (src.height - 1) / 2.0;
    const double fx = cx + (262 - cx) * std::cos(a) - (212 - cy) * std::sin(a);
    const double fy = cy + (262 - cx) * std::sin(a) + (212 - cy) * std::cos(a);
    EXPECT_NEAR((rects[0].left + rects[0].right) / 2.0, fx, 40);
    EXPECT_NEAR((rects[0].top + rects[0].bottom) / 2.0, fy, 40);
    ZFD_UninitialFaceEngine(pool, engine);
    MMemMgrDestroy(pool);
  }
}

// The library's detection call on a pool that holds the engine but runs out during the search:
// the call fails and hands over no faces, not the ones found before the room ran out.
TEST(DetectSamplesPool, ASearchThatRunsOutOfRoomFailsWithNoFaces) {
  const FdModelTables *tables = fd_default_model_tables();
  if (tables == nullptr) GTEST_SKIP() << "no compiled-in tables";
  photo::Rgba src;
  std::string err;
  ASSERT_TRUE(photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/astronaut.png", &src, &err)) << err;
  std::vector<MByte> buf(AFF_POOL_SIZE);
  MHandle mem = MMemMgrCreate(buf.data(), AFF_POOL_SIZE);
  FaceContext *ctx = nullptr;
  ASSERT_EQ(aff_init(mem, &ctx), 0);
  ASVLOFFSCREEN in{};
  in.u32PixelArrayFormat = ASVL_PAF_RGBA8888;
  in.i32Width = src.width;
  in.i32Height = src.height;
  in.ppu8Plane[0] = src.px.data();
  in.pi32Pitch[0] = src.width * 4;
  ASSERT_EQ(aff_load_image(ctx, &in), 0);

  MLong full = 0, fullOrients[AFF_MAX_FACES] = {};
  MRECT fullRects[AFF_MAX_FACES] = {};
  ASSERT_EQ(aff_detect_face_with(ctx, tables, AFF_DETECT_POOL_SIZE, &full, fullOrients, fullRects), 0);
  ASSERT_EQ(full, 1) << "the sample's face";
  // The engine straight on pools of the same sizes: the smallest pool that holds the engine
  // (bisection), then upwards until the search also fits. The sizes in between make an engine
  // whose search runs out of room.
  std::vector<MByte> own(AFF_DETECT_POOL_SIZE);
  ASVLOFFSCREEN work{};
  work.u32PixelArrayFormat = ASVL_PAF_YUYV;
  work.i32Width = ctx->lEvenWidth;
  work.i32Height = ctx->lHeight;
  work.ppu8Plane[0] = ctx->pWorkImage;
  work.pi32Pitch[0] = ctx->lEvenWidth * 2;
  auto engineRun = [&](MLong bytes, bool *made) {
    MHandle pool = MMemMgrCreate(own.data(), bytes);
    FaceEngineHandle engine = nullptr;
    *made = ZFD_InitialFaceEngineWithTables(pool, &engine, 8, 12, AFF_MAX_FACES, tables) == MOK;
    MRESULT r = MERR_NO_MEMORY;
    if (*made) {
      MLong orients[AFF_MAX_FACES];
      MRECT rects[AFF_MAX_FACES];
      FaceDetectResult res{};
      res.pOrients = orients;
      res.pRects = rects;
      ZFD_SetFaceOutPriority(engine, 2);
      r = ZFD_StillImageFaceDetection(pool, engine, &work, &res, nullptr, nullptr);
      ZFD_UninitialFaceEngine(pool, engine);
    }
    MMemMgrDestroy(pool);
    return r;
  };
  bool made = false;
  MLong lo = 1 << 16, hi = AFF_DETECT_POOL_SIZE;
  while (hi - lo > 1024) {
    const MLong mid = (lo + hi) / 2 & ~MLong(7);
    engineRun(mid, &made);
    (made ? hi : lo) = mid;
  }
  std::vector<MLong> cutShort;
  for (MLong bytes = hi; bytes <= AFF_DETECT_POOL_SIZE; bytes += 1 << 14) {
    if (engineRun(bytes, &made) == MOK) break;
    if (made) cutShort.push_back(bytes);
  }
  ASSERT_FALSE(cutShort.empty()) << "some pool holds the engine but not its search";
  for (const MLong bytes : cutShort) {
    SCOPED_TRACE(bytes);
    MLong n = 99, orients[AFF_MAX_FACES] = {};
    MRECT rects[AFF_MAX_FACES] = {};
    EXPECT_EQ(aff_detect_face_with(ctx, tables, bytes, &n, orients, rects), -1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(ctx->faces.lFaceNum, 0);
  }
  // Too small for the engine: refused the same way; a pool with room gives the full list.
  MLong n = 99;
  EXPECT_EQ(aff_detect_face_with(ctx, tables, lo, &n, nullptr, nullptr), -1);
  EXPECT_EQ(n, 0);
  MLong orients[AFF_MAX_FACES] = {};
  MRECT rects[AFF_MAX_FACES] = {};
  ASSERT_EQ(aff_detect_face_with(ctx, tables, cutShort.back() + (1 << 14), &n, orients, rects), 0);
  ASSERT_EQ(n, full);
  EXPECT_EQ(orients[0], fullOrients[0]);
  EXPECT_EQ(rects[0].left, fullRects[0].left);
  EXPECT_EQ(rects[0].bottom, fullRects[0].bottom);
  // Refused sizes: none, and more than the detection pool.
  EXPECT_EQ(aff_detect_face_with(ctx, tables, 0, &n, nullptr, nullptr), -1);
  EXPECT_EQ(aff_detect_face_with(ctx, tables, AFF_DETECT_POOL_SIZE + 1, &n, nullptr, nullptr), -1);
  aff_done(&ctx);
  MMemMgrDestroy(mem);
}

}  // namespace

namespace {

// The part of a photo from (x0, y0) to its end.
photo::Rgba From(const photo::Rgba &in, int x0, int y0) {
  photo::Rgba o;
  o.width = in.width - x0;
  o.height = in.height - y0;
  o.px.resize(size_t(o.width) * size_t(o.height) * 4);
  for (int y = 0; y < o.height; y++)
    std::memcpy(&o.px[size_t(y) * size_t(o.width) * 4], &in.px[(size_t(y + y0) * size_t(in.width) + size_t(x0)) * 4],
                size_t(o.width) * 4);
  return o;
}

// A detection depends on its own photograph only: whatever an earlier photograph, engine or
// effect left in the work buffer under the detection pool, the faces are the same.
TEST(DetectSamplesAlone, FacesDoNotDependOnWhatThePoolHeldBefore) {
  const FdModelTables *base = fd_default_model_tables();
  if (base == nullptr) GTEST_SKIP() << "no compiled-in tables";
  FdModelTables every = *base;
  fd_add_rolled_views(&every);
  std::vector<MByte> buf(AFF_POOL_SIZE);
  MHandle mem = MMemMgrCreate(buf.data(), AFF_POOL_SIZE);
  FaceContext *ctx = nullptr;
  ASSERT_EQ(aff_init(mem, &ctx), 0);
  // Each sample upright, turned, rolled, with its face a few pixels from the photo's corner, and
  // cut through by the photo's left edge (verification then looks at patches reaching beyond
  // the photo). Label boxes: grace_hopper 157 113 368 311, astronaut 169 72 276 171, mona_lisa
  // 234 190 441 401.
  const struct {
    const char *name;
    int corner[2], cut[2];
  } samples[] = {{"grace_hopper.jpg", {145, 100}, {230, 60}},
                 {"astronaut.png", {160, 62}, {205, 30}},
                 {"mona_lisa.jpg", {222, 178}, {300, 120}}};
  for (const auto &sample : samples)
    for (int variant = 0; variant < 5; variant++) {
      SCOPED_TRACE(std::string(sample.name) + " variant " + std::to_string(variant));
      photo::Rgba src;
      std::string err;
      ASSERT_TRUE(photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/" + sample.name, &src, &err)) << err;
      photo::Rgba im = variant == 0   ? src
                             : variant == 1 ? Turned(src, 90)
                             : variant == 2 ? Turned(src, 30)
                             : variant == 3 ? From(src, sample.corner[0], sample.corner[1])
                                            : From(src, sample.cut[0], sample.cut[1]);
      ASVLOFFSCREEN in{};
      in.u32PixelArrayFormat = ASVL_PAF_RGBA8888;
      in.i32Width = im.width;
      in.i32Height = im.height;
      in.ppu8Plane[0] = im.px.data();
      in.pi32Pitch[0] = im.width * 4;
      ASSERT_EQ(aff_load_image(ctx, &in), 0);
      for (const FdModelTables *t : {base, static_cast<const FdModelTables *>(&every)}) {
        std::vector<std::vector<MLong>> runs;
        // Zeros, then noise: the same outcome (faces, or a search that ran out of room) either way.
        for (int fill : {0x00, -1}) {
          uint32_t seed = 12345;
          for (MLong i = 0; i < AFF_DETECT_POOL_SIZE; i++) {
            seed = seed * 1103515245u + 12345u;
            ctx->pWorkBuf[i] = fill >= 0 ? MByte(fill) : MByte(seed >> 24);
          }
          MLong n = 0, orients[AFF_MAX_FACES] = {};
          MRECT rects[AFF_MAX_FACES] = {};
          const MLong r = aff_detect_face_with(ctx, t, AFF_DETECT_POOL_SIZE, &n, orients, rects);
          if (t == base) {
            EXPECT_EQ(r, 0) << "the default set fits the detection pool";
          }
          std::vector<MLong> run{r, n};
          for (MLong i = 0; i < n; i++) run.insert(run.end(), {orients[i], rects[i].left, rects[i].top, rects[i].right});
          runs.push_back(run);
        }
        for (size_t k = 1; k < runs.size(); k++) EXPECT_EQ(runs[k], runs[0]) << "fill " << k;
      }
    }
  aff_done(&ctx);
  MMemMgrDestroy(mem);
}

}  // namespace

namespace {

// Faces of one table set on an RGBA photo, through the library's detection call.
std::vector<MRECT> FacesWith(const FdModelTables &t, const photo::Rgba &im) {
  const PhotoFaces f = DetectPhoto(t, im);
  return std::vector<MRECT>(f.rects, f.rects + f.n);
}

// The square in which the default outline's mean shape best covers a contour (least squares over
// the 95 points: x = left + side * X, y = top + side * Y); {centre x, centre y, side}.
std::array<double, 3> OutlineSquare(const std::vector<std::array<double, 2>> &pts) {
  // Normal equations of the three unknowns left, top, side.
  double a[3][3] = {}, b[3] = {};
  for (size_t i = 0; i < 95; i++) {
    const double X = kSpMeanShape[i][0], Y = kSpMeanShape[i][1];
    const double rx[3] = {1, 0, X}, ry[3] = {0, 1, Y};
    for (int r = 0; r < 3; r++) {
      for (int c = 0; c < 3; c++) a[r][c] += rx[r] * rx[c] + ry[r] * ry[c];
      b[r] += rx[r] * pts[i][0] + ry[r] * pts[i][1];
    }
  }
  for (int p = 0; p < 3; p++)  // Gauss-Jordan on a 3 x 3 symmetric positive system
    for (int r = 0; r < 3; r++) {
      if (r == p) continue;
      const double f = a[r][p] / a[p][p];
      for (int c = 0; c < 3; c++) a[r][c] -= f * a[p][c];
      b[r] -= f * b[p];
    }
  const double left = b[0] / a[0][0], top = b[1] / a[1][1], side = b[2] / a[2][2];
  return {left + side / 2, top + side / 2, side};
}

std::vector<std::array<double, 2>> SampleContour(const std::string &json) {
  std::ifstream in(json);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::array<double, 2>> pts;
  size_t at = text.find("\"contour95\"");
  for (size_t i = 0; i < 95 && at != std::string::npos; i++) {
    at = text.find('[', at + 1);
    if (i == 0) at = text.find('[', at + 1);
    double x = 0, y = 0;
    if (std::sscanf(text.c_str() + at, "[%lf,%lf]", &x, &y) != 2) break;
    pts.push_back({x, y});
  }
  return pts;
}

// The returned box is square and centred on the face as the default outline expects: on the
// samples, upright and turned, its centre lies within 10 percent of the side of the centre of the
// square in which the mean shape best covers the labelled contour (and on average within 3.5
// percent along the face), and its side within 30 percent of that square's. (The framing is
// chosen on the data kit's people, as their median: single faces scatter around it by up to a
// tenth of the side, the sample's quarter turns by 1 to 10 percent.)
TEST(DetectSamplesBox, SquareAndCentredOnTheDefaultOutline) {
  if (fd_default_model_tables() == nullptr) GTEST_SKIP() << "no tables compiled in";
  std::vector<double> alongChin;
  for (const char *name : {"grace_hopper", "astronaut"}) {
    // Astronaut's face is found upright only (its turned copies lose it to the astronaut suit).
    const int turns = name[0] == 'g' ? 4 : 1;
    const auto pts = SampleContour(std::string(SP_SOURCE_DIR) + "/samples/" + name + ".json");
    ASSERT_EQ(pts.size(), 95u) << name;
    photo::Rgba src;
    std::string err;
    const std::string file = std::string(SP_SOURCE_DIR) + "/samples/" + name + (name[0] == 'g' ? ".jpg" : ".png");
    ASSERT_TRUE(photo::DecodeFile(file, &src, &err)) << err;
    for (int turn = 0; turn < turns; turn++) {
      SCOPED_TRACE(std::string(name) + " turned " + std::to_string(90 * turn));
      // Exact quarter turns clockwise (square samples): pixel (x, y) goes to (n - 1 - y, x).
      photo::Rgba im = src;
      std::vector<std::array<double, 2>> p = pts;
      for (int k = 0; k < turn; k++) {
        photo::Rgba t = im;
        const int n = im.width;
        for (int y = 0; y < n; y++)
          for (int x = 0; x < n; x++)
            std::memcpy(&t.px[(size_t(x) * n + size_t(n - 1 - y)) * 4], &im.px[(size_t(y) * n + size_t(x)) * 4], 4);
        im = t;
        for (auto &q : p) q = {n - 1 - q[1], q[0]};
      }
      // The square of the face turned upright, turned back with it.
      std::vector<std::array<double, 2>> up = p;
      const int n = im.width;
      for (int k = 0; k < (4 - turn) % 4; k++)
        for (auto &q : up) q = {n - 1 - q[1], q[0]};
      std::array<double, 3> sq = OutlineSquare(up);
      for (int k = 0; k < turn; k++) sq = {n - 1 - sq[1], sq[0], sq[2]};
      const std::vector<MRECT> found = FacesWith(*fd_default_model_tables(), im);
      ASSERT_EQ(found.size(), 1u);
      const MRECT &r = found[0];
      EXPECT_EQ(r.right - r.left, r.bottom - r.top) << "square";
      const double side = r.right - r.left + 1;
      const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
      // Towards the chin: down, then left, up and right as the photo turns clockwise.
      const double chin[4][2] = {{0, 1}, {-1, 0}, {0, -1}, {1, 0}};
      alongChin.push_back(((cx - sq[0]) * chin[turn][0] + (cy - sq[1]) * chin[turn][1]) / sq[2]);
      EXPECT_LE(std::hypot(cx - sq[0], cy - sq[1]), 0.1 * sq[2]);
      EXPECT_NEAR(side / sq[2], 1.0, 0.3);
    }
  }
  // No lean towards the chin (it was 4 to 6 percent of the side on these faces).
  double mean = 0;
  for (double v : alongChin) mean += v / double(alongChin.size());
  EXPECT_LE(std::fabs(mean), 0.035);
}

}  // namespace

namespace {

// Framed levels: a face that the photo's edge cuts through (a quarter of it outside) is found, with
// its box on the part inside the photo; without the frame it is not.
TEST(DetectSamplesEdge, FacesCutByTheEdgeAreFoundOnFramedLevels) {
  const FdModelTables *base = fd_default_model_tables();
  if (base == nullptr) GTEST_SKIP() << "no tables compiled in";
  photo::Rgba src;
  std::string err;
  ASSERT_TRUE(photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/grace_hopper.jpg", &src, &err)) << err;
  // The label box 157 113 368 311: cut at x 210 and 215 (a quarter of it outside). (A fifth outside,
  // at x 200, is now found on unframed levels too.)
  for (const auto &cut : {std::pair{210, 0}, std::pair{215, 0}}) {
    SCOPED_TRACE(std::to_string(cut.first) + "," + std::to_string(cut.second));
    const photo::Rgba im = From(src, cut.first, cut.second);
    FdModelTables t = *base;
    ASSERT_EQ(t.frameEveryLevel, 1);
    const std::vector<MRECT> found = FacesWith(t, im);
    ASSERT_EQ(found.size(), 1u);
    // The visible part of the label box.
    const MRECT vis = {157 - cut.first > 0 ? 157 - cut.first : 0, 113 - cut.second > 0 ? 113 - cut.second : 0,
                       368 - cut.first, 311 - cut.second};
    const double ix = std::min(vis.right, found[0].right) - std::max(vis.left, found[0].left) + 1;
    const double iy = std::min(vis.bottom, found[0].bottom) - std::max(vis.top, found[0].top) + 1;
    const double inter = ix > 0 && iy > 0 ? ix * iy : 0;
    const double a = double(vis.right - vis.left + 1) * (vis.bottom - vis.top + 1);
    const double b = double(found[0].right - found[0].left + 1) * (found[0].bottom - found[0].top + 1);
    EXPECT_GE(inter / (a + b - inter), 0.4);
    EXPECT_GE(found[0].left, 0);
    EXPECT_GE(found[0].top, 0);
    t.frameEveryLevel = 0;
    EXPECT_TRUE(FacesWith(t, im).empty());
  }
}

// The part of a photo from (x0, y0) up to, not including, (x1, y1).
photo::Rgba Part(const photo::Rgba &in, int x0, int y0, int x1, int y1) {
  photo::Rgba o;
  o.width = x1 - x0;
  o.height = y1 - y0;
  o.px.resize(size_t(o.width) * size_t(o.height) * 4);
  for (int y = 0; y < o.height; y++)
    std::memcpy(&o.px[size_t(y) * size_t(o.width) * 4], &in.px[(size_t(y + y0) * size_t(in.width) + size_t(x0)) * 4],
                size_t(o.width) * 4);
  return o;
}

// A face that the photo's edge cuts through an eye (37 to 39 percent of it outside, on the left or
// the right, the photo upright and turned by quarters) is found when verification completes its
// patch from the face's other half, and not from the photo's border alone.
TEST(DetectSamplesEdge, FacesCutThroughAnEyeAreVerifiedOnTheFaceCompleted) {
  const FdModelTables *base = fd_default_model_tables();
  if (base == nullptr) GTEST_SKIP() << "no tables compiled in";
  photo::Rgba src;
  std::string err;
  ASSERT_TRUE(photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/grace_hopper.jpg", &src, &err)) << err;
  // The label box 157 113 368 311 (212 wide): 83 pixels of it cut off on the left, 78 on the right;
  // turned by a quarter, the patch is completed across its rows.
  const photo::Rgba left = Part(src, 240, 0, src.width, src.height), right = Part(src, 0, 0, 290, src.height);
  const struct {
    const char *name;
    photo::Rgba im;
  } cases[] = {{"left cut", left}, {"left cut turned 90", QuarterTurn(left)}, {"right cut", right},
               {"right cut turned 270", QuarterTurn(QuarterTurn(QuarterTurn(right)))}};
  FdModelTables t = *base;
  ASSERT_EQ(t.edgeSymmetricFill, 1);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    t.edgeSymmetricFill = 1;
    EXPECT_EQ(FacesWith(t, c.im).size(), 1u);
    t.edgeSymmetricFill = 0;
    EXPECT_TRUE(FacesWith(t, c.im).empty());
  }
}

// The sample portrait cut by the bottom edge between the nose and the chin, upright and turned by
// quarters. Completed from its other half as a face a quarter turn away would be, the cut face
// passed that view (the hat mirrored beyond the cut) and was found at the wrong turn; the frontal
// cascade at the turn a quarter away from that one passes windows on the same patch, so that face
// is dropped: the face is found at its own turn, or not at all where nothing else holds it. A face
// that does lie on its side and is cut at a cheek keeps its code.
TEST(DetectSamplesEdge, FacesCutAcrossTheirMiddleKeepTheirTurn) {
  const FdModelTables *base = fd_default_model_tables();
  if (base == nullptr) GTEST_SKIP() << "no tables compiled in";
  photo::Rgba src;
  std::string err;
  ASSERT_TRUE(photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/grace_hopper.jpg", &src, &err)) << err;
  auto turned = [](photo::Rgba im, int quarters) {
    for (int q = 0; q < quarters; q++) im = QuarterTurn(im);
    return im;
  };
  auto rows = [&](int n) { return Part(src, 0, 0, src.width, n); };
  // Codes of the turns by 0, 1, 2 and 3 quarters clockwise, and of the turns a quarter away.
  const MLong own[4] = {1, 3, 4, 2};
  const MLong across[4][2] = {{2, 3}, {1, 4}, {2, 3}, {1, 4}};
  const photo::Rgba sideways = turned(src, 1);
  const struct {
    int rows;  // kept from the top of the upright portrait
    int quarters;
    bool found;  // found at its own turn; otherwise not found at all
  } cases[] = {{254, 0, false}, {252, 1, false}, {258, 2, true}, {264, 2, true}, {256, 3, true}, {284, 3, true}};
  FdModelTables t = *base;
  ASSERT_GT(t.fillCrossWindows, 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rows << " rows, turned by " << c.quarters << " quarters");
    const photo::Rgba im = turned(rows(c.rows), c.quarters);
    t.fillCrossWindows = base->fillCrossWindows;
    const PhotoFaces f = DetectPhoto(t, im);
    if (c.found) {
      ASSERT_EQ(f.n, 1);
      EXPECT_EQ(f.codes[0], own[c.quarters]);
    } else {
      EXPECT_EQ(f.n, 0);
    }
    // Without the check (and without the turned faces' larger recentred count, which drops some
    // of them as well) these cut faces are found a quarter turn away.
    t.fillCrossWindows = 0;
    t.turnRecentreHold = 0;
    const PhotoFaces g = DetectPhoto(t, im);
    t.turnRecentreHold = base->turnRecentreHold;
    ASSERT_EQ(g.n, 1);
    EXPECT_TRUE(g.codes[0] == across[c.quarters][0] || g.codes[0] == across[c.quarters][1]) << g.codes[0];
  }
  // Lying on its side with the bottom edge through a cheek (190 of the 512 columns cut off).
  t.fillCrossWindows = base->fillCrossWindows;
  const PhotoFaces f = DetectPhoto(t, Part(sideways, 0, 0, sideways.width, 322));
  ASSERT_EQ(f.n, 1);
  EXPECT_EQ(f.codes[0], own[1]);
}

// A photo resized to w x h: each destination pixel the mean of the source pixels it covers (one
// source pixel when enlarging).
photo::Rgba Resized(const photo::Rgba &in, int w, int h) {
  photo::Rgba o;
  o.width = w;
  o.height = h;
  o.px.resize(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const int x0 = x * in.width / w, x1 = std::max(x0 + 1, (x + 1) * in.width / w);
      const int y0 = y * in.height / h, y1 = std::max(y0 + 1, (y + 1) * in.height / h);
      for (int k = 0; k < 4; k++) {
        int sum = 0, n = 0;
        for (int yy = y0; yy < std::min(y1, in.height); yy++)
          for (int xx = x0; xx < std::min(x1, in.width); xx++, n++)
            sum += in.px[(size_t(yy) * size_t(in.width) + size_t(xx)) * 4 + size_t(k)];
        o.px[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(k)] = MByte((sum + n / 2) / n);
      }
    }
  return o;
}

// A small face (a tenth of the photo's long side: 23 pixels in the working image) on a busy photo
// (the astronaut sample, whose own face is found too): at the last pyramid levels its group waits
// behind wider groups elsewhere on the photo that verification rejects, and it is found only when
// every waiting group of a level is verified.
TEST(DetectSamplesSmall, ASmallFaceBehindWiderGroupsIsVerified) {
  const FdModelTables *base = fd_default_model_tables();
  if (base == nullptr) GTEST_SKIP() << "no tables compiled in";
  photo::Rgba face, busy;
  std::string err;
  ASSERT_TRUE(photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/grace_hopper.jpg", &face, &err)) << err;
  ASSERT_TRUE(photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/astronaut.png", &busy, &err)) << err;
  // The astronaut at 640 x 640 (its own label box 169 72 276 171 at 1.25 times), the Grace Hopper
  // sample shrunk so that its label box (157 113 368 311) is 61 pixels wide.
  const int side = 640;
  const double f = side / 10.5 / 212.0;
  const photo::Rgba small = Resized(face, int(face.width * f), int(face.height * f));
  // The small face's centre at (448, 384).
  photo::Rgba im = Resized(busy, side, side);
  const int ox = int(0.7 * side - 262 * f), oy = int(0.6 * side - 212 * f);
  for (int y = 0; y < small.height; y++)
    std::memcpy(&im.px[(size_t(oy + y) * size_t(side) + size_t(ox)) * 4], &small.px[size_t(y) * size_t(small.width) * 4],
                size_t(small.width) * 4);
  // Faces within a third of the small face's width of its centre, and of the astronaut's.
  auto near = [](const std::vector<MRECT> &v, double cx, double cy, double r) {
    return std::count_if(v.begin(), v.end(), [&](const MRECT &q) {
      return std::hypot((q.left + q.right) / 2.0 - cx, (q.top + q.bottom) / 2.0 - cy) < r;
    });
  };
  const double cx = ox + 262 * f, cy = oy + 212 * f;
  FdModelTables t = *base;
  ASSERT_EQ(t.verifyAllGroups, 1);
  const std::vector<MRECT> every = FacesWith(t, im);
  EXPECT_EQ(every.size(), 2u);
  EXPECT_EQ(near(every, cx, cy, 212 * f / 3), 1);
  EXPECT_EQ(near(every, 222 * 1.25, 121 * 1.25, 40), 1);
  t.verifyAllGroups = 0;
  const std::vector<MRECT> first = FacesWith(t, im);
  EXPECT_EQ(near(first, cx, cy, 212 * f / 3), 0);
  EXPECT_EQ(near(first, 222 * 1.25, 121 * 1.25, 40), 1);
}

// A frontal face is accepted only with the table set's number of passing verification windows:
// the sample's face has that many, and no face has a thousand.
TEST(DetectSamplesVerify, FrontalFacesNeedTheirVerificationWindows) {
  const FdModelTables *base = fd_default_model_tables();
  if (base == nullptr) GTEST_SKIP() << "no tables compiled in";
  photo::Rgba src;
  std::string err;
  ASSERT_TRUE(photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/grace_hopper.jpg", &src, &err)) << err;
  FdModelTables t = *base;
  EXPECT_EQ(FacesWith(t, src).size(), 1u);
  t.frontalVerifyWindows = 1000;
  EXPECT_TRUE(FacesWith(t, src).empty());
}

// A faceless crop under the default tables with one setting at each value of `cases`: the code of
// the one face it is taken for, 0 where no face is found at all.
struct SettingCase {
  MLong value;
  MLong code;
};
void ExpectFacelessCropCodes(const char *file, MLong FdModelTables::*setting, std::initializer_list<SettingCase> cases) {
  const FdModelTables *base = fd_default_model_tables();
  ASSERT_NE(base, nullptr);
  photo::Rgba im;
  std::string err;
  ASSERT_TRUE(photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/faceless/" + file, &im, &err)) << err;
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << file << ", setting " << c.value);
    FdModelTables t = *base;
    t.*setting = c.value;
    const PhotoFaces f = DetectPhoto(t, im);
    ASSERT_EQ(f.n, c.code != 0 ? 1 : 0);
    if (c.code != 0) {
      EXPECT_EQ(f.codes[0], c.code);
    }
  }
}

// A frontal face whose vote on the recentred patch holds fewer windows than asked is dropped, even
// though its first vote passed; without recentring there is no such vote and nothing to hold. A
// padded jacket's drawstring upside down (a crop of a faceless training picture turned by a half
// turn) passes the frontal view upright and holds 2 windows on its recentred patch: found as a
// frontal face (code 1) with no hold or a hold of 2, not at all with 3 or the default's.
TEST(DetectSamplesVerify, RecentredVoteMustHoldItsWindows) {
  const FdModelTables *base = fd_default_model_tables();
  if (base == nullptr) GTEST_SKIP() << "no tables compiled in";
  photo::Rgba src;
  std::string err;
  ASSERT_TRUE(photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/grace_hopper.jpg", &src, &err)) << err;
  struct Case {
    MLong recentre, hold;
    size_t faces;
  } cases[] = {{1, 0, 1}, {1, base->frontalVerifyWindows, 1}, {1, 1000, 0}, {0, 1000, 1}};
  for (const Case &c : cases) {
    FdModelTables t = *base;
    t.verifyRecentre = c.recentre;
    t.verifyRecentreHold = c.hold;
    EXPECT_EQ(FacesWith(t, src).size(), c.faces) << "recentre " << c.recentre << ", hold " << c.hold;
  }
  ExpectFacelessCropCodes("jacket_drawstring.png", &FdModelTables::verifyRecentreHold,
                          {{0, 1}, {2, 1}, {3, 0}, {base->verifyRecentreHold, 0}});
}

// The recentred vote of a face found a quarter or half turn round holds the turned count in place
// of the upright one; an upright face keeps the upright count. The sample upright and turned by
// each quarter: its code when found, 0 when dropped.
TEST(DetectSamplesVerify, TurnedFacesHoldTheirOwnRecentredCount) {
  const FdModelTables *base = fd_default_model_tables();
  if (base == nullptr) GTEST_SKIP() << "no tables compiled in";
  photo::Rgba src;
  std::string err;
  ASSERT_TRUE(photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/grace_hopper.jpg", &src, &err)) << err;
  photo::Rgba turns[4] = {src};
  for (int q = 1; q < 4; q++) turns[q] = QuarterTurn(turns[q - 1]);
  const MLong hold = base->verifyRecentreHold;
  const struct {
    MLong hold, turnHold;
    MLong codes[4];  // for 0, 1, 2 and 3 quarters clockwise
  } cases[] = {{hold, 0, {1, 3, 4, 2}},          // no turned count: the upright one everywhere
               {hold, 1000, {1, 0, 0, 0}},       // turned faces dropped, the upright one kept
               {1000, hold, {0, 3, 4, 2}},       // the turned count replaces the upright one
               {1000, 0, {0, 0, 0, 0}},          // the upright count everywhere
               {hold, base->turnRecentreHold, {1, 3, 4, 2}}};  // the default set keeps the sample
  for (const auto &c : cases) {
    FdModelTables t = *base;
    t.verifyRecentreHold = c.hold;
    t.turnRecentreHold = c.turnHold;
    for (int q = 0; q < 4; q++) {
      SCOPED_TRACE(::testing::Message() << "hold " << c.hold << ", turned hold " << c.turnHold << ", " << q
                                        << " quarters");
      const PhotoFaces f = DetectPhoto(t, turns[q]);
      if (c.codes[q] == 0) {
        EXPECT_EQ(f.n, 0);
      } else {
        ASSERT_EQ(f.n, 1);
        EXPECT_EQ(f.codes[0], c.codes[q]);
      }
    }
  }
}

}  // namespace

namespace {

// The code of the face found nearest the sample's label box centre (262, 212) turned with the photo
// by `degrees` (within 80 pixels), 0 when none is found there.
MLong CodeAtTurnedLabel(const FdModelTables &t, const photo::Rgba &src, const photo::Rgba &im, double degrees) {
  const double a = degrees * M_PI / 180.0, cx = (src.width - 1) / 2.0, cy = (src.height - 1) / 2.0;
  const double fx = cx + (262 - cx) * std::cos(a) - (212 - cy) * std::sin(a);
  const double fy = cy + (262 - cx) * std::sin(a) + (212 - cy) * std::cos(a);
  const PhotoFaces f = DetectPhoto(t, im);
  MLong code = 0;
  double best = 80;
  for (MLong i = 0; i < f.n; i++) {
    const double dx = (f.rects[i].left + f.rects[i].right) / 2.0 - fx;
    const double dy = (f.rects[i].top + f.rects[i].bottom) / 2.0 - fy;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d < best) {
      best = d;
      code = f.codes[i];
    }
  }
  return code;
}
}  // namespace

// The frontal check on the patch turned upright of a rolled face found a quarter or half turn
// round asks the turned rolled count in place of the frontal one; a face rolled from upright keeps
// the frontal count. The sample rolled 30 degrees either way from each quarter turn: its code when
// found, 0 when no face is found there.
TEST(DetectSamplesVerify, RolledFacesTurnedRoundPassTheirOwnUprightCount) {
  const FdModelTables *base = fd_default_model_tables();
  if (base == nullptr || base->lut[FD_VIEW_ROLL30] == nullptr || base->lut[FD_VIEW_ROLLN30] == nullptr)
    GTEST_SKIP() << "the rolled tables are not compiled in";
  ASSERT_EQ(base->rolledUprightCheck, 1) << "rolled faces are checked by the frontal cascade";
  photo::Rgba src;
  std::string err;
  ASSERT_TRUE(photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/grace_hopper.jpg", &src, &err)) << err;
  const double degrees[8] = {30, -30, 120, 60, 210, 150, 300, 240};
  const MLong codes[8] = {5, 12, 11, 10, 9, 8, 7, 6};
  photo::Rgba rolled[8];
  for (int i = 0; i < 8; i++) rolled[i] = Turned(src, degrees[i]);
  const MLong need = base->frontalVerifyWindows;
  // A frontal count of 1000 also keeps every frontal face out: what is found there is rolled.
  const struct {
    MLong need, turnNeed;
    bool upright, turned;  // the faces rolled from upright, from a turn, found
  } cases[] = {{need, 0, true, true},                                  // no turned count: the frontal one everywhere
               {need, 1000, true, false},                              // turned rolled faces dropped
               {1000, need, false, true},                              // the turned count replaces the frontal one
               {1000, 0, false, false},                                // the frontal count everywhere
               {need, base->turnRolledUprightWindows, true, true}};    // the default set keeps the sample
  for (const auto &c : cases) {
    FdModelTables t = *base;
    t.frontalVerifyWindows = c.need;
    t.turnRolledUprightWindows = c.turnNeed;
    for (int i = 0; i < 8; i++) {
      SCOPED_TRACE(::testing::Message() << "frontal count " << c.need << ", turned rolled count " << c.turnNeed
                                        << ", " << degrees[i] << " degrees");
      const bool found = i < 2 ? c.upright : c.turned;
      EXPECT_EQ(CodeAtTurnedLabel(t, src, rolled[i], degrees[i]), found ? codes[i] : 0);
    }
  }
}

// A rolled face's frontal vote on a patch turned upright and centred on the frontal windows that
// passed there holds the count asked, at every search rotation: the sample rolled 30 degrees either
// way from each quarter turn holds 15 to 19 windows there. Its code when found, 0 when no face is
// found there (nothing else takes its place).
TEST(DetectSamplesVerify, RolledFacesHoldTheirRecentredUprightWindows) {
  const FdModelTables *base = fd_default_model_tables();
  if (base == nullptr || base->lut[FD_VIEW_ROLL30] == nullptr || base->lut[FD_VIEW_ROLLN30] == nullptr)
    GTEST_SKIP() << "the rolled tables are not compiled in";
  photo::Rgba src;
  std::string err;
  ASSERT_TRUE(photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/grace_hopper.jpg", &src, &err)) << err;
  const double degrees[8] = {30, -30, 120, 60, 210, 150, 300, 240};
  const MLong codes[8] = {5, 12, 11, 10, 9, 8, 7, 6};
  photo::Rgba rolled[8];
  for (int i = 0; i < 8; i++) rolled[i] = Turned(src, degrees[i]);
  ASSERT_GT(base->rolledRecentreHold, 0);
  const struct {
    MLong hold;
    bool found;
  } cases[] = {{0, true}, {base->rolledRecentreHold, true}, {1000, false}};
  for (const auto &c : cases) {
    FdModelTables t = *base;
    t.rolledRecentreHold = c.hold;
    for (int i = 0; i < 8; i++) {
      SCOPED_TRACE(::testing::Message() << "hold " << c.hold << ", " << degrees[i] << " degrees");
      EXPECT_EQ(CodeAtTurnedLabel(t, src, rolled[i], degrees[i]), c.found ? codes[i] : 0);
    }
  }
}

// A rolled face's box sits on the face as the upright face's does: the sample rolled 30 degrees
// either way from each quarter turn, its box against the upright sample's box turned with the
// photo, in the face's own frame (towards the chin, across) over the upright box's side. Framed
// by the rolled table's windows, the box came out 0.83 to 0.87 of the upright side on six of the
// eight turns and up to 0.09 of it towards the crown; framed by the frontal windows on the patch
// turned upright and the set's rolled framing, within 0.06 and 0.95 to 1.09 of the side.
TEST(DetectSamplesVerify, RolledFacesAreFramedAsTheUprightFace) {
  const FdModelTables *base = fd_default_model_tables();
  if (base == nullptr || base->lut[FD_VIEW_ROLL30] == nullptr || base->lut[FD_VIEW_ROLLN30] == nullptr)
    GTEST_SKIP() << "the rolled tables are not compiled in";
  ASSERT_EQ(base->rolledFrameUpright, 1);
  ASSERT_GT(base->rolledOutputScale, 0);
  photo::Rgba src;
  std::string err;
  ASSERT_TRUE(photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/grace_hopper.jpg", &src, &err)) << err;
  const PhotoFaces up = DetectPhoto(*base, src);
  ASSERT_EQ(up.n, 1);
  ASSERT_EQ(up.codes[0], 1);
  const MRECT &u = up.rects[0];
  const double side = u.right - u.left, ux = (u.left + u.right) / 2.0, uy = (u.top + u.bottom) / 2.0;
  const double cx = (src.width - 1) / 2.0, cy = (src.height - 1) / 2.0;
  const double degrees[8] = {30, -30, 120, 60, 210, 150, 300, 240};
  const MLong codes[8] = {5, 12, 11, 10, 9, 8, 7, 6};
  for (int i = 0; i < 8; i++) {
    SCOPED_TRACE(::testing::Message() << degrees[i] << " degrees");
    const double a = degrees[i] * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    // The upright box's centre turned with the photo, and the face's own way down and right.
    const double fx = cx + (ux - cx) * c - (uy - cy) * s, fy = cy + (ux - cx) * s + (uy - cy) * c;
    const PhotoFaces f = DetectPhoto(*base, Turned(src, degrees[i]));
    MLong k = -1;
    double best = side / 2;
    for (MLong j = 0; j < f.n; j++) {
      const double d = std::hypot((f.rects[j].left + f.rects[j].right) / 2.0 - fx,
                                  (f.rects[j].top + f.rects[j].bottom) / 2.0 - fy);
      if (d < best) {
        best = d;
        k = j;
      }
    }
    ASSERT_GE(k, 0) << "no face within half the upright side of where the face went";
    EXPECT_EQ(f.codes[k], codes[i]);
    const MRECT &r = f.rects[k];
    const double dx = (r.left + r.right) / 2.0 - fx, dy = (r.top + r.bottom) / 2.0 - fy;
    EXPECT_LE(std::fabs((-dx * s + dy * c) / side), 0.08) << "towards the chin";
    EXPECT_LE(std::fabs((dx * c + dy * s) / side), 0.08) << "across the face";
    EXPECT_GE((r.right - r.left) / side, 0.93);
    EXPECT_LE((r.right - r.left) / side, 1.12);
  }
}

// A shirt's collar (a crop of a faceless training picture) passes the rolled view upside down and
// the frontal check on its patch turned upright with a few windows around where the search grouped,
// and loses them on the patch centred on those windows: found as a rolled face (code 9) without the
// hold, not at all with the default's.
TEST(DetectSamplesVerify, FalseRolledFaceLosesItsRecentredUprightWindows) {
  const FdModelTables *base = fd_default_model_tables();
  if (base == nullptr || base->lut[FD_VIEW_ROLL30] == nullptr || base->lut[FD_VIEW_ROLLN30] == nullptr)
    GTEST_SKIP() << "the rolled tables are not compiled in";
  ExpectFacelessCropCodes("shirt_collar.png", &FdModelTables::rolledRecentreHold,
                          {{0, 9}, {base->rolledRecentreHold, 0}});
}

// A face must pass some verification window by the margin asked: a frontal face over its first and
// recentred votes, a rolled face in the frontal check on its patch turned upright. The sample at
// each quarter turn (frontal) and rolled 30 degrees either way from upright and from a half turn
// (rolled): its code when found near its label, 0 when dropped. Each margin touches its own kind
// of face only, at every rotation. Two crops of faceless training pictures pass only by a margin
// below the default's: swimming shorts upside down, found frontal lying on their side (code 2)
// with a clearest window at 8; a crate of satsumas turned a quarter round, whose corner passes the
// rolled view (code 5) and its frontal check upright with a clearest window at 9.
TEST(DetectSamplesVerify, FacesPassSomeWindowByTheMarginAsked) {
  const FdModelTables *base = fd_default_model_tables();
  if (base == nullptr || base->lut[FD_VIEW_ROLL30] == nullptr || base->lut[FD_VIEW_ROLLN30] == nullptr)
    GTEST_SKIP() << "the rolled tables are not compiled in";
  photo::Rgba src;
  std::string err;
  ASSERT_TRUE(photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/grace_hopper.jpg", &src, &err)) << err;
  const double degrees[8] = {0, 90, 180, 270, 30, -30, 210, 150};
  const MLong codes[8] = {1, 3, 4, 2, 5, 12, 9, 8};
  photo::Rgba im[8];
  for (int i = 0; i < 8; i++) im[i] = Turned(src, degrees[i]);
  const struct {
    MLong frontal, rolled;
    bool frontalFound, rolledFound;
  } cases[] = {{0, 0, true, true},                                                  // no margin asked
               {1000, 0, false, true},                                              // frontal faces dropped
               {0, 1000, true, false},                                              // rolled faces dropped
               {base->frontalVerifyMargin, base->rolledUprightMargin, true, true}};  // the default set keeps them
  for (const auto &c : cases) {
    FdModelTables t = *base;
    t.frontalVerifyMargin = c.frontal;
    t.rolledUprightMargin = c.rolled;
    for (int i = 0; i < 8; i++) {
      SCOPED_TRACE(::testing::Message() << "frontal margin " << c.frontal << ", rolled margin " << c.rolled << ", "
                                        << degrees[i] << " degrees");
      const bool found = i < 4 ? c.frontalFound : c.rolledFound;
      EXPECT_EQ(CodeAtTurnedLabel(t, src, im[i], degrees[i]), found ? codes[i] : 0);
    }
  }
  ExpectFacelessCropCodes("swim_shorts.png", &FdModelTables::frontalVerifyMargin,
                          {{0, 2}, {8, 2}, {9, 0}, {base->frontalVerifyMargin, 0}});
  ExpectFacelessCropCodes("satsumas_crate.jpg", &FdModelTables::rolledUprightMargin,
                          {{0, 5}, {9, 5}, {10, 0}, {base->rolledUprightMargin, 0}});
}

// A frontal face's last patch mirrored across the face's middle must still pass the windows asked
// (of faces whose clearest window stays below the margin given, or of every face without one). The
// sample at each quarter turn: mirrored across its columns upright and upside down, across its rows
// lying on its side, it passes as many windows as before and is kept; a count no face holds drops
// it at every turn, unless the margin below which the vote is asked is one no kept face stays under.
TEST(DetectSamplesVerify, FrontalFacesPassTheirMirroredPatch) {
  const FdModelTables *base = fd_default_model_tables();
  if (base == nullptr) GTEST_SKIP() << "no tables compiled in";
  ASSERT_GT(base->frontalMirrorHold, 0);
  ASSERT_GT(base->frontalVerifyMargin, 0);
  photo::Rgba src;
  std::string err;
  ASSERT_TRUE(photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/grace_hopper.jpg", &src, &err)) << err;
  const double degrees[4] = {0, 90, 180, 270};
  const MLong codes[4] = {1, 3, 4, 2};
  photo::Rgba im[4];
  for (int i = 0; i < 4; i++) im[i] = Turned(src, degrees[i]);
  const struct {
    MLong hold, below;
    bool found;
  } cases[] = {{0, 0, true},                                                  // no mirrored vote
               {base->frontalMirrorHold, 0, true},                            // asked of every face
               {base->frontalMirrorHold, base->frontalMirrorBelow, true},     // the default set
               {1000, 0, false},                                              // a count no face holds
               {1000, base->frontalVerifyMargin, true}};                      // no kept face stays below it
  for (const auto &c : cases) {
    FdModelTables t = *base;
    t.frontalMirrorHold = c.hold;
    t.frontalMirrorBelow = c.below;
    for (int i = 0; i < 4; i++) {
      SCOPED_TRACE(::testing::Message() << "hold " << c.hold << ", below " << c.below << ", " << degrees[i]
                                        << " degrees");
      EXPECT_EQ(CodeAtTurnedLabel(t, src, im[i], degrees[i]), c.found ? codes[i] : 0);
    }
  }
}

// A worn patch on a pair of light jeans (a crop of a faceless training picture) passes the frontal
// cascade upright with its clearest window at a mean margin of 9, and with one window on its
// recentred patch mirrored: found as a frontal face (code 1) without the mirrored vote, or with one
// window asked of it, not at all with the default's count; found again when the vote is asked only
// below a margin it does not stay under.
TEST(DetectSamplesVerify, FalseFrontalFaceFailsItsMirroredPatch) {
  const FdModelTables *base = fd_default_model_tables();
  if (base == nullptr) GTEST_SKIP() << "no tables compiled in";
  ASSERT_GT(base->frontalMirrorHold, 2);
  ASSERT_EQ(base->frontalMirrorBelow, 10);
  ExpectFacelessCropCodes("jeans_worn_patch.png", &FdModelTables::frontalMirrorHold,
                          {{0, 1}, {1, 1}, {2, 0}, {base->frontalMirrorHold, 0}});
  ExpectFacelessCropCodes("jeans_worn_patch.png", &FdModelTables::frontalMirrorBelow, {{9, 1}, {10, 0}, {0, 0}});
}

// The two false faces the mirrored vote and the skin check used to be shown on (a fold of jeans on
// a red cloth, a child's jeans printed with hearts on a wooden floor): the frontal table's stages
// boosted against the verifier's own windows of false faces drop them before either check, so they
// are not found with that check off either.
TEST(DetectSamplesVerify, FalseFrontalFacesDroppedByTheAddedStages) {
  const FdModelTables *base = fd_default_model_tables();
  if (base == nullptr) GTEST_SKIP() << "no tables compiled in";
  ExpectFacelessCropCodes("jeans_fold.png", &FdModelTables::frontalMirrorHold, {{0, 0}, {base->frontalMirrorHold, 0}});
  ExpectFacelessCropCodes("jeans_on_wood.png", &FdModelTables::frontalSkinShare, {{0, 0}, {base->frontalSkinShare, 0}});
}

namespace {

// The sample's photo with its chroma taken out: every pixel the grey of its luma.
photo::Rgba Greyed(const photo::Rgba &in) {
  photo::Rgba o = in;
  for (size_t i = 0; i + 3 < o.px.size(); i += 4) {
    const uint8_t y = uint8_t((306 * o.px[i] + 601 * o.px[i + 1] + 117 * o.px[i + 2] + 512) >> 10);
    o.px[i] = o.px[i + 1] = o.px[i + 2] = y;
  }
  return o;
}

}  // namespace

// A frontal face must be skin in its middle on a photo whose chroma spreads. The sample at each
// quarter turn is kept with the skin check asked of every face and with the chosen set, dropped at
// every turn by a share no face holds (above 1024 per 1024), kept with that share when the check is
// asked only below a margin no kept face stays under; its grey copy (no chroma spread, every cell
// skin) is dropped by that share asked everywhere and kept wherever any spread is asked.
TEST(DetectSamplesVerify, FrontalFacesAreSkinInTheirMiddle) {
  const FdModelTables *base = fd_default_model_tables();
  if (base == nullptr) GTEST_SKIP() << "no tables compiled in";
  ASSERT_GT(base->frontalVerifyMargin, 0);
  photo::Rgba src;
  std::string err;
  ASSERT_TRUE(photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/grace_hopper.jpg", &src, &err)) << err;
  const double degrees[4] = {0, 90, 180, 270};
  const MLong codes[4] = {1, 3, 4, 2};
  photo::Rgba im[4], grey[4];
  for (int i = 0; i < 4; i++) {
    im[i] = Turned(src, degrees[i]);
    grey[i] = Greyed(im[i]);
  }
  // greyFound -1: the grey copy is not searched (it holds share 1024 and is kept by every case
  // that keeps the colour sample).
  const struct {
    MLong share, below, spread;
    bool colourFound;
    int greyFound;
  } cases[] = {{0, 0, 0, true, -1},                                // no skin check
               {410, 0, 0, true, -1},                              // asked of every face
               {410, 13, 10, true, -1},                            // the set chosen on the training split
               {1025, 0, 0, false, 0},                             // a share no face holds, grey or not
               {1025, 0, 1, false, 1},                             // asked only where the chroma spreads
               {1025, base->frontalVerifyMargin, 0, true, -1}};    // no kept face stays below it
  for (const auto &c : cases) {
    FdModelTables t = *base;
    t.frontalSkinShare = c.share;
    t.frontalSkinBelow = c.below;
    t.frontalSkinSpread = c.spread;
    for (int i = 0; i < 4; i++) {
      SCOPED_TRACE(::testing::Message() << "share " << c.share << ", below " << c.below << ", spread " << c.spread
                                        << ", " << degrees[i] << " degrees");
      EXPECT_EQ(CodeAtTurnedLabel(t, src, im[i], degrees[i]), c.colourFound ? codes[i] : 0);
      if (c.greyFound >= 0) {
        EXPECT_EQ(CodeAtTurnedLabel(t, src, grey[i], degrees[i]), c.greyFound ? codes[i] : 0) << "the grey copy";
      }
    }
  }
  // Two faces under a cool cast (crops of the data kit's training copies of two photos given that
  // cast), each with under 300 of 1024 of its middle's cells skin: a smiling face filling a crop
  // whose chroma spreads by 5 levels, its clearest window at 12, kept because the check
  // asks for a spread of more; and a face upside down with its clearest window above 13, on a
  // photo whose chroma spreads by 10 levels, kept because the check asks only faces below 13. Each
  // is found with the default set (its code) and dropped with its limit off (0).
  const struct {
    const char *file;
    MLong below, spread, code;
  } toned[] = {{"cool_smile.png", base->frontalSkinBelow, base->frontalSkinSpread, 1},  // the default set
               {"cool_smile.png", base->frontalSkinBelow, 0, 0},                       // the spread limit off
               {"cool_smile.png", base->frontalSkinBelow, 5, 0},
               {"cool_smile.png", base->frontalSkinBelow, 6, 1},
               {"cool_curls_upside_down.jpg", base->frontalSkinBelow, base->frontalSkinSpread, 4},  // the default set
               {"cool_curls_upside_down.jpg", 0, base->frontalSkinSpread, 0},  // the margin limit off
               {"cool_curls_upside_down.jpg", 0, 11, 4}};  // more spread than the photo's asked
  for (const auto &c : toned) {
    SCOPED_TRACE(::testing::Message() << c.file << ", below " << c.below << ", spread " << c.spread);
    photo::Rgba im;
    ASSERT_TRUE(photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/cast/" + c.file, &im, &err)) << err;
    FdModelTables t = *base;
    t.frontalSkinBelow = c.below;
    t.frontalSkinSpread = c.spread;
    const PhotoFaces f = DetectPhoto(t, im);
    ASSERT_EQ(f.n, c.code != 0 ? 1 : 0);
    if (c.code != 0) {
      EXPECT_EQ(f.codes[0], c.code);
    }
  }
}

// A grey garment printed with blue flowers on a beige cloth (a crop of a faceless training picture)
// passes the frontal cascade and its mirrored vote upright, narrowly (a mean margin of 10: no window
// at 11); the cloth spreads the photo's chroma by 13 levels and 270 to 279 of 1024 of the middle's
// cells are skin: found without the skin check, not at all with the chosen set, found again when
// the check asks for more spread than 13, a share of 270 or less, or only faces below a margin of
// 10 or less; each of those at one step further is dropped again.
TEST(DetectSamplesVerify, FalseFrontalFaceIsNoSkin) {
  const FdModelTables *base = fd_default_model_tables();
  if (base == nullptr) GTEST_SKIP() << "no tables compiled in";
  photo::Rgba im;
  std::string err;
  ASSERT_TRUE(photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/faceless/flower_print.png", &im, &err)) << err;
  const struct {
    MLong share, below, spread, code;
  } cases[] = {{0, 0, 0, 1},       // no skin check
               {410, 13, 10, 0},   // the chosen set
               {410, 0, 0, 0},     // asked of every face
               {410, 13, 14, 1},   // asked only where the chroma spreads more than here
               {410, 13, 13, 0},
               {270, 13, 10, 1},   // a share this one holds
               {280, 13, 10, 0},
               {410, 10, 10, 1},   // asked only below the margin this one reaches
               {410, 11, 10, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "share " << c.share << ", below " << c.below << ", spread " << c.spread);
    FdModelTables t = *base;
    t.frontalSkinShare = c.share;
    t.frontalSkinBelow = c.below;
    t.frontalSkinSpread = c.spread;
    const PhotoFaces f = DetectPhoto(t, im);
    ASSERT_EQ(f.n, c.code != 0 ? 1 : 0);
    if (c.code != 0) {
      EXPECT_EQ(f.codes[0], c.code);
    }
  }
  // The default set drops it as it is, and finds it with the skin check off.
  ExpectFacelessCropCodes("flower_print.png", &FdModelTables::frontalSkinShare, {{0, 1}, {base->frontalSkinShare, 0}});
}

namespace {

// Two people side by side, faces about 53 pixels wide and 38 to 52 apart (photos made as the data
// kit's groups are, from two training photos; samples/README.md): each face is found in its own
// box. At the coarse levels the two faces, hair above them, read as the eyes of one face wider
// than the photo, whose forehead lay beyond the top edge on the rows the frame repeats there; that
// face passed its verification windows, which lay largely beyond the photo's edges, and took the
// photo (one box of 220 pixels over both faces, and the search then stopped before the levels of
// the real faces). The photo is now searched again without faces wider than it, and the two faces
// that search finds side by side inside the wide face's box are kept.
TEST(DetectSamplesPairs, TwoFacesSideBySideAreTwoFaces) {
  const FdModelTables *base = fd_default_model_tables();
  if (base == nullptr) GTEST_SKIP() << "no tables compiled in";
  const struct {
    const char *file;
    MRECT faces[2];  // the two faces' boxes (the library's boxes on the photos they were cut from)
  } cases[] = {{"scrubs_and_cardigan.jpg", {{50, 56, 103, 109}, {147, 56, 200, 109}}},
               {"scrubs_and_plaid.png", {{51, 56, 106, 110}, {144, 56, 199, 110}}},
               {"sweater_and_scout.png", {{46, 42, 99, 95}, {151, 42, 204, 95}}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    photo::Rgba im;
    std::string err;
    ASSERT_TRUE(photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/pairs/" + c.file, &im, &err)) << err;
    const PhotoFaces f = DetectPhoto(*base, im);
    auto holds = [](const MRECT &r, const MRECT &face) {
      const MLong x = (face.left + face.right) / 2, y = (face.top + face.bottom) / 2;
      return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
    };
    // Without the second search the one box over both comes back: the photo shows the fault.
    FdModelTables once = *base;
    once.wideFaceRecheck = 0;
    const PhotoFaces g = DetectPhoto(once, im);
    bool overBoth = false;
    for (MLong i = 0; i < g.n; i++) overBoth = overBoth || (holds(g.rects[i], c.faces[0]) && holds(g.rects[i], c.faces[1]));
    EXPECT_TRUE(overBoth) << "the first search alone no longer takes both faces for one";
    for (MLong i = 0; i < f.n; i++) {
      EXPECT_FALSE(holds(f.rects[i], c.faces[0]) && holds(f.rects[i], c.faces[1]))
          << "a box over both faces: " << f.rects[i].left << " " << f.rects[i].top << " " << f.rects[i].right << " "
          << f.rects[i].bottom;
    }
    for (const MRECT &face : c.faces) {
      double best = 0;
      MLong code = 0;
      for (MLong i = 0; i < f.n; i++) {
        const MRECT &r = f.rects[i];
        const double ix = std::min(r.right, face.right) - std::max(r.left, face.left) + 1;
        const double iy = std::min(r.bottom, face.bottom) - std::max(r.top, face.top) + 1;
        const double inter = ix > 0 && iy > 0 ? ix * iy : 0;
        const double uni = double(r.right - r.left + 1) * (r.bottom - r.top + 1) +
                           double(face.right - face.left + 1) * (face.bottom - face.top + 1) - inter;
        if (inter / uni > best) {
          best = inter / uni;
          code = f.codes[i];
        }
      }
      EXPECT_GE(best, 0.5) << "the face at " << face.left << " " << face.top;
      EXPECT_EQ(code, 1);
    }
  }
}

}  // namespace
