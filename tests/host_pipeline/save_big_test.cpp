// The full-resolution save over the recording stand-in engines: the photograph read from its
// file at full size, the stored preview geometry scaled to it, the marks of the effects inside
// the scaled face only, turns, the library's bitmap records, and every refusal and failure
// leaving the destination as it was.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "aff_pipeline.h"
#include "aff_save.h"
#include "fake_engines.h"
#include "mcodec.h"
#include "pipeline_fixture.h"

namespace fs = std::filesystem;

namespace {

class SaveBig : public PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    fake::Reset();
    mgr = createAMCM();
    ASSERT_NE(mgr, nullptr);
    dir = fs::temp_directory_path() / ("sp_savebig_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    src = (dir / "photo.jpg").string();
    dst = (dir / "saved.jpg").string();
    // The full-size photograph: 2.5 times the preview (160 x 120), smooth, saved as JPEG.
    MBITMAP b{};
    b.dwPixelArrayFormat = MCOLOR_BGR888, b.lWidth = 160, b.lHeight = 120;
    ASSERT_EQ(MdBitmapAlloc(&b), 0);
    for (MLong y = 0; y < 120; ++y)
      for (MLong x = 0; x < 160; ++x) {
        MByte *p = b.pPlane[0] + y * b.lPitch[0] + 3 * x;
        p[0] = MByte(80 + x / 2), p[1] = MByte(90 + y / 2), p[2] = MByte(120 + (x + y) / 8);
      }
    ASSERT_EQ(MdBitmapSave2(mgr, src.c_str(), MD_FILE_JPEG, &b), 0);
    MdBitmapFree(&b);
    for (int i = 0; i < SP_OUTLINE_POINTS; ++i) outline[2 * i] = 12, outline[2 * i + 1] = 12;
    outline[0] = 4, outline[1] = 4, outline[2] = 20, outline[3] = 20;
    look = Look(80);
  }
  void TearDown() override {
    aff_save_big_release();
    destroyAMCM(mgr);
    fs::remove_all(dir);
    PipelineTest::TearDown();
  }
  AffSaveBigRequest Request() {
    AffSaveBigRequest q{};
    q.srcPath = src.c_str(), q.dstPath = dst.c_str();
    q.width = 160, q.height = 120, q.previewWidth = kW, q.previewHeight = kH;
    q.rotatedPreviewWidth = kH, q.rotatedPreviewHeight = kW;
    q.faceIdx = 0, q.faceNum = &faceNum;
    q.rects = reinterpret_cast<const MLong *>(rects), q.rectInts = 8;
    q.orients = orients, q.orientInts = 2;
    q.outline = outline, q.outlineInts = 2 * SP_OUTLINE_POINTS;
    q.paramText = look.c_str(), q.dirConfig = "", q.srcType = 1;
    return q;
  }
  // Luma of a JPEG file, decoded to the working format.
  std::vector<MByte> Luma(const std::string &path, MLong *w, MLong *h) {
    MBITMAP b{};
    b.dwPixelArrayFormat = MCOLOR_YUYV;
    EXPECT_EQ(MdBitmapLoad2(mgr, path.c_str(), 0, &b), 0);
    *w = b.lWidth, *h = b.lHeight;
    std::vector<MByte> y(static_cast<size_t>(b.lWidth * b.lHeight));
    for (MLong r = 0; r < b.lHeight; ++r)
      for (MLong c = 0; c < b.lWidth; ++c) y[r * b.lWidth + c] = b.pPlane[0][r * b.lPitch[0] + 2 * c];
    MdBitmapFree(&b);
    return y;
  }
  // The one call of the stand-in warp.
  const fake::Call &Warp() {
    static const fake::Call none{};
    const fake::Call *found = &none;
    int n = 0;
    for (const fake::Call &c : fake::log)
      if (c.what == "warp") found = &c, ++n;
    EXPECT_EQ(n, 1);
    return *found;
  }
  std::string Contents(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  MHandle mgr = nullptr;
  fs::path dir;
  std::string src, dst, look;
  MLong faceNum = 2, orients[2] = {1, 1}, outline[2 * SP_OUTLINE_POINTS];
};

TEST_F(SaveBig, EffectsLandInsideTheScaledFace) {
  const AffSaveBigRequest q = Request();
  ASSERT_EQ(aff_save_big_file(ctx, mgr, &q), 0);
  const fake::Call &call = Warp();
  EXPECT_EQ(call.width, 160);
  EXPECT_EQ(call.height, 120);
  // {4, 4, 20, 20} times 2.5.
  EXPECT_EQ(call.rect.left, 10);
  EXPECT_EQ(call.rect.top, 10);
  EXPECT_EQ(call.rect.right, 50);
  EXPECT_EQ(call.rect.bottom, 50);
  MLong w, h, w0, h0;
  const std::vector<MByte> after = Luma(dst, &w, &h), before = Luma(src, &w0, &h0);
  ASSERT_EQ(w, 160);
  ASSERT_EQ(h, 120);
  double in = 0, out = 0;
  long nIn = 0, nOut = 0;
  for (MLong y = 0; y < h; ++y)
    for (MLong x = 0; x < w; ++x) {
      const double d = after[y * w + x] - before[y * w + x];
      const bool inside = x >= 12 && x <= 48 && y >= 12 && y <= 48, edge = x >= 6 && x <= 54 && y >= 6 && y <= 54;
      if (inside) in += d, ++nIn;
      else if (!edge) out += std::abs(d), ++nOut;
    }
  EXPECT_NEAR(in / nIn, 8.0, 1.5) << "the stand-in warp adds intensity / 10 to the luma";
  EXPECT_LT(out / nOut, 1.0) << "nothing moves outside the face";
  EXPECT_FALSE(fs::exists(dst + ".part"));
}

TEST_F(SaveBig, QuarterTurnSwapsTheBitmapAndScalesByTheTurnedPreview) {
  AffSaveBigRequest q = Request();
  q.rotate = 1, q.angle = 90;
  ASSERT_EQ(aff_save_big_file(ctx, mgr, &q), 0);
  EXPECT_EQ(Warp().width, 120);
  EXPECT_EQ(Warp().height, 160);
  // Scale 160 / 48 (the turned preview's width) = 3.333...: 4 -> 13, 20 -> 66.
  EXPECT_EQ(Warp().rect.left, 13);
  EXPECT_EQ(Warp().rect.right, 66);
  MLong w, h;
  Luma(dst, &w, &h);
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 160);
  // Without the flag the angle is not used.
  fake::Reset();
  q.rotate = 0;
  ASSERT_EQ(aff_save_big_file(ctx, mgr, &q), 0);
  EXPECT_EQ(Warp().width, 160);
}

