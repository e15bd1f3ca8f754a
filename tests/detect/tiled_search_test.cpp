// The detector's levels searched in tiles (bands of rows cut into strips side by side): on images
// whose levels fit the whole-level buffers, asking for tiles of any size gives the very same faces,
// byte for byte, as the whole-level search (faces straddling a strip's border, at the image's last
// columns, strips owning fewer columns than a window is wide, bands of a single row, every
// rotation); and an engine whose working image is wider than the buffers hold
// searches it in tiles and finds the face there.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "aff_context.h"
#include "fd_engine.h"
#include "mpbase.h"
#include "photo_decode.h"
#include "photo_faces.h"
#include "sp_pixconv.h"
#include "synthetic_faces.h"

namespace {

struct Found {
  MRESULT code = -1;
  std::vector<MRECT> rects;
  std::vector<MLong> orients;
};

bool Same(const Found &a, const Found &b) {
  if (a.code != b.code || a.rects.size() != b.rects.size() || a.orients != b.orients) return false;
  for (size_t i = 0; i < a.rects.size(); i++)
    if (a.rects[i].left != b.rects[i].left || a.rects[i].top != b.rects[i].top ||
        a.rects[i].right != b.rects[i].right || a.rects[i].bottom != b.rects[i].bottom)
      return false;
  return true;
}

std::string Show(const Found &f) {
  std::string s = "code " + std::to_string(f.code) + ":";
  for (size_t i = 0; i < f.rects.size(); i++)
    s += " (" + std::to_string(f.rects[i].left) + "," + std::to_string(f.rects[i].top) + "," +
         std::to_string(f.rects[i].right) + "," + std::to_string(f.rects[i].bottom) + " o" +
         std::to_string(f.orients[i]) + ")";
  return s;
}

// One detection of the whole image by a fresh engine of the table set.
Found Detect(const FdModelTables &t, MLong mode, MLong scale, const ASVLOFFSCREEN &in) {
  Found f;
  FaceEngineHandle e = nullptr;
  f.code = ZFD_InitialFaceEngineWithTables(nullptr, &e, mode, scale, 32, &t);
  if (f.code != MOK) return f;
  ZFD_SetFaceOutPriority(e, 2);
  std::vector<MRECT> rects(64);
  std::vector<MLong> orients(64);
  FaceDetectResult r{rects.data(), 0, orients.data()};
  ASVLOFFSCREEN img = in;
  f.code = ZFD_StillImageFaceDetection(nullptr, e, &img, &r, nullptr, nullptr);
  for (MLong i = 0; i < r.lFaceNum; i++) {
    f.rects.push_back(rects[size_t(i)]);
    f.orients.push_back(orients[size_t(i)]);
  }
  ZFD_UninitialFaceEngine(nullptr, e);
  return f;
}

// Tile sizes (columns, rows; 0 rows: the default) asked of the search.
const struct Tiling {
  MLong width, height;
  const char *what;
} kTilings[] = {
    {510, 0, "one strip as wide as the buffers allow, default bands"},
    {200, 40, "strips of 180 window columns, bands of 19 rows"},
    {64, 22, "strips of 44 columns, bands of a single row"},
    {45, 31, "strips of 25 columns"},
    {21, 24, "strips owning one column each (narrower than a window), bands of 3 rows"},
};

// Every tiling's faces the same bytes as the whole-level search's (ref).
template <size_t N>
void ExpectTilesGiveTheWholeLevelsFaces(const Tiling (&tilings)[N], MLong mode, MLong scale, const ASVLOFFSCREEN &img,
                                        const Found &ref) {
  for (const Tiling &t : tilings) {
    SCOPED_TRACE(t.what);
    synth::Tables tiled;
    tiled.set.tileWidth = t.width;
    tiled.set.tileHeight = t.height;
    const Found got = Detect(tiled.set, mode, scale, img);
    EXPECT_TRUE(Same(got, ref)) << "tiles " << Show(got) << "\nwhole " << Show(ref);
  }
}

TEST(TiledSearch, SyntheticFacesAcrossStripBordersAreTheWholeLevelsFaces) {
  synth::Image im(480, 360);
  // Faces of several sizes laid so that the strips' borders cross some of them at every level,
  // two reaching the image's last columns and one its last rows.
  const struct {
    int x, y, side;
  } faces[] = {{3, 4, 44}, {61, 10, 58}, {140, 30, 40}, {191, 6, 80}, {300, 12, 52}, {372, 70, 50},
               {436, 20, 44}, {420, 290, 60}, {10, 240, 90}, {150, 200, 64}, {250, 318, 42}};
  for (const auto &f : faces) im.Face(f.x, f.y, f.side);
  std::vector<MByte> yuyv = im.Yuyv();
  const ASVLOFFSCREEN img = synth::Offscreen(yuyv, im.w, im.h);
  for (MLong mode : {3L, 8L})
    for (MLong scale : {12L, 24L}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", scale " + std::to_string(scale));
      synth::Tables whole;
      const Found ref = Detect(whole.set, mode, scale, img);
      ASSERT_EQ(ref.code, MOK);
      // The search finds most of them, so that the comparison covers faces on borders.
      EXPECT_GE(ref.rects.size(), 6u) << Show(ref);
      ExpectTilesGiveTheWholeLevelsFaces(kTilings, mode, scale, img, ref);
    }
}

