// The detector's levels searched in tiles (bands of rows cut into strips side by side): on images
// whose levels fit the whole-level buffers, asking for tiles of any size gives the very same faces,
// byte for byte, as the whole-level search (faces straddling a strip's border, at the image's last
// columns, strips owning fewer columns than a window is wide, bands of a single row, every
// rotation, the part search); and an engine whose working image is wider than the buffers hold
// searches it in tiles and finds the face there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aff_context.h"
#include "fd_engine.h"
#include "photo_decode.h"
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

// One detection by a fresh engine of the table set: the whole image, or PART of it.
Found Detect(const FdModelTables &t, MLong mode, MLong scale, const ASVLOFFSCREEN &in,
             const FdPartSearch *part = nullptr) {
  Found f;
  FaceEngineHandle e = nullptr;
  f.code = ZFD_InitialFaceEngineWithTables(nullptr, &e, mode, scale, 32, &t);
  if (f.code != MOK) return f;
  ZFD_SetFaceOutPriority(e, 2);
  std::vector<MRECT> rects(64);
  std::vector<MLong> orients(64);
  FaceDetectResult r{rects.data(), 0, orients.data()};
  ASVLOFFSCREEN img = in;
  f.code = part != nullptr ? ZFD_StillImagePartDetection(nullptr, e, &img, part, &r)
                           : ZFD_StillImageFaceDetection(nullptr, e, &img, &r, nullptr, nullptr);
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
      const FdPartSearch part{100, 0, 380, 360, 30, 70, 0};
      const Found refPart = Detect(whole.set, mode, scale, img, &part);
      ASSERT_EQ(refPart.code, MOK);
      EXPECT_GE(refPart.rects.size(), 3u) << Show(refPart);
      for (const Tiling &t : kTilings) {
        SCOPED_TRACE(t.what);
        synth::Tables tiled;
        tiled.set.tileWidth = t.width;
        tiled.set.tileHeight = t.height;
        const Found got = Detect(tiled.set, mode, scale, img);
        EXPECT_TRUE(Same(got, ref)) << "tiles " << Show(got) << "\nwhole " << Show(ref);
        const Found gotPart = Detect(tiled.set, mode, scale, img, &part);
        EXPECT_TRUE(Same(gotPart, refPart)) << "tiles " << Show(gotPart) << "\nwhole " << Show(refPart);
      }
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
  for (int q = 0; q < quarters; q++) {
    photo::Rgba t;
    t.width = src.height;
    t.height = src.width;
    t.px.resize(src.px.size());
    for (int y = 0; y < src.height; y++)
      for (int x = 0; x < src.width; x++)
        for (int c = 0; c < 4; c++)
          t.px[(size_t(x) * t.width + size_t(src.height - 1 - y)) * 4 + c] = src.px[(size_t(y) * src.width + x) * 4 + c];
    src = t;
  }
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

}  // namespace