// Photographs of odd width, odd height and both, from JPEG and PNG files, unturned and turned
// by each quarter: the saved file has the photograph's own size (swapped by a quarter turn), and
// away from the face it is the photograph turned, pixel for pixel within the JPEG's error. The
// first and last column and row have levels of their own: any resampling or a shift by one
// pixel moves them.
TEST_F(SaveBig, EveryWidthAndHeightIsSavedAtItsOwnSizeUnresampled) {
  const auto lumaOf = [](const MByte *bgr) { return 0.114 * bgr[0] + 0.587 * bgr[1] + 0.299 * bgr[2]; };
  struct Size {
    MLong w, h;
  } const sizes[] = {{160, 120}, {161, 120}, {160, 121}, {161, 121}};
  for (const Size &sz : sizes) {
    const MLong W = sz.w, H = sz.h;
    MBITMAP p{};
    p.dwPixelArrayFormat = MCOLOR_BGR888, p.lWidth = W, p.lHeight = H;
    ASSERT_EQ(MdBitmapAlloc(&p), 0);
    for (MLong y = 0; y < H; ++y)
      for (MLong x = 0; x < W; ++x) {
        MByte *px = p.pPlane[0] + y * p.lPitch[0] + 3 * x;
        px[0] = MByte(80 + x / 2), px[1] = MByte(90 + y / 2), px[2] = MByte(120 + (x + y) / 8);
        if (x == 0) px[0] = px[1] = px[2] = 40;
        if (x == W - 1) px[0] = px[1] = px[2] = 245;
        if (y == 0) px[0] = px[1] = px[2] = 200;
        if (y == H - 1) px[0] = px[1] = px[2] = 12;
      }
    const std::string jpg = (dir / "sized.jpg").string(), ppm = (dir / "sized.ppm").string(),
                      png = (dir / "sized.png").string();
    ASSERT_EQ(MdBitmapSave2(mgr, jpg.c_str(), MD_FILE_JPEG, &p), 0);
    {
      std::ofstream f(ppm, std::ios::binary);
      f << "P6 " << W << " " << H << " 255\n";
      for (MLong y = 0; y < H; ++y)
        for (MLong x = 0; x < W; ++x) {
          const MByte *px = p.pPlane[0] + y * p.lPitch[0] + 3 * x;
          f << px[2] << px[1] << px[0];
        }
    }
    ASSERT_EQ(std::system(("convert " + ppm + " " + png + " 2>/dev/null").c_str()), 0) << "ImageMagick is needed";
    for (const MLong type : {1, 2})
      for (const MLong angle : {0, 90, 180, 270}) {
        const std::string what = std::to_string(W) + " x " + std::to_string(H) + (type == 1 ? " JPEG" : " PNG") +
                                 " turned " + std::to_string(angle);
        fake::Reset();
        AffSaveBigRequest q = Request();
        q.srcPath = type == 1 ? jpg.c_str() : png.c_str(), q.srcType = type;
        q.width = W, q.height = H, q.rotate = angle != 0, q.angle = angle;
        ASSERT_EQ(aff_save_big_file(ctx, mgr, &q), 0) << what;
        const bool swap = angle == 90 || angle == 270;
        const MLong sw = swap ? H : W, sh = swap ? W : H;
        // The engines work on whole pairs: the width handed to them is the even one above.
        EXPECT_EQ(Warp().width, (sw + 1) & ~1) << what;
        EXPECT_EQ(Warp().height, sh) << what;
        MBITMAP out{};
        out.dwPixelArrayFormat = MCOLOR_BGR888;
        ASSERT_EQ(MdBitmapLoad2(mgr, dst.c_str(), MD_FILE_JPEG, &out), 0) << what;
        EXPECT_EQ(out.lWidth, sw) << what;
        EXPECT_EQ(out.lHeight, sh) << what;
        if (out.lWidth != sw || out.lHeight != sh) {
          MdBitmapFree(&out);
          continue;
        }
        // Mean luma error on the first and last column and row of the photograph, and mean colour error inside, away from the face (the saved image's top
        // left) and a margin of two pixels along the edges.
        double edge[4] = {0, 0, 0, 0}, inside = 0;
        long nEdge[4] = {0, 0, 0, 0}, nInside = 0;
        for (MLong y2 = 0; y2 < sh; ++y2)
          for (MLong x2 = 0; x2 < sw; ++x2) {
            if (x2 < 72 && y2 < 72) continue;
            const MLong x = angle == 0 ? x2 : angle == 90 ? y2 : angle == 180 ? W - 1 - x2 : W - 1 - y2;
            const MLong y = angle == 0 ? y2 : angle == 90 ? H - 1 - x2 : angle == 180 ? H - 1 - y2 : x2;
            const MByte *a = out.pPlane[0] + y2 * out.lPitch[0] + 3 * x2, *b = p.pPlane[0] + y * p.lPitch[0] + 3 * x;
            const double d = std::abs(lumaOf(a) - lumaOf(b));
            const int e = y == H - 1 ? 3 : y == 0 ? 2 : x == W - 1 ? 1 : x == 0 ? 0 : -1;
            if (e >= 0) edge[e] += d, ++nEdge[e];
            if (x >= 2 && x < W - 2 && y >= 2 && y < H - 2)
              for (int c = 0; c < 3; ++c) inside += std::abs(a[c] - b[c]), ++nInside;
          }
        const char *names[4] = {"first column", "last column", "first row", "last row"};
        for (int e = 0; e < 4; ++e) {
          ASSERT_GT(nEdge[e], 0) << what << ", " << names[e];
          EXPECT_LT(edge[e] / nEdge[e], 6.0) << what << ", " << names[e];
        }
        // Two JPEG generations and the colour round trip (red and blue come back about 2 levels
        // lower) stay under 3; a one-pixel shift puts the edges 100 levels off.
        EXPECT_LT(inside / nInside, 3.0) << what;
        MdBitmapFree(&out);
      }
    // A preview of the photograph's own size: the geometry is scaled by exactly 1.
    fake::Reset();
    AffSaveBigRequest q = Request();
    q.srcPath = jpg.c_str(), q.width = W, q.height = H, q.previewWidth = W, q.previewHeight = H;
    ASSERT_EQ(aff_save_big_file(ctx, mgr, &q), 0);
    EXPECT_EQ(Warp().rect.left, 4);
    EXPECT_EQ(Warp().rect.right, 20);
    EXPECT_EQ(Warp().rect.bottom, 20);
    MdBitmapFree(&p);
  }
}

// The eye enlargement of an upright face whose box reaches the photo's top edge goes by what the
// second look at its eyes made of its outline: made where the look's pair and the outline's eyes
// agreed, skipped with the reason otherwise; a box inside the photo keeps it whatever the look
// found. The full-size save goes by the preview's look when it is handed the preview's box and
// outline, and treats other points as never looked at.
TEST_F(SaveBig, EyeStepsAtTheTopEdgeGoByTheSecondLookAtTheEyes) {
  const std::string eyes = "[EyeEnlarger]\r\nEnable=1\r\nnIntensity=50\r\n";
  const std::string atEdge = "the face's box reaches the photo's top edge, so its eyes could not be placed";
  const std::string unseen =
      "the face's box reaches the photo's top edge and no eyes were found near it, so the contour's eyes may lie on "
      "the cheeks";
  // The reason the last chain skipped the eye enlargement for, empty when it was made (the warp
  // engine then called in mode 2).
  auto why = [](const char *what) -> std::string {
    const AffStepFailure *list = nullptr;
    const MLong n = aff_step_skips(&list);
    std::string reason;
    for (MLong i = 0; i < n && i < AFF_MAX_STEP_FAILURES; ++i)
      if (list[i].lEffect == AFF_FX_EYE_ENLARGE) reason = list[i].szCall;
    bool warped = false;
    for (const auto &c : fake::log) warped = warped || (c.what == "warp" && c.a == 2);
    EXPECT_EQ(warped, reason.empty()) << what << ": made and skipped at once, or neither";
    return reason;
  };
  const struct {
    MLong top, look;
    const std::string &why;
  } cases[] = {
      {0, AFF_EYES_NOT_LOOKED, atEdge}, {0, AFF_EYES_CONFIRMED, ""},       {0, AFF_EYES_NOT_FOUND, unseen},
      {0, AFF_EYES_ELSEWHERE, atEdge},  {4, AFF_EYES_NOT_FOUND, ""},       {4, AFF_EYES_NOT_LOOKED, ""},
  };
  MBITMAP b{};
  b.dwPixelArrayFormat = MCOLOR_YUYV, b.lWidth = kW, b.lHeight = kH;
  ASSERT_EQ(MBitmapAlloc(&b), 0);
  for (const auto &c : cases) {
    SCOPED_TRACE("box top " + std::to_string(c.top) + ", look " + std::to_string(c.look));
    rects[0].top = c.top;
    Load(photo, 2);
    aff_set_eye_look(ctx, 0, 0, c.look);
    fake::Reset();
    Photo out(photo);
    ASSERT_EQ(aff_process(ctx, 0, eyes.c_str(), &out.img), 0);
    EXPECT_EQ(why("the preview"), c.why);
    // The save handed the preview's face at the preview's size, then the same face with its
    // outline a pixel to the right.
    FaceOutline handed = ctx->outlines[0];
    for (int moved = 0; moved < 2; ++moved) {
      std::memset(b.pPlane[0], 128, static_cast<size_t>(b.lPitch[0] * kH));
      fake::Reset();
      ASSERT_EQ(aff_save_big_image(ctx, 0, 2, ctx->faces.pRects, orients, &handed, eyes.c_str(), "", 1.0f, &b), 0);
      EXPECT_EQ(why(moved ? "the save of other points" : "the save"), moved && c.top <= 0 ? atEdge : c.why);
      for (MPOINT &p : handed.pts) p.x += 1;
    }
  }
  MBitmapFree(&b);
}