// Faces stacked down the image so that, at the levels that find them, their windows fall into two
// bands or more (bands of 1, 10, 19 and 35 window rows, the level in one strip: only the bands'
// borders cross them), and in tiles of 64 x 31 (44 columns by 10 rows), where a face's
// verification patch (about 1.7 times its width) spans four tiles or more: the whole-level
// search's faces, byte for byte, at the upright and every rotation.
TEST(TiledSearch, SyntheticFacesOnBandBordersAreTheWholeLevelsFaces) {
  synth::Image im(240, 420);
  const struct {
    int x, y, side;
  } faces[] = {{8, 3, 40},    {60, 21, 44},  {130, 9, 52},  {190, 40, 46}, {10, 66, 58},  {96, 83, 41},
               {150, 118, 62}, {20, 150, 48}, {84, 171, 56}, {180, 196, 50}, {6, 232, 66}, {110, 251, 45},
               {170, 283, 54}, {40, 317, 60}, {120, 341, 42}, {186, 362, 52}, {64, 374, 44}};
  for (const auto &f : faces) im.Face(f.x, f.y, f.side);
  std::vector<MByte> yuyv = im.Yuyv();
  const ASVLOFFSCREEN img = synth::Offscreen(yuyv, im.w, im.h);
  const Tiling bands[] = {{510, 22, "bands of a single row"},
                          {510, 31, "bands of 10 rows"},
                          {510, 40, "bands of 19 rows"},
                          {510, 0, "bands of 35 rows"},
                          {64, 31, "tiles of 44 columns by 10 rows"}};
  for (MLong mode : {3L, 8L})
    for (MLong scale : {12L, 21L}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", scale " + std::to_string(scale));
      synth::Tables whole;
      const Found ref = Detect(whole.set, mode, scale, img);
      ASSERT_EQ(ref.code, MOK);
      EXPECT_GE(ref.rects.size(), 10u) << Show(ref);
      ExpectTilesGiveTheWholeLevelsFaces(bands, mode, scale, img, ref);
    }
}

// The photo's pixels as the host hands them to the detector.
struct Yuyv {
  int w = 0, h = 0;
  std::vector<MByte> px;
  ASVLOFFSCREEN Image() { return synth::Offscreen(px, w, h); }
};

