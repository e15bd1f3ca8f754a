// The tuned twins of the conversion kernel (every kernel set this processor runs: SSE2 and AVX2
// on x86-64, NEON on 32-bit ARM) against the portable kernel, byte for byte over the whole
// destination buffers: every format pair they serve, with and without adjustments, odd image
// sizes, source and destination offsets, and call rectangles of odd start, widths around the
// kernels' 64-pixel granule, a one-pixel template starting at the second pixel of a chroma pair
// and a packed 4:2:2 side starting inside a pixel pair (which the twin hands back to the portable
// kernel).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ampostprocess.h"
#include "pp_reference.h"
#include "../../postprocess/ampp_tuned.h"

namespace {

struct Pair {
  const char *name;
  MDWord src, dst;
  MLong adjust[3]; // brightness, contrast, saturation
};

const MDWord kYuv[] = {0x50000811, 0x50000A11, 0x70000002, 0x70000003, 0x50000010,
                       0x50000410, 0x50000210, 0x50000610, 0x50000810};
const MDWord kRgb[] = {0x16000777, 0x16001777, 0x37000777, 0x37001777, 0x15000454, 0x15001454};

std::string Hex(MDWord id) {
  char s[16];
  std::snprintf(s, sizeof(s), "%08X", static_cast<unsigned>(id));
  return s;
}

std::vector<Pair> Pairs() {
  std::vector<Pair> v;
  static std::vector<std::string> names;
  names.reserve(400);
  auto add = [&](MDWord s, MDWord d, MLong b, MLong c, MLong sat) {
    names.push_back(Hex(s) + "_to_" + Hex(d) + (b || c || sat ? "_adjusted" : ""));
    v.push_back(Pair{names.back().c_str(), s, d, {b, c, sat}});
  };
  for (MDWord y : kYuv)
    for (MDWord r : kRgb) {
      add(y, r, 0, 0, 0);
      add(r, y, 0, 0, 0);
    }
  // Chroma planes (4:2:0, 4:2:2) copied into every packed 4:2:2 order.
  for (MDWord planes : {0x50000811u, 0x50000A11u, 0x50000810u})
    for (MDWord packed : {0x50000010u, 0x50000410u, 0x50000210u, 0x50000610u}) add(planes, packed, 0, 0, 0);
  // Adjusted tables (other colour standards have only the generic three-plane layouts, which
  // take the pixel path).
  add(0x50000811, 0x16000777, 40, -70, 90);
  add(0x50000010, 0x15000454, -128, 128, -128);
  add(0x70000002, 0x37001777, 128, 30, 128);
  return v;
}

void PrintTo(const Pair &p, std::ostream *os) { *os << p.name; }

// Converts call rectangle r (routine pixels) of sub-handle sh with the portable kernel and with
// each kernel set into w x h destinations of id dstId filled alike beforehand. Returns the name of
// the first set whose bytes differ anywhere in the buffers (the plane in *plane), else null.
const char *FirstDiffering(const MPPSubHandle *sh, const MRECT &r, const ppref::Image &src, MDWord dstId, MLong w,
                           MLong h, int *plane) {
  const PPTunedKernels *const *sets = PPTunedKernelSets();
  PPCall call;
  call.x0 = r.left, call.y0 = r.top, call.x1 = r.right, call.y1 = r.bottom;
  ppref::Image want;
  want.Alloc(dstId, w, h, 0xCD);
  for (int i = 0; i < 3; ++i) {
    call.dst[i] = want.plane[i], call.dstPitch[i] = want.pitch[i];
    call.src[i] = src.plane[i], call.srcPitch[i] = src.pitch[i];
  }
  PPRunPlan(sh, sh->plan, &call);
  for (int k = 0; sets[k]; ++k) {
    ppref::Image got;
    got.Alloc(dstId, w, h, 0xCD);
    for (int i = 0; i < 3; ++i) call.dst[i] = got.plane[i];
    PPRunTuned(sh, &call, sets[k]);
    for (int i = 0; i < 3; ++i)
      if (got.buf[i] != want.buf[i]) {
        *plane = i;
        return sets[k]->name;
      }
  }
  return nullptr;
}

// A w x h I420 source for the dither twins: random, or flat mid-grey (Y 131, U and V 128), whose
// every pixel drops the same bits.
ppref::Image DitherSource(MLong w, MLong h, bool flat, unsigned seed) {
  std::mt19937 rng(seed);
  ppref::Image src;
  src.Alloc(0x50000811, w, h, 0, flat ? nullptr : &rng);
  if (flat)
    for (int i = 0; i < 3; ++i)
      for (auto &b : src.buf[i]) b = i ? 128 : 131;
  return src;
}

class PPTuned : public ::testing::TestWithParam<Pair> {};

struct Geometry {
  MLong sw, sh, offsets[4]; // source size, source x, y and destination x, y offsets
  MLong block;
};

TEST_P(PPTuned, EveryKernelSetGivesThePortableBytes) {
  const Pair &c = GetParam();
  const PPTunedKernels *const *sets = PPTunedKernelSets();
  if (!sets[0]) GTEST_SKIP() << "no tuned kernels on this processor";
  const Geometry geometries[] = {{203, 7, {0, 0, 0, 0}, MPP_BLOCK_SPLIT}, {141, 6, {3, 1, 5, 3}, 2},
                                 {66, 4, {1, 2, 2, 1}, 3}, {130, 7, {2, 1, 4, 3}, 2},
                                 // rows of more than two 512-pixel chunks, ending in a part of a granule
                                 {1101, 3, {1, 0, 3, 1}, MPP_BLOCK_SPLIT}};
  int served = 0;
  for (const Geometry &g : geometries) {
    std::mt19937 rng(77);
    ppref::Image src;
    src.Alloc(c.src, g.sw + g.offsets[0], g.sh + g.offsets[1], 0, &rng);
    MPPImageDesc dd = {c.dst, g.sw, g.sh, nullptr}, sd = {c.src, g.sw, g.sh, nullptr};
    const MLong extra[6] = {c.adjust[0], c.adjust[1], c.adjust[2], 0, 0, 0};
    MPPParams p = ppref::Params(2, 0, g.block, extra, g.offsets, 201);
    MPPHandle h = nullptr;
    ASSERT_EQ(MPPCreate(&dd, &sd, &p, &h), 0);
    for (int s = 0; s < 3; ++s) {
      const MPPSubHandle *sh = PPSubHandleOf(h, s);
      if (!sh || !sh->tuned.on) continue;
      ++served;
      const MLong X = g.offsets[2], Y = g.offsets[3];
      // Call rectangles in destination pixels (routine pixels here): whole blocks, and odd sizes
      // for the one-pixel template (block templates hand those back to the portable kernel).
      const MRECT rects[] = {{X, Y, X + (g.sw & ~1), Y + (g.sh & ~1)},
                             {X + 1, Y + 1, X + 68, Y + 4},
                             {X, Y + 1, X + 63, Y + 2},
                             {X, Y, X + g.sw, Y + g.sh},
                             {X + 1, Y + 1, X + 1 + 64, Y + 1 + 2},
                             {X + 2, Y, X + 2 + 130, Y + 4},
                             {X + 3, Y + 2, X + 3 + 2, Y + 4},
                             {X + 1, Y, X + 1 + ((g.sw - 1) & ~1), Y + 2}};
      for (const MRECT &r : rects) {
        if (r.right > X + g.sw || r.bottom > Y + g.sh) continue;
        int plane = 0;
        const char *bad = FirstDiffering(sh, r, src, c.dst, g.sw + X, g.sh + Y, &plane);
        ASSERT_FALSE(bad) << bad << " plane " << plane << ", sub-handle " << s << ", rectangle " << r.left << ","
                          << r.top << "," << r.right << "," << r.bottom << ", source " << g.sw << "x" << g.sh;
      }
    }
    MPPDestroy(h);
  }
  // Every pair of the table is one the twins serve.
  EXPECT_GT(served, 0);
}

INSTANTIATE_TEST_SUITE_P(Pairs, PPTuned, ::testing::ValuesIn(Pairs()),
                         [](const ::testing::TestParamInfo<Pair> &i) { return std::string(i.param.name); });

// The twins' colour arithmetic against the portable kernel's tables for every luma value beside
// every chroma value: the blocks of a 512 x 512 I420 image have U = block column, V = block row
// and luma (column + row + 64 k) mod 256 for their four pixels k, so along a block column or row
// the luma runs through all 256 values. Plain and strongly adjusted tables, 24- and 32-bit and
// 5-6-5 (the sets' 4-byte forms have kernels of their own): the
// plain table's chroma multipliers all fit the 16-bit multiply-add some sets form terms with, the
// adjusted table's are too large for some of them, which take the 32-bit product.
TEST(PPTunedArithmetic, EveryLumaBesideEveryChromaValue) {
  const PPTunedKernels *const *sets = PPTunedKernelSets();
  if (!sets[0]) GTEST_SKIP() << "no tuned kernels on this processor";
  for (MDWord dstId : {0x16000777u, 0x37000777u, 0x15000454u}) {
    for (MLong adjust : {0, 1}) {
      const MLong w = 512, hgt = 512;
      ppref::Image src;
      src.Alloc(0x50000811, w, hgt, 0);
      for (MLong y = 0; y < hgt; ++y)
        for (MLong x = 0; x < w; ++x)
          src.plane[0][y * src.pitch[0] + x] = static_cast<MByte>(x / 2 + y / 2 + 64 * ((x & 1) + 2 * (y & 1)));
      for (MLong y = 0; y < hgt / 2; ++y)
        for (MLong x = 0; x < w / 2; ++x) {
          src.plane[1][y * src.pitch[1] + x] = static_cast<MByte>(x);
          src.plane[2][y * src.pitch[2] + x] = static_cast<MByte>(y);
        }
      MPPImageDesc dd = {dstId, w, hgt, nullptr}, sd = {0x50000811, w, hgt, nullptr};
      const MLong extra[6] = {adjust ? -128 : 0, adjust ? 128 : 0, adjust ? 128 : 0, 0, 0, 0};
      MPPParams p = ppref::Params(2, 0, 3, extra, nullptr, 255);
      MPPHandle h = nullptr;
      ASSERT_EQ(MPPCreate(&dd, &sd, &p, &h), 0);
      const MPPSubHandle *sh = PPSubHandleOf(h, 0);
      ASSERT_TRUE(sh->tuned.on);
      const PPTunedYuv2Rgb &y2r = sh->tuned.y2r;
      int multiplyAdds = 0;
      for (const PPTunedTerm *t : {&y2r.ub, &y2r.ugx, &y2r.vr, &y2r.vgx}) multiplyAdds += t->madd != 0;
      if (adjust) EXPECT_LT(multiplyAdds, 4) << Hex(dstId);
      else EXPECT_EQ(multiplyAdds, 4) << Hex(dstId);
      int plane = 0;
      const char *bad = FirstDiffering(sh, MRECT{0, 0, w, hgt}, src, dstId, w, hgt, &plane);
      ASSERT_FALSE(bad) << bad << " " << Hex(dstId) << " adjusted " << adjust;
      MPPDestroy(h);
    }
  }
}

// The twins' RGB to YUV formulas against the portable kernel's for every red beside every green
// value at four blue values, from 3- and 4-byte RGB into planar and two-plane 4:2:0: pixel (x, y)
// of a 512 x 512 image has red x mod 256, green y mod 256 and blue 85 (x / 256 + 2 (y / 256)),
// so the first pixel of every block (whose chroma the block takes) runs through the even reds and
// greens and its neighbours through the odd ones.
TEST(PPTunedArithmetic, EveryRedBesideEveryGreenValue) {
  const PPTunedKernels *const *sets = PPTunedKernelSets();
  if (!sets[0]) GTEST_SKIP() << "no tuned kernels on this processor";
  for (MDWord srcId : {0x16000777u, 0x37000777u, 0x37001777u})
    for (MDWord dstId : {0x50000811u, 0x70000002u}) {
      const MLong w = 512, hgt = 512, bytes = srcId >> 28 == 3 ? 4 : 3;
      ppref::Image src;
      src.Alloc(srcId, w, hgt, 0);
      for (MLong y = 0; y < hgt; ++y)
        for (MLong x = 0; x < w; ++x) {
          MByte *px = src.plane[0] + y * src.pitch[0] + bytes * x;
          px[0] = static_cast<MByte>(x), px[1] = static_cast<MByte>(y);
          px[2] = static_cast<MByte>(85 * (x / 256 + 2 * (y / 256)));
          if (bytes == 4) px[3] = static_cast<MByte>(x ^ y);
        }
      MPPImageDesc dd = {dstId, w, hgt, nullptr}, sd = {srcId, w, hgt, nullptr};
      const MLong extra[6] = {0, 0, 0, 0, 0, 0};
      MPPParams p = ppref::Params(2, 0, 3, extra, nullptr, 255);
      MPPHandle h = nullptr;
      ASSERT_EQ(MPPCreate(&dd, &sd, &p, &h), 0);
      const MPPSubHandle *sh = PPSubHandleOf(h, 0);
      ASSERT_TRUE(sh->tuned.on) << Hex(srcId) << " to " << Hex(dstId);
      int plane = 0;
      const char *bad = FirstDiffering(sh, MRECT{0, 0, w, hgt}, src, dstId, w, hgt, &plane);
      ASSERT_FALSE(bad) << bad << " " << Hex(srcId) << " to " << Hex(dstId) << " plane " << plane;
      MPPDestroy(h);
    }
}

// The sampled twin (scaled, turned and mirrored YUV to RGB of 2 x 2 blocks, nearest, and copies of
// YUV into planes of halved chroma) against the portable kernel, byte for byte over the whole
// destination buffers (every plane): every YUV layout it may take into every RGB layout and into
// planar 4:2:0, each of the eight orientations, shrinking, enlarging and unit scales,
// source and destination offsets inside padded images, both block sub-handles, and call rectangles
// of odd start, runs around the 64-pixel granule and past the 256- and 512-pixel chunks, line
// counts that are not whole groups, and odd sizes (which go back to the portable kernel).
struct Sampled {
  MLong sw, sh, rw, rh; // source size, destination size in the source's orientation
  MLong offsets[4];
  MLong pad[2];         // source columns and rows past the window (none: the buffers end at its last byte)
};

class PPTunedSampled : public ::testing::TestWithParam<MDWord> {};

TEST_P(PPTunedSampled, EveryKernelSetGivesThePortableBytes) {
  const MDWord srcId = GetParam();
  const PPTunedKernels *const *sets = PPTunedKernelSets();
  if (!sets[0]) GTEST_SKIP() << "no tuned kernels on this processor";
  const Sampled geometries[] = {{141, 58, 100, 42, {3, 1, 5, 2}, {6, 2}},  {45, 30, 96, 64, {2, 3, 1, 4}, {6, 2}},
                                {66, 40, 66, 40, {0, 0, 0, 0}, {6, 2}},    {1203, 9, 1130, 6, {1, 2, 3, 0}, {6, 2}},
                                {300, 17, 134, 12, {4, 0, 0, 2}, {6, 2}},  {40, 600, 36, 530, {1, 5, 2, 3}, {6, 2}},
                                {96, 30, 96, 40, {0, 0, 0, 0}, {0, 0}},    {83, 50, 83, 50, {3, 1, 5, 2}, {6, 2}},
                                {34, 38, 34, 38, {1, 2, 0, 1}, {0, 0}},    {12, 10, 12, 10, {2, 1, 1, 3}, {0, 0}}};
  // Into every RGB layout, and copied into planes of halved chroma (of its own and another standard,
  // which takes a table and the portable kernel).
  std::vector<MDWord> targets(std::begin(kRgb), std::end(kRgb));
  targets.push_back(0x50000811);
  targets.push_back(0x50000A11);
  // And into two-plane 4:2:0 (chroma pairs V, U and U, V), which only the transposes serve.
  targets.push_back(0x70000002);
  targets.push_back(0x70000003);
  int served = 0, copies = 0, transposed = 0;
  for (MDWord dstId : targets)
    for (MLong orientation = 0; orientation < 8; ++orientation)
      for (const Sampled &g : geometries)
        for (MLong block : {2, 3}) {
          const bool swap = orientation & 1;
          const MLong dw = swap ? g.rh : g.rw, dh = swap ? g.rw : g.rh;
          std::mt19937 rng(static_cast<unsigned>(91 + orientation));
          ppref::Image src;
          // Padded rows: the image is wider and taller than the window read; or not, where a read
          // past the window's last byte leaves the buffers (which the address sanitizer reports).
          src.Alloc(srcId, g.sw + g.offsets[0] + g.pad[0], g.sh + g.offsets[1] + g.pad[1], 0, &rng);
          MPPImageDesc dd = {dstId, dw, dh, nullptr}, sd = {srcId, g.sw, g.sh, nullptr};
          MPPParams p = ppref::Params(1, orientation, block, nullptr, g.offsets, 201);
          MPPHandle h = nullptr;
          if (MPPCreate(&dd, &sd, &p, &h)) continue; // layouts with no routine for this case
          const MPPSubHandle *sh = PPSubHandleOf(h, 0);
          if (sh->tuned.on && sh->tuned.sampled) {
            ++(sh->tuned.copy ? copies : served);
            transposed += sh->tuned.transposed;
            const MLong X = sh->routineX, Y = sh->routineY;
            const MRECT rects[] = {{X, Y, X + (g.rw & ~1), Y + (g.rh & ~1)},
                                   {X + 1, Y + 1, X + 1 + 64, Y + 1 + 4},
                                   {X + 3, Y + 2, X + 3 + 66, Y + 2 + 2},
                                   {X, Y + 1, X + 62, Y + 5},
                                   {X + 2, Y, X + 2 + 1026, Y + 6},
                                   {X + 1, Y + 1, X + 1 + 33, Y + 1 + 3},
                                   {X + 1, Y + 3, X + 1 + 18, Y + 3 + 520}};
            for (const MRECT &r : rects) {
              if (r.right > X + g.rw || r.bottom > Y + g.rh) continue;
              int plane = 0;
              const char *bad = FirstDiffering(sh, r, src, dstId, dw + g.offsets[2] + 3, dh + g.offsets[3] + 1, &plane);
              ASSERT_FALSE(bad) << bad << " to " << Hex(dstId) << ", orientation " << orientation << ", block "
                                << block << ", source " << g.sw << "x" << g.sh << " to " << g.rw << "x" << g.rh
                                << ", rectangle " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
            }
          }
          MPPDestroy(h);
        }
  // Planar 4:2:0 sources are served in every orientation and scale; a layout whose pairs do not
  // share chroma under the axis exchange (full-height chroma rows) is served unturned only. Of the
  // ten geometries four are at unit scale.
  const bool halved = srcId == 0x50000811u || srcId == 0x70000002u || srcId == 0x70000003u;
  if (halved)
    EXPECT_EQ(served, 6 * 8 * 10 * 2 - 6 * 2 * 4); // unit scale unturned and unmirrored takes the unscaled twin
  else
    EXPECT_GT(served, 0);
  // Copies from 4:2:0 into both planar targets: with the 2 x 2 template every case but the unit
  // scale unturned and unmirrored (8 x 10 - 4), with the 2 x 2 or 4 x 4 one the seven turned or
  // mirrored ones at unit scale (the scaled ones take the 4 x 4 template). Those turned at unit
  // scale from three planes of bytes (4:2:0 in both plane orders, 4:2:2) are transposed: four
  // targets (two of them two-plane), four orientations, four geometries, two templates; but
  // I420 into U, V pairs turned by 90 or 270 degrees with the 4 x 4 block takes its hand-written
  // routine (two orientations, four geometries).
  const bool planes = srcId == 0x50000811u || srcId == 0x50000A11u || srcId == 0x50000810u;
  const int written = srcId == 0x50000811u ? 2 * 4 : 0;
  if (halved) {
    EXPECT_EQ(copies, 2 * (8 * 10 - 4 + 7 * 4) + (planes ? 2 * 4 * 4 * 2 - written : 0));
  } else {
    EXPECT_GT(copies, 0);
  }
  EXPECT_EQ(transposed, planes ? 4 * 4 * 4 * 2 - written : 0);
}

// Turned twins at unit scale: each source layout into each destination layout, turned with each
// mirror, over the geometries and both block templates; where `serves` takes the sub-handle, every
// kernel set against the portable kernel over the call rectangles (x, y offset from the routine's
// first pixel, width and height; zero width: the whole window's blocks). Counts the cases served,
// and of those the packed 4:2:2 sources.
struct TurnedCount {
  int served = 0, packed = 0;
};

TurnedCount CompareTurned(const std::vector<MDWord> &srcIds, const std::vector<MDWord> &dstIds,
                          const std::vector<Sampled> &geometries, const std::vector<MRECT> &rects, unsigned seed,
                          bool (*serves)(const PPTunedPlan &)) {
  TurnedCount n;
  for (MDWord srcId : srcIds)
    for (MDWord dstId : dstIds)
      for (MLong orientation : {1, 3, 5, 7})
        for (const Sampled &g : geometries)
          for (MLong block : {2, 3}) {
            std::mt19937 rng(static_cast<unsigned>(seed + orientation));
            ppref::Image src;
            src.Alloc(srcId, g.sw + g.offsets[0] + g.pad[0], g.sh + g.offsets[1] + g.pad[1], 0, &rng);
            MPPImageDesc dd = {dstId, g.rh, g.rw, nullptr}, sd = {srcId, g.sw, g.sh, nullptr};
            MPPParams p = ppref::Params(1, orientation, block, nullptr, g.offsets, 201);
            MPPHandle h = nullptr;
            if (MPPCreate(&dd, &sd, &p, &h)) continue; // layouts with no routine for this case
            const MPPSubHandle *sh = PPSubHandleOf(h, 0);
            if (sh->tuned.on && serves(sh->tuned)) {
              ++n.served;
              n.packed += sh->tuned.chroma == 2;
              const MLong X = sh->routineX, Y = sh->routineY;
              for (const MRECT &o : rects) {
                const MRECT r = o.right ? MRECT{X + o.left, Y + o.top, X + o.left + o.right, Y + o.top + o.bottom}
                                        : MRECT{X, Y, X + (g.rw & ~1), Y + (g.rh & ~1)};
                if (r.right > X + g.rw || r.bottom > Y + g.rh) continue;
                int plane = 0;
                const char *bad =
                    FirstDiffering(sh, r, src, dstId, g.rh + g.offsets[2] + 3, g.rw + g.offsets[3] + 1, &plane);
                EXPECT_FALSE(bad) << bad << ": " << Hex(srcId) << " to " << Hex(dstId) << ", orientation "
                                  << orientation << ", block " << block << ", " << g.sw << "x" << g.sh
                                  << ", rectangle " << r.left << "," << r.top << "," << r.right << "," << r.bottom
                                  << ", plane " << plane;
                if (bad) {
                  MPPDestroy(h);
                  return n;
                }
              }
            }
            MPPDestroy(h);
          }
  return n;
}

// RGB into planar 4:2:0 turned at unit scale, with each mirror and both block templates (converted
// as it lies, then transposed): every kernel set against the portable kernel over every RGB layout,
// offsets, sizes below, between and past the 32-row bands and 512-pixel chunks, call rectangles of
// odd start; the cases served counted.
TEST(PPTunedRgbTurned, EveryKernelSetGivesThePortableBytes) {
  if (!PPTunedKernelSets()[0]) GTEST_SKIP() << "no tuned kernels on this processor";
  const std::vector<Sampled> geometries = {{83, 50, 83, 50, {3, 1, 5, 2}, {6, 2}},
                                           {34, 38, 34, 38, {1, 2, 0, 1}, {0, 0}},
                                           {12, 10, 12, 10, {2, 1, 1, 3}, {0, 0}},
                                           {1100, 20, 1100, 20, {1, 0, 2, 1}, {6, 2}}};
  const TurnedCount n =
      CompareTurned({std::begin(kRgb), std::end(kRgb)}, {0x50000811u, 0x50000A11u}, geometries,
                    {{0, 0, 0, 0}, {1, 3, 64, 18}, {3, 1, 520, 2}, {1, 1, 33, 3}}, 17,
                    [](const PPTunedPlan &t) { return t.rgbTurned != 0; });
  // Every case: six layouts, two targets, four orientations, four geometries, two templates.
  EXPECT_EQ(n.served, 6 * 2 * 4 * 4 * 2);
}

// YUV to RGB turned at unit scale where a destination pair's two pixels take different chroma
// (full-height chroma rows; converted as the source lies, then the pixels turned): every kernel set
// against the portable kernel over every YUV layout into every RGB layout, each mirror, both block
// templates, offsets, sizes below, between and past the 16-row bands and 256-pixel runs, call
// rectangles of odd start (blocks then on odd source columns, which go to the portable kernel);
// the cases served counted.
TEST(PPTunedRowsTurned, EveryKernelSetGivesThePortableBytes) {
  if (!PPTunedKernelSets()[0]) GTEST_SKIP() << "no tuned kernels on this processor";
  const std::vector<Sampled> geometries = {{83, 50, 83, 50, {3, 1, 5, 2}, {6, 2}},
                                           {34, 38, 34, 38, {1, 2, 0, 1}, {0, 0}},
                                           {12, 10, 12, 10, {2, 1, 1, 3}, {0, 0}},
                                           {600, 20, 600, 20, {1, 0, 2, 1}, {6, 2}}};
  const TurnedCount n = CompareTurned(
      {std::begin(kYuv), std::end(kYuv)}, {std::begin(kRgb), std::end(kRgb)}, geometries,
      {{0, 0, 0, 0}, {1, 3, 64, 18}, {2, 1, 66, 34}, {3, 1, 520, 2}, {2, 1, 258, 4}, {1, 1, 33, 3}}, 29,
      [](const PPTunedPlan &t) { return t.rowsTurned != 0; });
  // The layouts with full-height chroma rows (packed 4:2:2 in its four orders, planar 4:2:2, with
  // either template) in each orientation and geometry.
  EXPECT_EQ(n.served, 5 * 6 * 4 * 4 * 2);
  EXPECT_EQ(n.packed, 4 * 6 * 4 * 4 * 2);
}

// Turned conversions whose twin turns the whole rectangle in its own tiles (RGB into planes, YUV
// into RGB, plane copies) through the front end, against the per-pixel model over the whole buffers: destination
// heights that end in a whole band, in a band an even and an odd number of rows tall, and below
// one band, each mirror (the odd last band then lies first in routine order, where the bands'
// blocks are not one grid and go band by band), every template, whole windows and rectangles,
// nearest at unit scale and bilinear, resized (shrunk across the destination, enlarged down it).
// Both ways are counted.
TEST(PPTunedTurnedWhole, CoresOfAllBandsInOneCallGiveTheModelsBytes) {
  if (!PPTunedKernelSets()[0]) GTEST_SKIP() << "no tuned kernels on this processor";
  const MDWord pairs[][2] = {{0x37000777, 0x50000811}, {0x16001777, 0x50000A11}, {0x15000454, 0x50000811},
                             {0x50000811, 0x50000811}, {0x50000811, 0x70000002}, {0x50000A11, 0x70000003},
                             {0x50000010, 0x37000777}, {0x50000A11, 0x15000454}, {0x50000610, 0x16000777}};
  const MLong offsets[4] = {2, 1, 3, 1};
  int merged = 0, apart = 0, filtered = 0;
  for (const auto &pair : pairs)
    for (MLong orientation : {1, 3, 5, 7})
      for (MLong sw : {96, 78, 83, 21})
        for (MLong sh : {50, 37})
          for (MLong block : {2, 3, MPP_BLOCK_SPLIT})
            for (int part = 0; part < 4; ++part) {
              const MLong sampling = part < 2 ? 1 : 2;
              std::mt19937 rng(static_cast<unsigned>(sw * 7 + orientation));
              ppref::Image src, got, want;
              src.Alloc(pair[0], sw + offsets[0] + 1, sh + offsets[1] + 1, 0, &rng);
              const MLong dw = sampling == 1 ? sh : sh * 3 / 4 + 1, dh = sampling == 1 ? sw : sw + 9;
              got.Alloc(pair[1], dw + offsets[2] + 2, dh + offsets[3] + 1, 0xCD);
              want.Alloc(pair[1], dw + offsets[2] + 2, dh + offsets[3] + 1, 0xCD);
              MPPImageDesc dd = {pair[1], dw, dh, nullptr}, sd = {pair[0], sw, sh, nullptr};
              MPPParams p = ppref::Params(sampling, orientation, block, nullptr, offsets, 201);
              MPPHandle h = nullptr;
              ASSERT_EQ(MPPCreate(&dd, &sd, &p, &h), MOK);
              const MRECT inner = {offsets[2] + 1, offsets[3] + 3, offsets[2] + dw - 2, offsets[3] + dh - 1};
              const MRECT *rect = part & 1 ? &inner : nullptr;
              for (int s = 0; s < 3; ++s) {
                const MPPSubHandle *sub = PPSubHandleOf(h, s);
                if (!sub || sub->pfnGenerated || !sub->tuned.on ||
                    !(sub->tuned.rgbTurned || sub->tuned.rowsTurned || sub->tuned.transposed || sub->tuned.filtered))
                  continue;
                const MRECT window = {sub->dstX, sub->dstY, sub->dstX + sub->dstW, sub->dstY + sub->dstH};
                PPCall all{};
                const bool one = PPTurnedCoreInOne(sub, window, 32, &all);
                ++(one ? merged : apart);
                filtered += one && sub->tuned.filtered;
              }
              ASSERT_EQ(MPProcess(h, got.plane, rect, got.pitch, src.plane, src.pitch), MOK);
              ppref::Process(h, &want, rect, src);
              for (int i = 0; i < 3; ++i)
                ASSERT_TRUE(got.buf[i] == want.buf[i])
                    << Hex(pair[0]) << " to " << Hex(pair[1]) << ", orientation " << orientation << ", " << sw << "x"
                    << sh << ", block " << block << ", part " << part << ", plane " << i;
              MPPDestroy(h);
            }
#if defined(__arm__)
  // There the generated code serves these templates: the bands go one by one.
  EXPECT_EQ(merged, 0);
#else
  EXPECT_GT(merged, 0);
  EXPECT_GT(apart, 0);
  EXPECT_GT(filtered, 0);
#endif
}

INSTANTIATE_TEST_SUITE_P(Layouts, PPTunedSampled, ::testing::ValuesIn(kYuv),
                         [](const ::testing::TestParamInfo<MDWord> &i) { return Hex(i.param); });

} // namespace