// A bitmap of odd width is worked one column wider, its last column repeated into the spare half
// of the last pair (what the engines read across the right edge); a pitch other than that of
// packed whole pairs is refused before anything is touched.
TEST_F(SaveBig, OddWidthBitmapIsPaddedWithItsLastColumn) {
  MBITMAP b{};
  b.dwPixelArrayFormat = MCOLOR_YUYV, b.lWidth = 161, b.lHeight = 121;
  ASSERT_EQ(MBitmapAlloc(&b), 0);
  ASSERT_EQ(b.lPitch[0], 2 * 162);
  for (MLong y = 0; y < 121; ++y)
    for (MLong x = 0; x < 161; ++x) b.pPlane[0][y * b.lPitch[0] + 2 * x] = MByte(7 * x + y);
  MBITMAP narrow = b;
  narrow.lPitch[0] = 2 * 161;
  EXPECT_EQ(aff_save_big_image(ctx, 0, 2, rects, orients, reinterpret_cast<const FaceOutline *>(outline), look.c_str(),
                               "", 2.5f, &narrow),
            -1);
  EXPECT_TRUE(fake::log.empty());
  ASSERT_EQ(aff_save_big_image(ctx, 0, 2, rects, orients, reinterpret_cast<const FaceOutline *>(outline), look.c_str(),
                               "", 2.5f, &b),
            0);
  EXPECT_EQ(Warp().width, 162);
  EXPECT_EQ(Warp().height, 121);
  for (MLong y = 0; y < 121; ++y) {
    const MByte *row = b.pPlane[0] + y * b.lPitch[0];
    ASSERT_EQ(row[2 * 161], row[2 * 160]) << "row " << y;
    ASSERT_EQ(row[2 * 160], MByte(7 * 160 + y)) << "row " << y;
  }
  MBitmapFree(&b);
}

// A black-and-white photograph (a one-component JPEG, baseline from our encoder or progressive
// from cjpeg)
// is saved at its own size like any other, unturned and turned: the saved picture keeps the
// grey levels away from the face and stays grey (no colour cast). It used to fail with result 3
// when the decoder refused one component into the working image.
TEST_F(SaveBig, GreyJpegIsSavedAtFullSize) {
  const std::string grey = (dir / "grey.jpg").string(), prog = (dir / "grey_prog.jpg").string();
  MBITMAP g{};
  g.dwPixelArrayFormat = MCOLOR_GREY8, g.lWidth = 161, g.lHeight = 121;
  ASSERT_EQ(MdBitmapAlloc(&g), 0);
  for (MLong y = 0; y < 121; ++y)
    for (MLong x = 0; x < 161; ++x) g.pPlane[0][y * g.lPitch[0] + x] = MByte(40 + x + y / 2);
  ASSERT_EQ(MdBitmapSave2(mgr, grey.c_str(), MD_FILE_JPEG, &g), 0);
  {
    std::ofstream f(dir / "grey.pgm", std::ios::binary);
    f << "P5 161 121 255\n";
    for (MLong y = 0; y < 121; ++y) f.write(reinterpret_cast<const char *>(g.pPlane[0] + y * g.lPitch[0]), 161);
  }
  ASSERT_EQ(std::system(("cjpeg -grayscale -progressive -quality 95 " + (dir / "grey.pgm").string() + " > " + prog).c_str()), 0)
      << "cjpeg is needed";
  for (const std::string *path : {&grey, &prog})
    for (const MLong angle : {0, 90, 180}) {
      const std::string what = *path + " turned " + std::to_string(angle);
      fake::Reset();
      AffSaveBigRequest q = Request();
      q.srcPath = path->c_str(), q.width = 161, q.height = 121, q.rotate = angle != 0, q.angle = angle;
      ASSERT_EQ(aff_save_big_file(ctx, mgr, &q), 0) << what;
      MBITMAP out{};
      out.dwPixelArrayFormat = MCOLOR_BGR888;
      ASSERT_EQ(MdBitmapLoad2(mgr, dst.c_str(), MD_FILE_JPEG, &out), 0) << what;
      const MLong sw = angle == 90 ? 121 : 161, sh = angle == 90 ? 161 : 121;
      ASSERT_EQ(out.lWidth, sw) << what;
      ASSERT_EQ(out.lHeight, sh) << what;
      double level = 0, cast = 0;
      long n = 0;
      for (MLong y2 = 0; y2 < sh; ++y2)
        for (MLong x2 = 0; x2 < sw; ++x2) {
          if (x2 < 72 && y2 < 72) continue;  // the face, top left of the saved image
          const MLong x = angle == 0 ? x2 : angle == 90 ? y2 : 160 - x2;
          const MLong y = angle == 0 ? y2 : angle == 90 ? 120 - x2 : 120 - y2;
          const MByte *a = out.pPlane[0] + y2 * out.lPitch[0] + 3 * x2;
          level += std::abs(a[1] - g.pPlane[0][y * g.lPitch[0] + x]);
          cast += std::abs(a[0] - a[1]) + std::abs(a[2] - a[1]);
          ++n;
        }
      EXPECT_LT(level / n, 2.0) << what;
      EXPECT_LT(cast / n, 1.0) << what;
      MdBitmapFree(&out);
    }
  MdBitmapFree(&g);
}

// A colour JPEG of every chroma sampling cjpeg writes, among them 4:1:1 (4x1) and 4x2, whose
// chroma the decoder delivers only as colour: each is saved at its own size, unturned and turned,
// with the photograph's colours away from the face. 4x1 and 4x2 used to fail with result 3 and the
// main command wrote its preview instead (smaller than the photograph above 5.5 megapixels).
TEST_F(SaveBig, JpegOfEveryChromaSamplingIsSavedAtFullSize) {
  MBITMAP ref{};
  ref.dwPixelArrayFormat = MCOLOR_BGR888;
  ASSERT_EQ(MdBitmapLoad2(mgr, src.c_str(), MD_FILE_JPEG, &ref), 0);
  {
    std::ofstream f(dir / "photo.ppm", std::ios::binary);
    f << "P6 160 120 255\n";
    for (MLong y = 0; y < 120; ++y)
      for (MLong x = 0; x < 160; ++x) {
        const MByte *p = ref.pPlane[0] + y * ref.lPitch[0] + 3 * x;
        const char rgb[3] = {char(p[2]), char(p[1]), char(p[0])};
        f.write(rgb, 3);
      }
  }
  for (const char *sampling : {"1x1", "2x1", "1x2", "2x2", "4x1"}) {
    const std::string jpg = (dir / (std::string("s") + sampling + ".jpg")).string();
    ASSERT_EQ(std::system(("cjpeg -sample " + std::string(sampling) + " -quality 95 " + (dir / "photo.ppm").string() +
                           " > " + jpg).c_str()),
              0)
        << "cjpeg is needed";
    // What the library's decoder makes of the file as colour: the save is that through one
    // generation, whichever road it decoded by.
    MBITMAP dec{};
    dec.dwPixelArrayFormat = MCOLOR_BGR888;
    ASSERT_EQ(MdBitmapLoad2(mgr, jpg.c_str(), MD_FILE_JPEG, &dec), 0) << sampling;
    for (const MLong angle : {0, 90}) {
      const std::string what = std::string(sampling) + " turned " + std::to_string(angle);
      fake::Reset();
      AffSaveBigRequest q = Request();
      q.srcPath = jpg.c_str(), q.rotate = angle != 0, q.angle = angle;
      ASSERT_EQ(aff_save_big_file(ctx, mgr, &q), 0) << what;
      MBITMAP out{};
      out.dwPixelArrayFormat = MCOLOR_BGR888;
      ASSERT_EQ(MdBitmapLoad2(mgr, dst.c_str(), MD_FILE_JPEG, &out), 0) << what;
      const MLong sw = angle ? 120 : 160, sh = angle ? 160 : 120;
      ASSERT_EQ(out.lWidth, sw) << what;
      ASSERT_EQ(out.lHeight, sh) << what;
      double diff = 0;
      long n = 0;
      for (MLong y2 = 0; y2 < sh; ++y2)
        for (MLong x2 = 0; x2 < sw; ++x2) {
          if (x2 < 72 && y2 < 72) continue;  // the face, top left of the saved image
          const MLong x = angle ? y2 : x2, y = angle ? 119 - x2 : y2;
          for (int k = 0; k < 3; ++k)
            diff += std::abs(out.pPlane[0][y2 * out.lPitch[0] + 3 * x2 + k] - dec.pPlane[0][y * dec.lPitch[0] + 3 * x + k]);
          n += 3;
        }
      EXPECT_LT(diff / n, 2.0) << what;  // 1.0 to 1.1 for the samplings the decoder delivers as YUYV, 1.9 for 4x1
      MdBitmapFree(&out);
    }
    MdBitmapFree(&dec);
  }
  MdBitmapFree(&ref);
}