// The sample photo NAME, turned a quarter clockwise QUARTERS times and enlarged ZOOM times (each
// pixel repeated).
Yuyv Sample(const std::string &name, int quarters = 0, int zoom = 1) {
  photo::Rgba src;
  std::string err;
  Yuyv out;
  if (!photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/" + name, &src, &err)) return out;
  for (int q = 0; q < quarters; q++) src = QuarterTurn(src);
  photo::Rgba big;
  big.width = (src.width * zoom) & ~1;
  big.height = src.height * zoom;
  big.px.resize(size_t(big.width) * big.height * 4);
  for (int y = 0; y < big.height; y++)
    for (int x = 0; x < big.width; x++)
      for (int c = 0; c < 4; c++)
        big.px[(size_t(y) * big.width + x) * 4 + c] = src.px[(size_t(y / zoom) * src.width + x / zoom) * 4 + c];
  out.w = big.width;
  out.h = big.height;
  out.px.resize(size_t(out.w) * out.h * 2);
  RGBA8888_to_YUYV(big.px.data(), out.px.data(), out.w, out.h, big.width * 4);
  return out;
}

TEST(TiledSearch, PortraitsGiveTheWholeLevelsFacesInTilesAtEveryRotation) {
  const FdModelTables *def = fd_default_model_tables();
  if (def == nullptr) GTEST_SKIP() << "the face tables are not compiled in";
  const struct {
    const char *name;
    int quarters;
  } photos[] = {{"grace_hopper.jpg", 0}, {"mona_lisa.jpg", 1}, {"astronaut.png", 2}, {"faceless/chelsea.jpg", 0}};
  int faces = 0;
  for (const auto &p : photos) {
    Yuyv im = Sample(p.name, p.quarters);
    ASSERT_GT(im.w, 0) << p.name;
    const ASVLOFFSCREEN img = im.Image();
    for (MLong scale : {12L, 24L}) {
      SCOPED_TRACE(std::string(p.name) + " turned " + std::to_string(p.quarters) + ", scale " + std::to_string(scale));
      const Found ref = Detect(*def, 8, scale, img);
      ASSERT_EQ(ref.code, MOK);
      faces += int(ref.rects.size());
      for (const Tiling &t : kTilings) {
        if (t.width < 40) continue;  // hundreds of strips: the synthetic faces above cover them
        SCOPED_TRACE(t.what);
        FdModelTables tiled = *def;
        tiled.tileWidth = t.width;
        tiled.tileHeight = t.height;
        const Found got = Detect(tiled, 8, scale, img);
        EXPECT_TRUE(Same(got, ref)) << "tiles " << Show(got) << "\nwhole " << Show(ref);
      }
    }
  }
  EXPECT_GE(faces, 6);  // the portraits' faces at both scales
}

// The photo in another of the formats the host may hand over (planar and semi-planar 4:2:0, and
// 24-bit colour, whose grey is formed from B, G and R): what a tile or a patch reads of the grey
// working image is zoomed from that input as the whole image is.
struct Planes {
  std::vector<MByte> y, c, bgr;
  ASVLOFFSCREEN img{};
};
Planes InFormat(const Yuyv &im, MDWord format) {
  Planes p;
  std::memset(&p.img, 0, sizeof(p.img));
  p.img.u32PixelArrayFormat = format;
  p.img.i32Width = im.w;
  p.img.i32Height = im.h;
  if (format == ASVL_PAF_RGB24_B8G8R8) {
    p.bgr.resize(size_t(im.w) * size_t(im.h) * 3);
    YUYV_to_BGR888(im.px.data(), p.bgr.data(), im.w, im.h, im.w * 2, im.w * 3);
    p.img.ppu8Plane[0] = p.bgr.data();
    p.img.pi32Pitch[0] = im.w * 3;
    return p;
  }
  const int cw = im.w / 2, ch = im.h / 2;
  p.y.resize(size_t(im.w) * size_t(im.h));
  p.c.resize(size_t(cw) * size_t(ch) * 2);
  for (int j = 0; j < im.h; j++)
    for (int i = 0; i < im.w; i++) p.y[size_t(j) * size_t(im.w) + size_t(i)] = im.px[(size_t(j) * size_t(im.w) + size_t(i)) * 2];
  // The chroma of every second row.
  for (int j = 0; j < ch; j++)
    for (int i = 0; i < cw; i++) {
      const MByte *q = &im.px[(size_t(2 * j) * size_t(im.w) + size_t(2 * i)) * 2];
      const MByte u = q[1], v = q[3];
      if (format == ASVL_PAF_I420) {
        p.c[size_t(j) * size_t(cw) + size_t(i)] = u;
        p.c[size_t(cw) * size_t(ch) + size_t(j) * size_t(cw) + size_t(i)] = v;
      } else {  // NV21: V then U
        p.c[(size_t(j) * size_t(cw) + size_t(i)) * 2] = v;
        p.c[(size_t(j) * size_t(cw) + size_t(i)) * 2 + 1] = u;
      }
    }
  p.img.ppu8Plane[0] = p.y.data();
  p.img.pi32Pitch[0] = im.w;
  p.img.ppu8Plane[1] = p.c.data();
  if (format == ASVL_PAF_I420) {
    p.img.ppu8Plane[2] = p.c.data() + size_t(cw) * size_t(ch);
    p.img.pi32Pitch[1] = p.img.pi32Pitch[2] = cw;
  } else {
    p.img.pi32Pitch[1] = 2 * cw;
  }
  return p;
}

TEST(TiledSearch, PortraitsInOtherInputFormatsGiveTheWholeLevelsFacesInTiles) {
  const FdModelTables *def = fd_default_model_tables();
  if (def == nullptr) GTEST_SKIP() << "the face tables are not compiled in";
  const struct {
    const char *name;
    int quarters;
  } photos[] = {{"grace_hopper.jpg", 0}, {"astronaut.png", 2}, {"mona_lisa.jpg", 3}};
  const struct {
    MDWord format;
    const char *name;
  } formats[] = {{ASVL_PAF_I420, "I420"}, {ASVL_PAF_NV21, "NV21"}, {ASVL_PAF_RGB24_B8G8R8, "B8G8R8"}};
  int faces = 0;
  for (const auto &ph : photos) {
    Yuyv im = Sample(ph.name, ph.quarters);
    ASSERT_GT(im.w, 0) << ph.name;
    for (const auto &fm : formats) {
      SCOPED_TRACE(std::string(ph.name) + " turned " + std::to_string(ph.quarters) + " in " + fm.name);
      const Planes p = InFormat(im, fm.format);
      const Found ref = Detect(*def, 8, 12, p.img);
      ASSERT_EQ(ref.code, MOK);
      faces += int(ref.rects.size());
      for (const Tiling &t : {kTilings[1], kTilings[2]}) {
        SCOPED_TRACE(t.what);
        FdModelTables tiled = *def;
        tiled.tileWidth = t.width;
        tiled.tileHeight = t.height;
        const Found got = Detect(tiled, 8, 12, p.img);
        EXPECT_TRUE(Same(got, ref)) << "tiles " << Show(got) << "\nwhole " << Show(ref);
      }
    }
  }
  EXPECT_GE(faces, 9);  // each portrait's face in each format
}

// An engine at scale 48 (a working image of 960 pixels, wider than the 512-entry integral rows)
// searches its levels in tiles: the portrait enlarged twice gives its face where the label is,
// whatever the tiles' size.
TEST(TiledSearch, AWorkingImageWiderThanTheLevelBuffersIsSearchedInTiles) {
  const FdModelTables *def = fd_default_model_tables();
  if (def == nullptr) GTEST_SKIP() << "the face tables are not compiled in";
  Yuyv im = Sample("grace_hopper.jpg", 0, 2);
  ASSERT_GT(im.w, 0);
  const ASVLOFFSCREEN img = im.Image();
  const Found f = Detect(*def, 3, 48, img);
  ASSERT_EQ(f.code, MOK);
  ASSERT_EQ(f.rects.size(), 1u) << Show(f);
  // The label box's centre (262, 212) of the photo, twice.
  const MRECT &r = f.rects[0];
  EXPECT_NEAR((r.left + r.right) / 2, 524, 40) << Show(f);
  EXPECT_NEAR((r.top + r.bottom) / 2, 424, 40) << Show(f);
  EXPECT_EQ(f.orients[0], 1);
  FdModelTables small = *def;
  small.tileWidth = 300;
  small.tileHeight = 50;
  const Found g = Detect(small, 3, 48, img);
  EXPECT_TRUE(Same(g, f)) << "300 x 50 tiles " << Show(g) << "\ndefault tiles " << Show(f);
}

// The engine at scale 48 and its upright search of a whole photo of a megapixel (the quarter
// round's density in one search) fit the 32-bit target's 4 MiB detection pool: the tiles hold the
// levels, and the grey working image is not held whole.
TEST(TiledSearch, AScale48UprightSearchOfAMegapixelPhotoFitsTheDetectionPool) {
  const FdModelTables *def = fd_default_model_tables();
  if (def == nullptr) GTEST_SKIP() << "the face tables are not compiled in";
  Yuyv im = Sample("faceless/coffee.jpg", 0, 2);  // 1200 x 800: a working image of 960 x 640
  ASSERT_GT(im.w, 0);
  const MLong bytes = 0x400000;
  std::vector<MByte> buf(static_cast<size_t>(bytes));
  MHandle pool = MMemMgrCreate(buf.data(), bytes);
  ASSERT_NE(pool, nullptr);
  FaceEngineHandle e = nullptr;
  ASSERT_EQ(ZFD_InitialFaceEngine(pool, &e, 3, 48, AFF_MAX_FACES), MOK);
  ZFD_SetFaceOutPriority(e, 2);
  MRECT rects[AFF_MAX_FACES];
  MLong orients[AFF_MAX_FACES];
  FaceDetectResult r{rects, 0, orients};
  ASVLOFFSCREEN img = im.Image();
  EXPECT_EQ(ZFD_StillImageFaceDetection(pool, e, &img, &r, nullptr, nullptr), MOK);
  EXPECT_EQ(r.lFaceNum, 0);
  ZFD_UninitialFaceEngine(pool, e);
  MMemMgrDestroy(pool);
}

}  // namespace