// The twin of the hand-written I420 to 5-6-5 routine with error carry against that routine, byte
// for byte over the whole destination: image sizes odd and even (a last block row of one row, a
// last block of one column), widths around the 64-pixel granule, runs of 16 pixels short of it
// and past the 512-pixel chunk,
// source and destination offsets inside padded buffers, and call rectangles starting on odd rows
// and columns (unscaled, the latter handed back to the routine) whose carries run from their own
// first pixel; scaled with nearest samples (shrunk, enlarged, odd factors, one axis at unit
// scale, both rows of a pair in one chroma row or in two; steps across of exactly 2, 3 and 1/3),
// where the two pixels of a pair read different chroma. A flat mid-grey source, whose every pixel
// drops the same bits, makes a wrong carry show.
TEST(PPTunedDither, EveryKernelSetGivesTheRoutinesBytes) {
  const PPTunedKernels *const *sets = PPTunedKernelSets();
  if (!sets[0]) GTEST_SKIP() << "no tuned kernels on this processor";
  struct Case {
    MLong w, h, offsets[4];
    bool flat;
    MLong sw = 0, sh = 0; // the source's size where scaled
  };
  const Case cases[] = {{64, 2, {0, 0, 0, 0}, false},    {130, 7, {0, 0, 0, 0}, false}, {203, 5, {2, 1, 3, 2}, false},
                        {577, 4, {4, 2, 1, 0}, false},   {1100, 3, {0, 3, 2, 5}, false}, {127, 9, {1, 1, 0, 0}, false},
                        {1, 3, {0, 0, 0, 0}, false},     {66, 1, {2, 0, 0, 0}, false},   {256, 6, {0, 0, 0, 0}, true},
                        {48, 4, {0, 1, 2, 0}, false},    {1054, 5, {1, 0, 0, 1}, false}, {1040, 4, {0, 0, 0, 0}, true},
                        {300, 8, {0, 0, 0, 0}, false, 400, 11},   {130, 7, {2, 1, 3, 2}, false, 61, 3},
                        {577, 5, {4, 2, 1, 0}, false, 1000, 9},   {1100, 4, {0, 3, 2, 5}, false, 1100, 7},
                        {256, 6, {1, 0, 0, 1}, true, 301, 9},     {67, 9, {1, 1, 0, 0}, false, 200, 9},
                        {1035, 3, {3, 0, 1, 0}, false, 517, 2},  {515, 6, {0, 1, 1, 0}, false, 1030, 18},
                        {601, 5, {2, 0, 0, 3}, false, 200, 5},    {257, 7, {1, 2, 0, 1}, true, 771, 20}};
  for (const Case &c : cases) {
    const MLong sw = c.sw ? c.sw : c.w, sh0 = c.sh ? c.sh : c.h;
    const ppref::Image src = DitherSource(sw + c.offsets[0], sh0 + c.offsets[1], c.flat,
                                          static_cast<unsigned>(c.w * 31 + c.h + sw));
    MPPImageDesc dd = {0x15000454, c.w, c.h, nullptr}, sd = {0x50000811, sw, sh0, nullptr};
    const MLong extra[6] = {0, 0, 0, 1, 0, 0};
    MPPParams p = ppref::Params(1, 0, 3, extra, c.offsets, 255);
    MPPHandle h = nullptr;
    ASSERT_EQ(MPPCreate(&dd, &sd, &p, &h), 0);
    const MPPSubHandle *sh = PPSubHandleOf(h, 0);
    ASSERT_EQ(sh->lRoutineKind, 1);
    ASSERT_TRUE(sh->tuned.on && sh->tuned.dither) << c.w << "x" << c.h << " from " << sw << "x" << sh0;
    const MLong X = c.offsets[2], Y = c.offsets[3];
    const MRECT rects[] = {{X, Y, X + c.w, Y + c.h},
                           {X, Y + 1, X + c.w, Y + c.h},
                           {X + 1, Y, X + c.w, Y + c.h},
                           {X + 2, Y + 1, X + std::min<MLong>(c.w, 2 + 65), Y + c.h}};
    for (const MRECT &r : rects) {
      if (r.left >= r.right || r.top >= r.bottom) continue;
      PPCall call = {r.left, r.top, r.right, r.bottom, {}, {}, {}, {}};
      ppref::Image want;
      want.Alloc(0x15000454, c.w + X, c.h + Y, 0xCD);
      for (int i = 0; i < 3; ++i)
        call.dst[i] = want.plane[i], call.dstPitch[i] = want.pitch[i], call.src[i] = src.plane[i],
        call.srcPitch[i] = src.pitch[i];
      sh->pfnRoutine(sh, &call);
      for (int k = 0; sets[k]; ++k) {
        ppref::Image got;
        got.Alloc(0x15000454, c.w + X, c.h + Y, 0xCD);
        call.dst[0] = got.plane[0];
        PPRunTuned(sh, &call, sets[k]);
        ASSERT_EQ(got.buf[0], want.buf[0]) << sets[k]->name << ", " << c.w << "x" << c.h << " from " << sw << "x"
                                           << sh0 << ", rectangle " << r.left << "," << r.top << "," << r.right << ","
                                           << r.bottom;
      }
    }
    MPPDestroy(h);
  }
}