TEST_F(SaveBig, PngSourceThroughTwentyFourBitColour) {
  // The same photograph as PNG: a tiny hand-made one is enough to take the road.
  const std::string png = (dir / "photo.png").string();
  ASSERT_EQ(std::system(("convert " + src + " " + png + " 2>/dev/null").c_str()), 0) << "ImageMagick is needed";
  AffSaveBigRequest q = Request();
  q.srcPath = png.c_str(), q.srcType = 2;
  ASSERT_EQ(aff_save_big_file(ctx, mgr, &q), 0);
  MLong w, h, w0, h0;
  const std::vector<MByte> a = Luma(dst, &w, &h), b = Luma(src, &w0, &h0);
  // Outside the face the saved picture keeps the photograph's levels (full range both ways).
  double diff = 0;
  for (MLong y = 80; y < 120; ++y)
    for (MLong x = 100; x < 160; ++x) diff += std::abs(a[y * w + x] - b[y * w + x]);
  EXPECT_LT(diff / (40 * 60), 2.0);
}

TEST_F(SaveBig, RefusalsComeBeforeAnythingIsWritten) {
  MLong nine = 9, zero = 0;
  struct Case {
    const char *what;
    void (*change)(AffSaveBigRequest *, MLong *nine, MLong *zero);
    MLong result;
  } const cases[] = {
      {"short source path", [](AffSaveBigRequest *q, MLong *, MLong *) { q->srcPath = "a.jp"; }, 2},
      {"short destination", [](AffSaveBigRequest *q, MLong *, MLong *) { q->dstPath = "b.jp"; }, 2},
      {"source type 0", [](AffSaveBigRequest *q, MLong *, MLong *) { q->srcType = 0; }, 2},
      {"source type 4", [](AffSaveBigRequest *q, MLong *, MLong *) { q->srcType = 4; }, 2},
      {"no faces", [](AffSaveBigRequest *q, MLong *, MLong *z) { q->faceNum = z; }, 2},
      {"nine faces", [](AffSaveBigRequest *q, MLong *n, MLong *) { q->faceNum = n; }, 2},
      {"short rectangles", [](AffSaveBigRequest *q, MLong *, MLong *) { q->rectInts = 7; }, 2},
      {"short outline", [](AffSaveBigRequest *q, MLong *, MLong *) { q->outlineInts = 100; }, 2},
      {"preview width 0", [](AffSaveBigRequest *q, MLong *, MLong *) { q->previewWidth = 0; }, 2},
      {"a 45 degree turn", [](AffSaveBigRequest *q, MLong *, MLong *) { q->rotate = 1, q->angle = 45; }, 2},
      {"face index = count", [](AffSaveBigRequest *q, MLong *, MLong *) { q->faceIdx = 2; }, -1},
      {"missing source", [](AffSaveBigRequest *q, MLong *, MLong *) { q->srcPath = "/nonexistent/x.jpg"; }, 4},
      {"no parameter text", [](AffSaveBigRequest *q, MLong *, MLong *) { q->paramText = nullptr; }, 2},
      // The pixel converter takes 32767 pixels a side; a turn works on an odd side made even.
      {"32768 wide", [](AffSaveBigRequest *q, MLong *, MLong *) { q->width = 32768; }, 3},
      {"32768 tall", [](AffSaveBigRequest *q, MLong *, MLong *) { q->height = 32768; }, 3},
      {"32767 wide turned", [](AffSaveBigRequest *q, MLong *, MLong *) { q->width = 32767, q->rotate = 1, q->angle = 90; }, 3},
  };
  for (const Case &c : cases) {
    AffSaveBigRequest q = Request();
    c.change(&q, &nine, &zero);
    EXPECT_EQ(aff_save_big_file(ctx, mgr, &q), c.result) << c.what;
    EXPECT_FALSE(fs::exists(dst)) << c.what;
    EXPECT_TRUE(fake::log.empty()) << c.what;
  }
}

// An effect that fails at full size (the stand-in softening draws half its mark, then runs out
// of memory) does not cost the save: the chain goes on (the T-zone after it still draws), the
// file is written, and the failure is reported with its face, effect, call and answer, which the
// host's log line carries. The failing face may be any one of the photograph's.
TEST_F(SaveBig, AFailedEffectIsReportedAndTheSaveGoesOn) {
  look = Look(80, 60);
  for (MLong face : {1, 0}) {
    { std::ofstream(dst, std::ios::binary) << "the earlier save"; }
    fake::Reset();
    fake::failSoften = true;
    AffSaveBigRequest q = Request();
    q.faceIdx = face;
    ASSERT_EQ(aff_save_big_file(ctx, mgr, &q), 0) << face;
    EXPECT_NE(Contents(dst), "the earlier save") << face;
    EXPECT_FALSE(fs::exists(dst + ".part"));
    EXPECT_EQ(ctx->lBigImageMode, 0);
    Warp();  // the step after the failed one ran
    const AffStepFailure *list = nullptr;
    ASSERT_EQ(aff_step_failures(&list), 1) << face;
    EXPECT_EQ(list[0].lFace, face);
    EXPECT_EQ(list[0].lEffect, AFF_FX_SKIN_SOFTEN);
    EXPECT_STREQ(list[0].szCall, "ZGT_SkinSoften");
    EXPECT_EQ(list[0].lResult, -201);
    char text[256];
    aff_step_failure_text(&list[0], text, sizeof text);
    EXPECT_STREQ(text, "skin softening failed: ZGT_SkinSoften answered -201 (out of memory)");
  }
  // The T-zone's mark of face 0 (+8 in luma over its face scaled to {10, 10, 50, 50}) is saved.
  MLong w, h, w0, h0;
  const std::vector<MByte> after = Luma(dst, &w, &h), before = Luma(src, &w0, &h0);
  double in = 0;
  long n = 0;
  for (MLong y = 14; y <= 46; ++y)
    for (MLong x = 14; x <= 46; ++x) in += after[y * w + x] - before[y * w + x], ++n;
  EXPECT_NEAR(in / n, 8.0, 1.5);
  // A save without the failure reports nothing.
  fake::Reset();
  const AffSaveBigRequest q = Request();
  EXPECT_EQ(aff_save_big_file(ctx, mgr, &q), 0);
  EXPECT_EQ(aff_step_failures(nullptr), 0);
}

// A failed save names the step that failed (the host's log line carries it with the result).
TEST_F(SaveBig, AFailedSaveNamesItsStep) {
  const std::string junk = (dir / "junk.jpg").string();
  { std::ofstream(junk, std::ios::binary) << "\xFF\xD8 not a JPEG at all"; }
  struct Case {
    const char *what;
    void (*change)(AffSaveBigRequest *, const std::string &junk);
    bool failSoften;
    const char *step;  // null: the save succeeds
  } const cases[] = {
      {"saved", [](AffSaveBigRequest *, const std::string &) {}, false, nullptr},
      {"no file", [](AffSaveBigRequest *q, const std::string &) { q->srcPath = "/nonexistent/x.jpg"; }, false,
       "reading the photograph's file"},
      {"not a JPEG", [](AffSaveBigRequest *q, const std::string &j) { q->srcPath = j.c_str(); }, false,
       "decoding the JPEG photograph into the working image"},
      // A failing effect is reported by the chain; the save itself succeeds.
      {"an effect fails", [](AffSaveBigRequest *, const std::string &) {}, true, nullptr},
      {"short outline", [](AffSaveBigRequest *q, const std::string &) { q->outlineInts = 10; }, false,
       "checking the arguments"},
      {"33000 wide", [](AffSaveBigRequest *q, const std::string &) { q->width = 33000; }, false,
       "checking the photograph's size (the pixel converter takes at most 32767 pixels a side)"},
      {"no folder for the file", [](AffSaveBigRequest *q, const std::string &) { q->dstPath = "/nonexistent/y.jpg"; },
       false, "writing the destination file"},
  };
  look = Look(80, 60);
  for (const Case &c : cases) {
    fake::Reset();
    fake::failSoften = c.failSoften;
    AffSaveBigRequest q = Request();
    c.change(&q, junk);
    const MChar *step = "not set";
    const MLong r = aff_save_big_file_ex(ctx, mgr, &q, &step);
    EXPECT_EQ(r == 0, c.step == nullptr) << c.what << ": " << r;
    EXPECT_STREQ(step, c.step) << c.what;
  }
  fake::failSoften = false;
}

TEST_F(SaveBig, SlotsBeyondTheCountAreClearedNotScaledAgain) {
  ctx->bigFaces.pRects[5] = {100000000, 100000000, 100000001, 100000001};
  AffSaveBigRequest q = Request();
  ASSERT_EQ(aff_save_big_file(ctx, mgr, &q), 0);
  EXPECT_EQ(ctx->bigFaces.pRects[5].left, 0);
  EXPECT_EQ(ctx->bigFaces.pRects[1].left, 90);  // 36 x 2.5
}

// The save works each face the way the list it is handed lays it, whatever way the preview's list
// laid the face at that index (or when the preview holds fewer faces): a host that saves faces it
// keeps for the photograph gets them warped along their own axes.
TEST_F(SaveBig, EachFaceIsWorkedInTheOrientationTheSaveIsHanded) {
  const struct {
    const char *what;
    MLong previewFaces, previewOrient, saveFace, saveOrient, engine;
  } cases[] = {
      {"upright preview, upside-down save", 2, 1, 0, 4, 4},
      {"upside-down preview, upright save", 2, 4, 0, 1, 1},
      {"upright preview, save on its side", 2, 1, 0, 2, 2},
      {"preview on its other side, upright save", 2, 3, 0, 1, 1},
      {"a face the preview does not hold", 1, 1, 1, 4, 4},
  };
  for (const auto &c : cases) {
    fake::Reset();
    ASSERT_EQ(aff_load_image(ctx, &photo.img), 0);
    MLong n = c.previewFaces, previewOrients[8] = {c.previewOrient, c.previewOrient};
    ASSERT_EQ(aff_detect_face(ctx, &n, previewOrients, rects, 0), 0);
    for (MLong i = 0; i < c.previewFaces; ++i) SetOutline(i, rects[i]);
    AffSaveBigRequest q = Request();
    q.faceIdx = c.saveFace;
    orients[0] = orients[1] = 1;
    orients[c.saveFace] = c.saveOrient;
    ASSERT_EQ(aff_save_big_file(ctx, mgr, &q), 0) << c.what;
    EXPECT_EQ(Warp().orient, c.engine) << c.what;
  }
}

// The working image is zero however the memory under it was used before: a 12-megapixel one
// (fresh pages, no clearing pass) and small ones, each allocated again after it was dirtied.
// With more faces to save, the next save that reads the file just written takes the image it was
// encoded from: the file's bytes exactly, wherever it lies. A file of the same length with one
// byte changed (the JFIF header's density, which the decoder does not use) is decoded as any
// other photograph, as is the same file once the kept image is let go.
TEST_F(SaveBig, TheKeptImageServesOnlyTheBytesItWasWrittenAs) {
  const std::string copy = (dir / "copy.jpg").string(), changed = (dir / "changed.jpg").string();
  auto saveBoth = [&](const std::string &second, const std::string &out, bool letGo) {
    AffSaveBigRequest q = Request();
    ASSERT_EQ(aff_save_big_file(ctx, mgr, &q), 0);
    fs::copy_file(dst, copy, fs::copy_options::overwrite_existing);
    std::string bytes = Contents(dst);
    ASSERT_GT(bytes.size(), 20u);
    ASSERT_EQ(bytes.compare(6, 5, std::string("JFIF\0", 5)), 0);
    bytes[15] = static_cast<char>(bytes[15] ^ 0x01);  // the horizontal density's low byte
    std::ofstream(changed, std::ios::binary) << bytes;
    if (letGo) aff_save_big_release();
    q.faceIdx = 1, q.srcPath = second.c_str();
    q.dstPath = out.c_str();
    ASSERT_EQ(aff_save_big_file(ctx, mgr, &q), 0);
    aff_save_big_release();
  };
  const std::string kept = (dir / "kept.jpg").string(), decoded = (dir / "decoded.jpg").string(),
                    other = (dir / "other.jpg").string();
  saveBoth(copy, kept, false);
  saveBoth(copy, decoded, true);
  saveBoth(changed, other, false);
  // Taking the kept image spares a JPEG generation, so its save differs from the decoded one.
  EXPECT_NE(Contents(kept), Contents(decoded));
  EXPECT_EQ(Contents(other), Contents(decoded));
}

// The saves of one process pass their blocks on (the source file's bytes, the working image, the
// encoded file): a save whose blocks held another photograph's pixels and file writes the bytes
// it writes in a fresh process, for odd and even sizes, JPEG and PNG sources, unturned and
// turned. The photograph before is noise, so that any byte of it read where the new photograph
// should have been written shows in the saved file.
TEST_F(SaveBig, ASaveAfterAnotherWritesTheBytesOfAFreshOne) {
  // Writes a W x H photograph (the smooth one of the fixture, or noise) as JPEG or PNG.
  const auto write = [&](MLong W, MLong H, bool noise, bool png, const std::string &path) {
    MBITMAP p{};
    p.dwPixelArrayFormat = MCOLOR_BGR888, p.lWidth = W, p.lHeight = H;
    ASSERT_EQ(MdBitmapAlloc(&p), 0);
    uint32_t seed = 0x9E3779B9u;
    for (MLong y = 0; y < H; ++y)
      for (MLong x = 0; x < W; ++x) {
        MByte *px = p.pPlane[0] + y * p.lPitch[0] + 3 * x;
        for (int c = 0; c < 3; ++c) {
          seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
          px[c] = noise ? MByte(seed >> 24) : MByte(c == 0 ? 80 + x / 2 : c == 1 ? 90 + y / 2 : 120 + (x + y) / 8);
        }
      }
    const std::string jpg = png ? path + ".jpg" : path;
    ASSERT_EQ(MdBitmapSave2(mgr, jpg.c_str(), MD_FILE_JPEG, &p), 0);
    MdBitmapFree(&p);
    if (png) {
      ASSERT_EQ(std::system(("convert " + jpg + " " + path + " 2>/dev/null").c_str()), 0) << "ImageMagick is needed";
    }
  };
  struct Case {
    MLong w, h, type, angle;
  } const cases[] = {{160, 120, 1, 0}, {161, 121, 1, 0},  {161, 121, 1, 90}, {161, 121, 1, 180},
                     {161, 120, 1, 270}, {160, 121, 2, 0}, {161, 121, 2, 90}};
  for (const Case &c : cases) {
    const std::string what = std::to_string(c.w) + " x " + std::to_string(c.h) + (c.type == 1 ? " JPEG" : " PNG") +
                             " turned " + std::to_string(c.angle);
    const std::string ext = c.type == 1 ? ".jpg" : ".png";
    const std::string smooth = (dir / ("smooth" + ext)).string(), noise = (dir / ("noise" + ext)).string();
    write(c.w, c.h, false, c.type == 2, smooth);
    write(c.w, c.h, true, c.type == 2, noise);
    AffSaveBigRequest q = Request();
    q.width = c.w, q.height = c.h, q.rotate = c.angle != 0, q.angle = c.angle, q.srcType = c.type;
    q.srcPath = smooth.c_str();
    aff_save_big_release();
    ASSERT_EQ(aff_save_big_file(ctx, mgr, &q), 0) << what;
    const std::string fresh = Contents(dst);
    q.srcPath = noise.c_str();
    ASSERT_EQ(aff_save_big_file(ctx, mgr, &q), 0) << what;
    q.srcPath = smooth.c_str();
    ASSERT_EQ(aff_save_big_file(ctx, mgr, &q), 0) << what;
    EXPECT_EQ(Contents(dst), fresh) << what;
  }
}