// The dither twin serving the one-pixel template (the strips around a split handle's blocks, and
// handles of that template), which walks its call row by row, each pixel with its own chroma,
// against the portable kernel, byte for byte over the whole destination: unscaled from even and
// odd source columns (where a pixel pair straddles two chroma columns), shrunk and enlarged with
// nearest samples, a table with adjustments, source and destination offsets, rows past the
// 512-pixel chunk, and call rectangles shaped as a split handle's strips (four rows across, four
// columns down), single rows and columns, and odd starts. A flat mid-grey source, whose every
// pixel drops the same bits, makes a wrong carry from one row to the next show.
TEST(PPTunedDither, OnePixelTemplateGivesThePortableBytes) {
  const PPTunedKernels *const *sets = PPTunedKernelSets();
  if (!sets[0]) GTEST_SKIP() << "no tuned kernels on this processor";
  struct Case {
    MLong w, h, offsets[4];
    bool flat;
    MLong sw, sh; // the source's size
    MLong brightness;
  };
  const Case cases[] = {{203, 9, {0, 0, 0, 0}, false, 203, 9, 0},      {130, 7, {1, 1, 3, 2}, false, 130, 7, 0},
                        {1100, 5, {3, 0, 2, 1}, false, 1100, 5, 0},    {257, 8, {0, 0, 0, 0}, true, 257, 8, 0},
                        {300, 8, {0, 1, 0, 0}, false, 400, 11, 0},     {131, 9, {2, 1, 1, 3}, false, 61, 4, 0},
                        {1035, 6, {1, 0, 0, 0}, false, 1500, 13, 0},   {96, 6, {0, 0, 1, 1}, true, 97, 7, 0},
                        {150, 6, {1, 2, 0, 0}, false, 150, 6, 60}};
  int served = 0;
  for (const Case &c : cases) {
    const ppref::Image src =
        DitherSource(c.sw + c.offsets[0], c.sh + c.offsets[1], c.flat, static_cast<unsigned>(c.w * 7 + c.sw));
    MPPImageDesc dd = {0x15000454, c.w, c.h, nullptr}, sd = {0x50000811, c.sw, c.sh, nullptr};
    const MLong extra[6] = {c.brightness, 0, 0, 1, 0, 0};
    MPPParams p = ppref::Params(1, 0, 1, extra, c.offsets, 255);
    MPPHandle h = nullptr;
    ASSERT_EQ(MPPCreate(&dd, &sd, &p, &h), 0);
    const MPPSubHandle *sh = PPSubHandleOf(h, 0);
    ASSERT_TRUE(sh->plan.dither && sh->plan.bw == 1 && sh->plan.bh == 1);
    if (!sh->tuned.on) {
      MPPDestroy(h);
      continue;
    }
    ++served;
    ASSERT_TRUE(sh->tuned.dither && sh->tuned.pixel);
    const MLong X = c.offsets[2], Y = c.offsets[3];
    const MRECT rects[] = {{X, Y, X + c.w, Y + c.h},
                           {X, Y, X + c.w, Y + 4},
                           {X, Y + 4, X + 4, Y + c.h},
                           {X + 1, Y + 1, X + c.w, Y + 2},
                           {X + 3, Y + 1, X + 4, Y + c.h},
                           {X + 1, Y + 2, X + std::min<MLong>(c.w, 1 + 67), Y + c.h}};
    for (const MRECT &r : rects) {
      if (r.right > X + c.w || r.bottom > Y + c.h || r.left >= r.right || r.top >= r.bottom) continue;
      int plane = 0;
      const char *bad = FirstDiffering(sh, r, src, 0x15000454, c.w + X, c.h + Y, &plane);
      ASSERT_FALSE(bad) << bad << ", " << c.w << "x" << c.h << " from " << c.sw << "x" << c.sh << ", rectangle "
                        << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
    MPPDestroy(h);
  }
  // The plain tables are served at least.
  EXPECT_GE(served, 8);
}

// The bilinear twin (YUV with halved chroma planes, a plane of chroma pairs or packed 4:2:2 to RGB
// of 2 x 2 blocks, resized) against the portable kernel, byte for byte over the whole destination:
// each RGB layout, planar 4:2:0 in both plane orders, two-plane 4:2:0 in both pair orders, planar
// 4:2:2 and packed 4:2:2 in its four byte orders (whose block's second row takes chroma of its own,
// and turned its first row's second pixel too), unturned and turned with each mirror, scale factors from
// just below 1 to below 1/3, and enlarging
// (exactly 2 and 4 times, odd factors, a unit step across with rows enlarged, one axis enlarged
// and the other shrunk: the positions past the first and last columns and rows kept at the edge),
// odd sizes, source and destination offsets, padded and unpadded buffers (a read past the window's
// last byte leaves them), and call rectangles of odd start, runs around the 64-pixel granule and
// past the 512-pixel chunk, and odd sizes (handed back to the portable kernel).
TEST(PPTunedFiltered, EveryKernelSetGivesThePortableBytes) {
  const PPTunedKernels *const *sets = PPTunedKernelSets();
  if (!sets[0]) GTEST_SKIP() << "no tuned kernels on this processor";
  const Sampled geometries[] = {{400, 30, 300, 22, {0, 0, 0, 0}, {0, 0}},   {141, 58, 100, 42, {3, 1, 5, 2}, {6, 2}},
                                {1203, 9, 1130, 6, {1, 2, 3, 0}, {0, 0}},   {300, 17, 98, 5, {4, 0, 0, 2}, {0, 0}},
                                {97, 33, 96, 32, {2, 3, 1, 4}, {6, 2}},     {1500, 12, 1499, 10, {0, 1, 0, 0}, {0, 0}},
                                {2000, 8, 729, 4, {5, 0, 2, 1}, {3, 1}},    {150, 20, 400, 54, {0, 0, 0, 0}, {0, 0}},
                                {97, 13, 194, 26, {3, 1, 5, 2}, {6, 2}},    {301, 9, 1204, 36, {1, 2, 3, 0}, {0, 0}},
                                {200, 15, 200, 31, {2, 1, 0, 3}, {0, 0}},   {400, 9, 300, 27, {2, 3, 1, 4}, {6, 2}},
                                {129, 40, 520, 20, {5, 0, 2, 1}, {3, 1}},   {63, 7, 65, 9, {1, 1, 1, 1}, {0, 0}},
                                {3, 2, 130, 6, {0, 1, 2, 0}, {0, 0}}};
  const MDWord sources[] = {0x50000811u, 0x50000A11u, 0x50000810u, 0x70000002u, 0x70000003u,
                            0x50000010u, 0x50000410u, 0x50000210u, 0x50000610u};
  int served = 0;
  for (MDWord srcId : sources)
    for (MDWord dstId : kRgb)
      for (MLong orientation = 0; orientation < 8; ++orientation)
        for (const Sampled &g : geometries) {
          const bool swap = orientation & 1;
          const MLong dw = swap ? g.rh : g.rw, dh = swap ? g.rw : g.rh;
          std::mt19937 rng(static_cast<unsigned>(g.sw + 7 * g.rw + orientation));
          ppref::Image src;
          src.Alloc(srcId, g.sw + g.offsets[0] + g.pad[0], g.sh + g.offsets[1] + g.pad[1], 0, &rng);
          MPPImageDesc dd = {dstId, dw, dh, nullptr}, sd = {srcId, g.sw, g.sh, nullptr};
          MPPParams p = ppref::Params(2, orientation, 2, nullptr, g.offsets, 201);
          MPPHandle h = nullptr;
          ASSERT_EQ(MPPCreate(&dd, &sd, &p, &h), 0);
          const MPPSubHandle *sh = PPSubHandleOf(h, 0);
          // Turned, a block is walked down its columns first, so with full-height chroma rows
          // its second pixel takes the chroma of the pixel below the first.
          ASSERT_TRUE(sh->tuned.on && sh->tuned.filtered)
              << Hex(srcId) << " to " << Hex(dstId) << ", orientation " << orientation;
          {
            ++served;
            const MLong X = sh->routineX, Y = sh->routineY;
            const MRECT rects[] = {{X, Y, X + (g.rw & ~1), Y + (g.rh & ~1)}, {X + 1, Y + 1, X + 1 + 64, Y + 1 + 4},
                                   {X + 3, Y + 2, X + 3 + 66, Y + 2 + 2},    {X, Y + 1, X + 62, Y + 5},
                                   {X + 2, Y, X + 2 + 1026, Y + 4},           {X + 1, Y + 1, X + 1 + 33, Y + 1 + 3},
                                   {X + 1, Y + 3, X + 1 + 18, Y + 3 + 34},    {X, Y, X + g.rw, Y + g.rh}};
            for (const MRECT &r : rects) {
              if (r.right > X + g.rw || r.bottom > Y + g.rh) continue;
              int plane = 0;
              const char *bad = FirstDiffering(sh, r, src, dstId, dw + g.offsets[2] + 3, dh + g.offsets[3] + 1, &plane);
              ASSERT_FALSE(bad) << bad << ", " << Hex(srcId) << " to " << Hex(dstId) << ", orientation "
                                << orientation << ", " << g.sw << "x" << g.sh << " to " << g.rw << "x" << g.rh
                                << ", rectangle " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
            }
          }
          MPPDestroy(h);
        }
  EXPECT_EQ(served, 9 * 6 * 8 * static_cast<int>(std::size(geometries)));
}