// Each face's save after the first takes the image the file before it was encoded from and
// copies the coded bits of the MCUs its effects left alone from that file: every file is the
// bytes of the same pixels encoded whole. The reference applies the faces' effects in turn to
// the photograph decoded once and encodes the image after each. Three faces saved in turn (the
// third copies from a file whose own save copied), then the first again, out of turn.
TEST_F(SaveBig, FacesAfterTheFirstWriteTheBytesOfAWholeEncode) {
  const MRECT three[3] = {rects[0], rects[1], {40, 4, 56, 18}};
  MLong count = 3, turns[3] = {1, 1, 1};
  const MLong faceOf[4] = {0, 1, 2, 0};
  std::string files[4];
  AffSaveBigRequest q = Request();
  q.faceNum = &count, q.rects = reinterpret_cast<const MLong *>(three), q.rectInts = 12;
  q.orients = turns, q.orientInts = 3;
  for (int i = 0; i < 4; ++i) {
    files[i] = (dir / ("f" + std::to_string(i) + ".jpg")).string();
    q.faceIdx = faceOf[i], q.srcPath = i == 0 ? src.c_str() : files[i - 1].c_str(), q.dstPath = files[i].c_str();
    ASSERT_EQ(aff_save_big_file(ctx, mgr, &q), 0) << i;
  }
  aff_save_big_release();
  MBITMAP b{};
  b.dwPixelArrayFormat = MCOLOR_YUYV;
  ASSERT_EQ(MdBitmapLoad2(mgr, src.c_str(), MD_FILE_JPEG, &b), 0);
  ASSERT_EQ(b.lWidth, 160);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(aff_save_big_image(ctx, faceOf[i], 3, three, turns, reinterpret_cast<const FaceOutline *>(outline),
                                 look.c_str(), "", 160.0f / float(kW), &b),
              0);
    const std::string whole = (dir / ("whole" + std::to_string(i) + ".jpg")).string();
    ASSERT_EQ(MdBitmapSave2(mgr, whole.c_str(), MD_FILE_JPEG, &b), 0);
    EXPECT_EQ(Contents(files[i]), Contents(whole)) << "save " << i;
  }
  MdBitmapFree(&b);
}

// A save that fails after the kept image's block was taken for its own photograph (a turned,
// damaged JPEG of the same size, decoded into it) leaves nothing kept: the next face's save
// decodes the file face 0 wrote, as it does once the kept image is let go, and never takes the
// block's pixels for the image that file was encoded from.
TEST_F(SaveBig, AFailedSaveBetweenFacesLeavesNothingKept) {
  const std::string first = (dir / "first.jpg").string(), damaged = (dir / "damaged.jpg").string();
  std::string bytes = Contents(src);
  ASSERT_GT(bytes.size(), 400u);
  std::ofstream(damaged, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  auto faces = [&](bool failBetween) {
    AffSaveBigRequest q = Request();
    q.dstPath = first.c_str();
    EXPECT_EQ(aff_save_big_file(ctx, mgr, &q), 0);
    if (failBetween) {
      AffSaveBigRequest bad = Request();
      bad.srcPath = damaged.c_str(), bad.rotate = 1, bad.angle = 180;
      EXPECT_NE(aff_save_big_file(ctx, mgr, &bad), 0);
    } else {
      aff_save_big_release();
    }
    q.faceIdx = 1, q.srcPath = first.c_str(), q.dstPath = dst.c_str();
    EXPECT_EQ(aff_save_big_file(ctx, mgr, &q), 0);
    aff_save_big_release();
    return Contents(dst);
  };
  const std::string letGo = faces(false);
  EXPECT_EQ(faces(true), letGo);
}

TEST(SaveBigRecords, BitmapsComeZeroAfterDirtyOnes) {
  struct Case {
    MDWord id;
    MLong w, h;
    size_t bytes;
  } const cases[] = {{0x50000010, 6, 5, 96}, {0x16000777, 5, 3, 48}, {0x50000010, 4000, 3000, 24000000}};
  for (const Case &c : cases)
    for (int round = 0; round < 2; ++round) {
      MBITMAP b{};
      b.dwPixelArrayFormat = c.id, b.lWidth = c.w, b.lHeight = c.h;
      ASSERT_EQ(MBitmapAlloc(&b), 0) << c.w;
      EXPECT_TRUE(std::all_of(b.pPlane[0], b.pPlane[0] + c.bytes, [](MByte v) { return v == 0; }))
          << c.w << " x " << c.h << " round " << round;
      std::memset(b.pPlane[0], 0x5A, c.bytes);
      MBitmapFree(&b);
    }
}

TEST(SaveBigRecords, BitmapAllocationAndTranslation) {
  struct Case {
    MDWord id;
    MLong w, h;
    MLong result, p0, p1;
    long off1, off2;  // plane offsets from plane 0, -1 when the plane is null
  } const cases[] = {
      {0x50000010, 6, 5, 0, 12, 0, -1, -1},
      {0x16000777, 5, 3, 0, 16, 0, -1, -1},
      {0x70000003, 8, 6, 0, 8, 8, 64, 65},
      {0x70000002, 8, 6, 0, 8, 8, 65, 64},
      {0x50000811, 17, 9, 0, 20, 10, 240, 300},
      {0x64000000, 5, 2, 0, 8, 0, -1, -1},
      {0x12345678, 8, 8, 3, 0, 0, -1, -1},
  };
  for (const Case &c : cases) {
    MBITMAP b{};
    b.dwPixelArrayFormat = c.id, b.lWidth = c.w, b.lHeight = c.h;
    ASSERT_EQ(MBitmapAlloc(&b), c.result) << std::hex << c.id;
    EXPECT_EQ(b.lPitch[0], c.p0) << std::hex << c.id;
    EXPECT_EQ(b.lPitch[1], c.p1) << std::hex << c.id;
    EXPECT_EQ(b.pPlane[1] ? b.pPlane[1] - b.pPlane[0] : -1, c.off1) << std::hex << c.id;
    EXPECT_EQ(b.pPlane[2] ? b.pPlane[2] - b.pPlane[0] : -1, c.off2) << std::hex << c.id;
    MBitmapFree(&b);
    EXPECT_EQ(b.pPlane[0], nullptr);
  }
  MBITMAP b{};
  b.dwPixelArrayFormat = 0x70000002, b.lWidth = 8, b.lHeight = 6;
  ASSERT_EQ(MBitmapAlloc(&b), 0);
  ASVLOFFSCREEN img{};
  BuildASVLOFFSCREEN(&b, &img);
  EXPECT_EQ(img.u32PixelArrayFormat, 0x802u);
  EXPECT_EQ(img.ppu8Plane[1], b.pPlane[2]);
  MBITMAP back{};
  BuildBmpFromASVLOFFSCREEN(&img, &back);
  EXPECT_EQ(back.dwPixelArrayFormat, 0x70000002u);
  EXPECT_EQ(back.pPlane[1], b.pPlane[1]);
  EXPECT_EQ(back.pPlane[2], b.pPlane[2]);
  MBitmapFree(&b);
}

}  // namespace

// The kind of a JPEG in words, from its frame header, and whether its last scan ends at an end
// marker; headers that are cut or lie about their lengths name nothing and read nothing beyond.
TEST(SaveBigJpegKind, FrameHeadersInWordsAndCutFiles) {
  using Bytes = std::vector<MByte>;
  // SOI, an APP0 of 4 bytes, then a frame header of marker m with nf components of factors hv.
  auto frame = [](MByte m, MByte precision, std::vector<MByte> hv) {
    Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x11, 0x22, 0xFF, 0xFF, m};
    const MLong len = 8 + 3 * MLong(hv.size());
    for (MByte v : {MByte(len >> 8), MByte(len), precision, MByte(0), MByte(8), MByte(0), MByte(8), MByte(hv.size())})
      b.push_back(v);
    for (size_t i = 0; i < hv.size(); ++i) b.insert(b.end(), {MByte(i + 1), hv[i], MByte(0)});
    return b;
  };
  const struct {
    const char *what;
    Bytes bytes;
    const char *kind;  // null: none named
  } cases[] = {
      {"baseline 4x2 luma", frame(0xC0, 8, {0x42, 0x11, 0x11}), "sampling factors 4x2, 1x1, 1x1"},
      {"progressive 3x2 luma", frame(0xC2, 8, {0x32, 0x11, 0x11}), "sampling factors 3x2, 1x1, 1x1"},
      {"four components", frame(0xC0, 8, {0x11, 0x11, 0x11, 0x11}), "four colour components (CMYK or YCCK)"},
      {"two components", frame(0xC1, 8, {0x11, 0x11}), "2 colour components"},
      {"12-bit", frame(0xC1, 12, {0x11, 0x11, 0x11}), "12-bit samples"},
      {"arithmetic", frame(0xC9, 8, {0x11, 0x11, 0x11}), "arithmetic coding"},
      {"arithmetic progressive", frame(0xCA, 8, {0x22, 0x11, 0x11}), "arithmetic coding"},
      {"lossless", frame(0xC3, 8, {0x11}), "lossless coding"},
      {"hierarchical", frame(0xC5, 8, {0x11}), "hierarchical coding"},
      {"no start marker", Bytes{0x00, 0xD8, 0xFF, 0xC0, 0x00, 0x08, 8, 0, 8, 0, 8, 1}, nullptr},
      {"a scan before any frame", Bytes{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 63, 0}, nullptr},
      {"a segment longer than the file", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0x00, 1, 2, 3}, nullptr},
      {"a segment length below 2", Bytes{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0xFF, 0xC0, 0, 8, 8, 0, 8, 0, 8, 1}, nullptr},
      {"a frame header shorter than its fields", Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x05, 8, 0, 8}, nullptr},
      {"three components, their factors cut", frame(0xC0, 8, {0x11, 0x11, 0x11}), nullptr},
  };
  for (const auto &c : cases) {
    Bytes b = c.bytes;
    if (std::string(c.what) == "three components, their factors cut") b.resize(b.size() - 4);
    char out[96] = "unchanged";
    const MLong r = aff_jpeg_kind(b.data(), MLong(b.size()), out, sizeof out);
    EXPECT_EQ(r == 0, c.kind != nullptr) << c.what;
    EXPECT_STREQ(out, c.kind ? c.kind : "") << c.what;
  }
  char out[8];
  EXPECT_EQ(aff_jpeg_kind(nullptr, 10, out, sizeof out), -1);
  // A frame beyond the decoder's cap of 2^27 pixels is named by its size (result 1), whatever its
  // sampling: the decoder refuses it with the code of a kind it does not take, and a baseline
  // 4:2:0 photograph of 12000 x 12000 was called one "with sampling factors 2x2, 1x1, 1x1". Kinds
  // the decoder refuses before it looks at the size keep their names.
  const struct {
    const char *what;
    MByte marker, precision;
    std::vector<MByte> hv;
    int width, height;
    MLong result;
    const char *kind;  // its words
  } sized[] = {
      {"4:2:0, 12000 x 12000", 0xC0, 8, {0x22, 0x11, 0x11}, 12000, 12000, 1,
       "12000 x 12000 pixels, more than the 134217728 (2^27) the library's JPEG decoder takes"},
      {"grey, 65535 x 2049", 0xC2, 8, {0x11}, 65535, 2049, 1,
       "65535 x 2049 pixels, more than the 134217728 (2^27) the library's JPEG decoder takes"},
      {"4:2:0 at the cap, 16384 x 8192", 0xC0, 8, {0x22, 0x11, 0x11}, 16384, 8192, 0, "sampling factors 2x2, 1x1, 1x1"},
      {"4x2 luma at the cap", 0xC0, 8, {0x42, 0x11, 0x11}, 8192, 16384, 0, "sampling factors 4x2, 1x1, 1x1"},
      {"4x2 luma beyond the cap", 0xC0, 8, {0x42, 0x11, 0x11}, 8192, 16385, 1,
       "8192 x 16385 pixels, more than the 134217728 (2^27) the library's JPEG decoder takes"},
      {"CMYK beyond the cap", 0xC0, 8, {0x11, 0x11, 0x11, 0x11}, 20000, 20000, 0, "four colour components (CMYK or YCCK)"},
      {"arithmetic beyond the cap", 0xC9, 8, {0x11, 0x11, 0x11}, 20000, 20000, 0, "arithmetic coding"},
  };
  for (const auto &c : sized) {
    Bytes b = frame(c.marker, c.precision, c.hv);
    for (const int at : {14, 16}) {
      const int v = at == 14 ? c.height : c.width;
      b[size_t(at)] = MByte(v >> 8), b[size_t(at) + 1] = MByte(v);
    }
    char named[128] = "unchanged";
    EXPECT_EQ(aff_jpeg_kind(b.data(), MLong(b.size()), named, sizeof named), c.result) << c.what;
    EXPECT_STREQ(named, c.kind) << c.what;
  }
  // The end of the last scan.
  const Bytes head = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF, 0x00, 0x34};
  const struct {
    const char *what;
    Bytes tail;
    MLong complete;
  } ends[] = {
      {"ends at its end marker", {0xFF, 0xD9}, 1},
      {"bytes after its end marker", {0xFF, 0xD9, 0x00, 0x00}, 1},
      {"cut in its data", {0x56}, 0},
      {"a restart marker and cut", {0xFF, 0xD0, 0x56}, 0},
      // Bytes after the end marker are no part of the image, whatever they hold (a camera's
      // trailer, a second picture cut short): the file used to be refused as cut, its last
      // 0xFF 0xDA pair taken for its last scan.
      {"an end marker, then a scan cut short", {0xFF, 0xD9, 0xFF, 0xDA, 0x00, 0x02, 0x77}, 1},
      {"an end marker, then a picture's start cut short",
       {0xFF, 0xD9, 0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0xFF, 0xDA, 0x00, 0x02, 0x77, 0xFF, 0x00}, 1},
      {"a second scan after tables, then the end", {0xFF, 0xC4, 0x00, 0x04, 0xFF, 0xD9, 0xFF, 0xDA, 0x00, 0x02, 0x9A,
                                                    0xFF, 0xD9}, 1},
      {"a second scan cut in its data", {0xFF, 0xC4, 0x00, 0x02, 0xFF, 0xDA, 0x00, 0x02, 0x9A}, 0},
      {"fill bytes before the end marker", {0x56, 0xFF, 0xFF, 0xFF, 0xD9}, 1},
      {"cut inside a segment's length", {0xFF, 0xC4, 0x00}, 0},
  };
  for (const auto &e : ends) {
    Bytes b = head;
    b.insert(b.end(), e.tail.begin(), e.tail.end());
    EXPECT_EQ(aff_jpeg_ends_complete(b.data(), MLong(b.size())), e.complete) << e.what;
  }
  const Bytes noScan = {0xFF, 0xD8, 0xFF, 0xD9};
  EXPECT_EQ(aff_jpeg_ends_complete(noScan.data(), MLong(noScan.size())), 0);
  // An application segment holding a thumbnail, whose end marker and scan are passed over with
  // the segment, then the photograph's scan cut short; the same with its end marker.
  const Bytes thumb = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x0A, 0xFF, 0xD8, 0xFF, 0xDA, 0x11, 0xFF, 0xD9, 0x00,
                       0xFF, 0xDA, 0x00, 0x02, 0x12, 0x34};
  EXPECT_EQ(aff_jpeg_ends_complete(thumb.data(), MLong(thumb.size())), 0);
  Bytes thumbWhole = thumb;
  thumbWhole.insert(thumbWhole.end(), {0xFF, 0xD9});
  EXPECT_EQ(aff_jpeg_ends_complete(thumbWhole.data(), MLong(thumbWhole.size())), 1);
}

// The BMP kinds the library's decoder refuses, named from their headers for the log, and whether
// the file holds all the pixel data its headers announce (a file cut short is refused rather
// than handed to the host's decoder, which would fill it without a word).
TEST(SaveBigBmpKind, HeadersInWordsAndCutFiles) {
  using Bytes = std::vector<MByte>;
  // File header (pixels at `offset`) and an info header of `size` bytes: width 5, height h
  // (negative for top-down), the given depth, compression, stated data size and colours used.
  auto bmp = [](uint32_t size, int32_t h, uint16_t bits, uint32_t compression, uint32_t stated, uint32_t colours,
                uint32_t offset, size_t total) {
    Bytes b(total, 0);
    auto put = [&b](size_t at, uint32_t v, int n) {
      for (int k = 0; k < n; ++k) b[at + size_t(k)] = MByte(v >> (8 * k));
    };
    b[0] = 'B', b[1] = 'M';
    put(2, uint32_t(total), 4);
    put(10, offset, 4);
    put(14, size, 4);
    if (size == 12) {
      put(18, 5, 2), put(20, uint32_t(h), 2), put(22, 1, 2), put(24, bits, 2);
    } else {
      put(18, 5, 4), put(22, uint32_t(h), 4), put(26, 1, 2), put(28, bits, 2);
      put(30, compression, 4), put(34, stated, 4), put(46, colours, 4);
    }
    return b;
  };
  // 5 pixels of 24 bits: rows of 16 bytes; of 8 bits: rows of 8 bytes.
  const struct {
    const char *what;
    Bytes bytes;
    const char *kind;  // null: none named
    MLong complete;
  } cases[] = {
      {"24-bit with a table", bmp(40, 3, 24, 0, 0, 256, 1078, 1078 + 48), "24 bits per pixel and a colour table of 256 "
       "entries beside them", 1},
      {"24-bit with a table, a row short", bmp(40, 3, 24, 0, 0, 256, 1078, 1078 + 47), "24 bits per pixel and a "
       "colour table of 256 entries beside them", 0},
      {"32-bit top-down with a table", bmp(40, -2, 32, 0, 0, 16, 118, 118 + 40), "32 bits per pixel and a colour table "
       "of 16 entries beside them", 1},
      {"32-bit top-down, cut", bmp(40, -2, 32, 0, 0, 16, 118, 118 + 39), "32 bits per pixel and a colour table of 16 "
       "entries beside them", 0},
      {"a 64-byte header", bmp(64, 2, 8, 0, 0, 0, 1102, 1102 + 16), "a 64-byte info header (8 bits per pixel, "
       "compression 0)", 1},
      {"a 52-byte header, bit fields", bmp(52, 2, 32, 3, 0, 0, 66, 66 + 40), "a 52-byte info header (32 bits per "
       "pixel, compression 3)", 1},
      {"an embedded JPEG, its stated size there", bmp(40, 2, 0, 4, 100, 0, 54, 154), "0 bits per pixel and "
       "compression 4", 1},
      {"an embedded JPEG, cut", bmp(40, 2, 0, 4, 100, 0, 54, 153), "0 bits per pixel and compression 4", 0},
      {"a core header", bmp(12, 2, 24, 0, 0, 0, 26, 26 + 32), "24 bits per pixel and a 12-byte info header", 1},
      {"a core header, cut", bmp(12, 2, 24, 0, 0, 0, 26, 26 + 31), "24 bits per pixel and a 12-byte info header", 0},
      {"pixels said to lie past the file's end", bmp(40, 1, 24, 0, 0, 0, 0xFFFFFFF0u, 80), "24 bits per pixel and "
       "compression 0", 0},
  };
  for (const auto &c : cases) {
    char out[128] = "unchanged";
    const MLong r = aff_bmp_kind(c.bytes.data(), MLong(c.bytes.size()), out, sizeof out);
    EXPECT_EQ(r == 0, c.kind != nullptr) << c.what;
    EXPECT_STREQ(out, c.kind ? c.kind : "") << c.what;
    EXPECT_EQ(aff_bmp_ends_complete(c.bytes.data(), MLong(c.bytes.size())), c.complete) << c.what;
  }
  // Sizes whose rows multiplied out pass 64 bits (2^31 pixels of 2^15 bits, 2^21 rows: 2^64
  // bytes, 0 when wrapped) announce far more than the file holds.
  Bytes huge = bmp(40, 1 << 21, 0x8000, 0, 0, 0, 54, 54 + 64);
  huge[18] = 0, huge[19] = 0, huge[20] = 0, huge[21] = 0x80;
  EXPECT_EQ(aff_bmp_ends_complete(huge.data(), MLong(huge.size())), 0);
  // Not a BMP, or too short to say.
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  char out[8] = "x";
  EXPECT_EQ(aff_bmp_kind(jpeg.data(), MLong(jpeg.size()), out, sizeof out), -1);
  EXPECT_STREQ(out, "");
  const Bytes stub = {'B', 'M', 0, 0};
  EXPECT_EQ(aff_bmp_kind(stub.data(), MLong(stub.size()), out, sizeof out), -1);
  EXPECT_EQ(aff_bmp_ends_complete(stub.data(), MLong(stub.size())), 0);
  EXPECT_EQ(aff_bmp_kind(nullptr, 40, out, sizeof out), -1);
}

// Bit fields that the library's decoder refuses, masks split in runs of bits, are named with the
// masks in the save's log, where they were called "32 bits per pixel and compression 3"; masks of
// one run keep that name. The longest masks fit the name's buffer whole.
TEST(SaveBigBmpKind, BitFieldsSplitInRuns) {
  auto bmp = [](uint32_t red, uint32_t green, uint32_t blue) {
    std::vector<MByte> b(66 + 40, 0);
    auto put = [&b](size_t at, uint32_t v) {
      for (int k = 0; k < 4; ++k) b[at + size_t(k)] = MByte(v >> (8 * k));
    };
    b[0] = 'B', b[1] = 'M', b[26] = 1, b[28] = 32;
    put(2, uint32_t(b.size())), put(10, 66), put(14, 40), put(18, 5), put(22, 2), put(30, 3);
    put(54, red), put(58, green), put(62, blue);
    return b;
  };
  const struct {
    std::vector<MByte> bytes;
    const char *kind;
  } cases[] = {
      {bmp(0xF00F0000u, 0xFF00, 0xFF), "bit-field masks that are not each one run of bits (red 0xF00F0000, green "
       "0xFF00, blue 0xFF)"},
      {bmp(0x80000001u, 0x40000002u, 0x20000004u), "bit-field masks that are not each one run of bits (red 0x80000001, "
       "green 0x40000002, blue 0x20000004)"},
      {bmp(0xFF0000, 0xFF00, 0xFF), "32 bits per pixel and compression 3"},
  };
  for (const auto &c : cases) {
    char kind[128];
    ASSERT_EQ(aff_bmp_kind(c.bytes.data(), MLong(c.bytes.size()), kind, sizeof kind), 0);
    EXPECT_STREQ(kind, c.kind);
  }
}
