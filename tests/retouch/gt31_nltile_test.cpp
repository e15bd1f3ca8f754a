// The non-local mean's tuned tile kernels (every twin the processor runs) against the portable one,
// byte for byte, on the sample
// photographs' luminance (unsigned samples) and on a detail band made from it (signed samples),
// over every search, tile size, strength and a range of noise levels; and the filter's guard on
// searches larger than its candidate list.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gt31_nltile.h"
#include "photo_decode.h"

namespace {

// A plane of the photo's grey values with a border of 16 repeated samples on every side, as the
// filter's blocks have their mirror-filled margins; signed: the photo less its 3 x 3 box mean,
// clamped as a pyramid's detail band is.
struct PhotoPlane {
  MLong w = 0, h = 0, pitch = 0;
  std::vector<MByte> px;
  MByte *at(MLong x, MLong y) { return px.data() + (y + 16) * pitch + x + 16; }
};

PhotoPlane LoadPlane(const char *name, bool detail) {
  PhotoPlane p;
  photo::Rgba img;
  std::string err;
  if (!photo::DecodeFile(std::string(SP_SOURCE_DIR) + "/samples/" + name, &img, &err)) return p;
  p.w = img.width;
  p.h = img.height;
  p.pitch = p.w + 32;
  p.px.assign((size_t)p.pitch * (p.h + 32), 0);
  auto grey = [&](MLong x, MLong y) {
    x = x < 0 ? 0 : x >= p.w ? p.w - 1 : x;
    y = y < 0 ? 0 : y >= p.h ? p.h - 1 : y;
    const uint8_t *q = &img.px[((size_t)y * p.w + x) * 4];
    return (MLong)((77 * q[0] + 150 * q[1] + 29 * q[2]) >> 8);
  };
  for (MLong y = -16; y < p.h + 16; ++y)
    for (MLong x = -16; x < p.w + 16; ++x) {
      MLong v = grey(x, y);
      if (detail) {
        MLong box = 0;
        for (MLong dy = -1; dy <= 1; ++dy)
          for (MLong dx = -1; dx <= 1; ++dx) box += grey(x + dx, y + dy);
        v = 3 * (v - box / 9);
        v = v < -128 ? -128 : v > 127 ? 127 : v;
      }
      *p.at(x, y) = (MByte)v;
    }
  return p;
}

struct Search {
  MLong r1, r2;
};

// Every tuned tile kernel this build and processor run.
std::vector<GT31NLTileFn> TunedKernels() {
  std::vector<GT31NLTileFn> fns((size_t)GT31NL_TunedKernels(nullptr, 0));
  GT31NL_TunedKernels(fns.data(), (MLong)fns.size());
  return fns;
}

TEST(Gt31NLTile, TunedKernelsWriteThePortableSamples) {
  const std::vector<GT31NLTileFn> kernels = TunedKernels();
  if (kernels.empty()) GTEST_SKIP() << "this build has no tuned tile kernel";
  EXPECT_EQ(kernels.back(), GT31NL_OneBlockTuned());
  for (size_t which = 0; which < kernels.size(); ++which) {
    SCOPED_TRACE("tuned kernel " + std::to_string(which));
    const GT31NLTileFn tuned = kernels[which];
    GT31NLTable table{nullptr, 0};
    ASSERT_EQ(0, GT31CreateNLTable(nullptr, &table));
    std::vector<MByte> work(4096);
    // The filter's searches (ring of 3; one ring step and two extensions; one ring step; two
    // extensions from the tile alone), one more extension than it asks for, and the other
    // searches reaching 2 to 4 samples (a ring of 2; extensions far enough to reach 4 from each
    // ring).
    const Search searches[] = {{3, 0}, {1, 2}, {1, 0}, {0, 2}, {3, 1}, {2, 0}, {2, 2}, {1, 3}, {0, 4}};
    const MLong nSearches = (MLong)(sizeof searches / sizeof searches[0]);
    const MLong strengths[] = {0, 77, 128, 255, 256};
    const MLong noises[] = {1, 4, 17, 40, 64, 255};
    const MLong hs[] = {2, 20, 40};
    long tiles = 0;
    for (const char *name : {"grace_hopper.jpg", "mona_lisa.jpg", "astronaut.png"})
      for (bool detail : {false, true}) {
        PhotoPlane p = LoadPlane(name, detail);
        ASSERT_GT(p.w, 0) << name;
        const MDWord fmt = detail ? GT31_SAMPLE_I8 : GT31_SAMPLE_U8;
        for (MLong t : {8, 4}) {
          // Tiles at an odd phase on a coarse grid, up to the photo's edge and a little past it.
          MLong k = 0;
          for (MLong y = -3; y + t <= p.h + 3; y += 37)
            for (MLong x = -5; x + t <= p.w + 5; x += 29, ++k) {
              const Search &sr = searches[k % nSearches];
              const MLong s = strengths[(k / 5) % 5], n = noises[(k / 3) % 6], h = hs[(k / 7) % 3];
              MByte want[64], got[64];
              GT31NL_OneBlock_C(p.at(x, y), p.pitch, want, t, fmt, t, sr.r2, sr.r1, s, n, h, &table, work.data());
              tuned(p.at(x, y), p.pitch, got, t, fmt, t, sr.r2, sr.r1, s, n, h, &table, work.data());
              for (MLong i = 0; i < t * t; ++i)
                ASSERT_EQ(want[i], got[i]) << name << (detail ? " detail" : " luma") << " tile " << x << "," << y
                                           << " t" << t << " r1 " << sr.r1 << " r2 " << sr.r2 << " s " << s << " n " << n
                                           << " h " << h << " sample " << i;
              ++tiles;
            }
        }
      }
    EXPECT_GT(tiles, 1000);
    // In place, as the filter runs it: the tile's own samples are read before any is written.
    PhotoPlane a = LoadPlane("grace_hopper.jpg", false), b = a;
    for (MLong y = 40; y < 200; y += 8)
      for (MLong x = 40; x < 200; x += 8) {
        GT31NL_OneBlock_C(a.at(x, y), a.pitch, a.at(x, y), a.pitch, GT31_SAMPLE_U8, 8, 0, 3, 60, 30, 40, &table,
                          work.data());
        tuned(b.at(x, y), b.pitch, b.at(x, y), b.pitch, GT31_SAMPLE_U8, 8, 0, 3, 60, 30, 40, &table, work.data());
      }
    EXPECT_EQ(a.px, b.px);
    GT31ReleaseNLTable(nullptr, &table);
  }
}

// The tuned kernel's exact mean against the integer quotient for every total weight up to
// kNLMaxCandidates copies of weight 255 (the similarity table's weights are at most 16) and both
// ends of every mean's range of sums (the mean is at most 255; the quotient is monotonic in the
// sum, so the ends cover the range).
TEST(Gt31NLTile, TunedMeanIsTheIntegerQuotientOfEveryReachableSum) {
  MLong probe = 0, out = 0;
  if (GT31NL_MeanQuotientTuned(&probe, 0, 1, &out) == 0) GTEST_SKIP() << "this build has no tuned tile kernel";
  std::vector<MLong> a(2 * 256), q(a.size());
  long wrong = 0;
  for (MLong d = 1; d <= gt31::kNLMaxCandidates * 255; ++d) {
    for (MLong m = 0; m < 256; ++m) a[2 * m] = m * d, a[2 * m + 1] = m * d + d - 1;
    ASSERT_EQ(1, GT31NL_MeanQuotientTuned(a.data(), (MLong)a.size(), d, q.data()));
    for (size_t i = 0; i < a.size(); ++i)
      if (q[i] != a[i] / d && wrong++ < 5) ADD_FAILURE() << a[i] << " / " << d << " gave " << q[i];
  }
  EXPECT_EQ(0, wrong);
}

// The largest sums a tile can reach: flat planes at either end of the samples' range, where every
// candidate takes part with the table's largest weight, and stripes and a checker of both ends,
// every search (up to the whole candidate list), size, strength and noise level.
TEST(Gt31NLTile, TunedKernelsAtTheLargestWeightsAndSamples) {
  const std::vector<GT31NLTileFn> kernels = TunedKernels();
  if (kernels.empty()) GTEST_SKIP() << "this build has no tuned tile kernel";
  for (size_t which = 0; which < kernels.size(); ++which) {
    SCOPED_TRACE("tuned kernel " + std::to_string(which));
    const GT31NLTileFn tuned = kernels[which];
    GT31NLTable table{nullptr, 0};
    ASSERT_EQ(0, GT31CreateNLTable(nullptr, &table));
    std::vector<MByte> work(4096);
    const MLong pitch = 48;
    const Search searches[] = {{3, 0}, {1, 2}, {1, 0}, {0, 2}, {3, 1}, {2, 4}, {3, 5}};
    for (bool isSigned : {false, true})
      for (int pattern = 0; pattern < 5; ++pattern) {
        std::vector<MByte> plane((size_t)pitch * pitch);
        for (MLong y = 0; y < pitch; ++y)
          for (MLong x = 0; x < pitch; ++x) {
            const bool cases[5] = {false, true, (x & 1) != 0, y % 3 == 0, ((x ^ y) & 1) != 0};
            const bool high = cases[pattern];
            plane[(size_t)y * pitch + x] = isSigned ? (MByte)(high ? 127 : -128) : (MByte)(high ? 255 : 0);
          }
        const MByte *centre = plane.data() + 20 * pitch + 20;
        for (const Search &sr : searches)
          for (MLong t : {8, 4})
            for (MLong s : {0, 1, 255, 256})
              for (MLong n : {1, 64, 255}) {
                MByte want[64], got[64];
                const MDWord fmt = isSigned ? GT31_SAMPLE_I8 : GT31_SAMPLE_U8;
                GT31NL_OneBlock_C(centre, pitch, want, t, fmt, t, sr.r2, sr.r1, s, n, 40, &table, work.data());
                tuned(centre, pitch, got, t, fmt, t, sr.r2, sr.r1, s, n, 40, &table, work.data());
                for (MLong i = 0; i < t * t; ++i)
                  ASSERT_EQ(want[i], got[i]) << (isSigned ? "signed" : "unsigned") << " pattern " << pattern
                                             << " t" << t << " r1 " << sr.r1 << " r2 " << sr.r2 << " s " << s << " n " << n
                                             << " sample " << i;
              }
      }
    GT31ReleaseNLTable(nullptr, &table);
  }
}

// Every kernel reads no sample outside the neighbourhood of the patch that the portable kernel
// copies: rows -R .. 7 + R and columns -Rc .. 7 + Rc around the patch (R the search's reach, Rc
// that rounded up to a multiple of 4). Each plane here is exactly that neighbourhood, on the heap,
// so a read past it is an overflow that the sanitizer build reports; the tuned kernels write the
// portable kernel's samples. Every reach from 0 to 6 (with and without a ring, the searches that
// the 64-byte twin takes and some beyond), both tile sizes and sample kinds, smooth noise (most
// copies take part) and noise at full range (few do).
TEST(Gt31NLTile, KernelsReadOnlyThePatchNeighbourhood) {
  const std::vector<GT31NLTileFn> tuned = TunedKernels();
  std::vector<GT31NLTileFn> kernels = tuned;
  kernels.insert(kernels.begin(), GT31NL_OneBlock_C);
  GT31NLTable table{nullptr, 0};
  ASSERT_EQ(0, GT31CreateNLTable(nullptr, &table));
  std::vector<MByte> work(4096);
  const Search searches[] = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {1, 1}, {0, 2}, {3, 0}, {1, 2}, {2, 1}, {0, 3},
                             {3, 1}, {1, 3}, {2, 2}, {0, 4}, {2, 3}, {3, 2}, {1, 5}, {0, 6}};
  uint32_t seed = 12345;
  auto next = [&seed]() { return seed = seed * 1664525u + 1013904223u, (seed >> 16) & 0xFF; };
  long tiles = 0;
  for (const Search &sr : searches)
    for (MLong t : {8, 4})
      for (bool isSigned : {false, true})
        for (MLong spread : {6, 256})
          for (int rep = 0; rep < 4; ++rep) {
            const MLong R = sr.r1 + sr.r2, Rc = (R + 3) & ~3;
            const MLong pitch = 8 + 2 * Rc, rows = 8 + 2 * R, c = (t - 8) / 2;
            std::vector<MByte> plane((size_t)(pitch * rows));
            const MLong level = (MLong)next();
            for (MByte &v : plane) {
              const MLong u = spread == 256 ? (MLong)next() : level + (MLong)next() % spread;
              v = isSigned ? (MByte)(int8_t)(u - 128) : (MByte)(u > 255 ? 255 : u);
            }
            const MByte *tile = plane.data() + (R - c) * pitch + (Rc - c);
            const MDWord fmt = isSigned ? GT31_SAMPLE_I8 : GT31_SAMPLE_U8;
            const MLong s = (MLong)next(), n = 1 + (MLong)next() % 64;
            MByte want[64], got[64];
            GT31NL_OneBlock_C(tile, pitch, want, t, fmt, t, sr.r2, sr.r1, s, n, 40, &table, work.data());
            for (size_t which = 0; which < tuned.size(); ++which) {
              tuned[which](tile, pitch, got, t, fmt, t, sr.r2, sr.r1, s, n, 40, &table, work.data());
              for (MLong i = 0; i < t * t; ++i)
                ASSERT_EQ(want[i], got[i]) << "tuned kernel " << which << (isSigned ? " signed" : " unsigned")
                                           << " t" << t << " r1 " << sr.r1 << " r2 " << sr.r2 << " spread " << spread
                                           << " s " << s << " n " << n << " sample " << i;
            }
            ++tiles;
          }
  EXPECT_EQ(tiles, (long)(sizeof searches / sizeof searches[0]) * 2 * 2 * 2 * 4);
  GT31ReleaseNLTable(nullptr, &table);
}

// Similarity tables other than the filter's (its entries at most 16, which the tuned kernels'
// byte products take): shorter ones, where more candidates fall past the end, none at all, and
// longer ones than a vector holds, on the photograph's tiles for the filter's searches.
TEST(Gt31NLTile, TunedKernelsWithOtherSimilarityTables) {
  const std::vector<GT31NLTileFn> kernels = TunedKernels();
  if (kernels.empty()) GTEST_SKIP() << "this build has no tuned tile kernel";
  PhotoPlane luma = LoadPlane("mona_lisa.jpg", false), detail = LoadPlane("mona_lisa.jpg", true);
  ASSERT_GT(luma.w, 0);
  std::vector<MByte> work(4096);
  const Search searches[] = {{3, 0}, {1, 2}, {1, 0}, {2, 2}};
  for (MLong size : {0, 1, 17, 63, 64, 65, 200}) {
    std::vector<MByte> entries((size_t)size + 1);
    for (MLong i = 0; i < size; ++i) entries[(size_t)i] = (MByte)(16 - (i * 7) % 17);
    GT31NLTable table{entries.data(), size};
    for (size_t which = 0; which < kernels.size(); ++which)
      for (bool isSigned : {false, true}) {
        PhotoPlane &p = isSigned ? detail : luma;
        const MDWord fmt = isSigned ? GT31_SAMPLE_I8 : GT31_SAMPLE_U8;
        MLong k = 0;
        for (MLong y = 0; y + 8 <= p.h; y += 53)
          for (MLong x = 0; x + 8 <= p.w; x += 47, ++k) {
            const Search &sr = searches[k % 4];
            const MLong t = k % 3 == 0 ? 4 : 8, n = 1 + (k * 13) % 40, h = k % 2 == 0 ? 2 : 40;
            MByte want[64], got[64];
            GT31NL_OneBlock_C(p.at(x, y), p.pitch, want, t, fmt, t, sr.r2, sr.r1, 200, n, h, &table, work.data());
            kernels[which](p.at(x, y), p.pitch, got, t, fmt, t, sr.r2, sr.r1, 200, n, h, &table, work.data());
            for (MLong i = 0; i < t * t; ++i)
              ASSERT_EQ(want[i], got[i]) << "tuned kernel " << which << " table of " << size
                                         << (isSigned ? " signed" : " unsigned") << " tile " << x << "," << y << " t" << t
                                         << " r1 " << sr.r1 << " r2 " << sr.r2 << " n " << n << " h " << h
                                         << " sample " << i;
          }
      }
  }
}

// Distances whose product with the noise scale passes 32 bits: the weight index is the 64-bit
// product's, and the product cut to 32 bits would land inside the table (index 1 and 61 here) and
// give the copy a weight; so would the index itself cut to 32 bits, where a scale far larger than
// the filter's (h of 2^20) takes it to 2^32. Planes constant down each column, so that the
// horizontal and diagonal neighbours' sums of absolute differences are 8 x the steps between the
// columns.
TEST(Gt31NLTile, TunedKernelsWeighDistancesPastThirtyTwoBitProducts) {
  const std::vector<GT31NLTileFn> kernels = TunedKernels();
  if (kernels.empty()) GTEST_SKIP() << "this build has no tuned tile kernel";
  GT31NLTable table{nullptr, 0};
  ASSERT_EQ(0, GT31CreateNLTable(nullptr, &table));
  std::vector<MByte> work(4096);
  const struct {
    MByte columns[9];  // columns 0 .. 8; the others as column 0
    MLong n, h;
  } cases[] = {{{0, 255, 0, 255, 0, 255, 0, 255, 97}, 3, 40},     // steps of 1943: sum 15544
               {{0, 255, 0, 255, 104, 104, 104, 104, 104}, 1, 20},  // steps of 916: sum 7328
               {{0, 255, 0, 2, 2, 2, 2, 2, 2}, 1, 1 << 20}};         // 512: index 2^32
  const MLong pitch = 32;
  for (const auto &cs : cases)
    for (bool isSigned : {false, true}) {
      std::vector<MByte> plane((size_t)pitch * pitch);
      for (MLong y = 0; y < pitch; ++y)
        for (MLong x = 0; x < pitch; ++x) {
          const MLong col = x - 12, v = col >= 0 && col <= 8 ? cs.columns[col] : cs.columns[0];
          plane[(size_t)(y * pitch + x)] = isSigned ? (MByte)(int8_t)(v - 128) : (MByte)v;
        }
      const MByte *tile = plane.data() + 12 * pitch + 12;
      const MDWord fmt = isSigned ? GT31_SAMPLE_I8 : GT31_SAMPLE_U8;
      for (const Search sr : {Search{1, 0}, Search{1, 2}, Search{3, 0}}) {
        MByte want[64], got[64];
        GT31NL_OneBlock_C(tile, pitch, want, 8, fmt, 8, sr.r2, sr.r1, 0, cs.n, cs.h, &table, work.data());
        for (size_t which = 0; which < kernels.size(); ++which) {
          kernels[which](tile, pitch, got, 8, fmt, 8, sr.r2, sr.r1, 0, cs.n, cs.h, &table, work.data());
          for (int i = 0; i < 64; ++i)
            ASSERT_EQ(want[i], got[i]) << "tuned kernel " << which << (isSigned ? " signed" : " unsigned") << " n "
                                       << cs.n << " r1 " << sr.r1 << " r2 " << sr.r2 << " sample " << i;
        }
      }
    }
  GT31ReleaseNLTable(nullptr, &table);
}

// The candidate search written plainly, one branch per choice: the ring, then each extension step
// from the best offset so far (the first of equal distances wins).
MLong ReferenceCandidates(MLong r1, MLong r2, const std::function<MDWord(MLong, MLong)> &dist, gt31::NLCand *cand) {
  auto sign = [](MLong v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); };
  auto signOrPlus = [](MLong v) { return v < 0 ? -1 : 1; };
  auto abs = [](MLong v) { return v < 0 ? -v : v; };
  MLong nc = 0, bx = 0, by = 0;
  MDWord best = 0x7FFFFFFF;
  cand[nc++] = {0, 0, 0};
  if (r1 == 1) {
    const MLong eight[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, 1}, {1, -1}, {-1, 1}};
    for (const auto &o : eight) {
      const MDWord d = dist(o[0], o[1]);
      cand[nc++] = {o[0], o[1], d};
      if (d < best) best = d, bx = o[0], by = o[1];
    }
  } else {
    for (MLong dy = -r1; dy <= r1; ++dy)
      for (MLong dx = -r1; dx <= r1; ++dx) {
        if (dx == 0 && dy == 0) continue;
        const MDWord d = dist(dx, dy);
        cand[nc++] = {dx, dy, d};
        if (r2 > 0 && (abs(dx) == r1 || abs(dy) == r1) && d < best) best = d, bx = dx, by = dy;
      }
  }
  for (MLong k = 0; k < r2; ++k) {
    const MLong px = bx + sign(bx), py = by + sign(by);
    gt31::NLCand a{}, b{};
    if (abs(py) < abs(px)) a = {px, py - 1, 0}, b = {px, py + 1, 0};
    else if (abs(py) > abs(px)) a = {px - 1, py, 0}, b = {px + 1, py, 0};
    else a = {px - signOrPlus(px), py, 0}, b = {px, py - signOrPlus(py), 0};
    const gt31::NLCand p{px, py, dist(px, py)};
    a.dist = dist(a.dx, a.dy);
    b.dist = dist(b.dx, b.dy);
    cand[nc++] = p;
    cand[nc++] = a;
    cand[nc++] = b;
    gt31::NLCand next = p;
    if (a.dist < next.dist) next = a;
    if (b.dist < next.dist) next = b;
    bx = next.dx, by = next.dy;
  }
  return nc;
}

TEST(Gt31NLTile, CandidateSearchTakesTheOffsetsOfThePlainSearch) {
  // Distance fields over the offsets the searches reach: random ones with few levels (many ties),
  // a flat one, and bowls whose lowest point lies in each of the eight directions and at each
  // distance from the tile, so that every kind of extension step (horizontal, vertical, diagonal,
  // either sign) and every tie rule is taken; every ring and step count the kernels take.
  std::vector<std::function<MDWord(MLong, MLong)>> fields;
  for (MDWord levels : {2u, 3u, 50u, 100000u})
    for (uint32_t seed = 1; seed <= 40; ++seed)
      fields.push_back([levels, seed](MLong dx, MLong dy) {
        uint32_t v = seed * 2654435761u ^ (uint32_t)(dx + 64) * 40503u ^ (uint32_t)(dy + 64) * 9973u;
        v ^= v >> 13, v *= 0x5bd1e995u, v ^= v >> 15;
        return (MDWord)(v % levels);
      });
  fields.push_back([](MLong, MLong) { return (MDWord)7; });
  for (MLong cx = -8; cx <= 8; ++cx)
    for (MLong cy = -8; cy <= 8; ++cy)
      fields.push_back([cx, cy](MLong dx, MLong dy) { return (MDWord)((dx - cx) * (dx - cx) + 3 * (dy - cy) * (dy - cy)); });
  const Search searches[] = {{1, 0}, {1, 1}, {1, 2}, {1, 5}, {0, 2}, {0, 7}, {2, 3}, {3, 0}, {3, 2}, {1, 18}};
  for (size_t f = 0; f < fields.size(); ++f)
    for (const Search &sr : searches) {
      gt31::NLCand want[gt31::kNLMaxCandidates], got[gt31::kNLMaxCandidates];
      const MLong nWant = ReferenceCandidates(sr.r1, sr.r2, fields[f], want);
      // One distance at a time, and in batches (the whole ring, each step's three).
      gt31::NLCand batched[gt31::kNLMaxCandidates];
      const MLong nGot = gt31::NLCandidates(sr.r1, sr.r2, fields[f], got);
      const MLong nBatched = gt31::NLCandidatesBatched(
          sr.r1, sr.r2,
          [&](const MLong(*o)[2], MLong count, MDWord *d) {
            for (MLong i = 0; i < count; ++i) d[i] = fields[f](o[i][0], o[i][1]);
          },
          [&](const MLong(*o)[2], MDWord *d) {
            for (int i = 0; i < 3; ++i) d[i] = fields[f](o[i][0], o[i][1]);
          },
          batched);
      for (int form = 0; form < 2; ++form) {
        const gt31::NLCand *c = form == 0 ? got : batched;
        ASSERT_EQ(nWant, form == 0 ? nGot : nBatched) << "field " << f << " r1 " << sr.r1 << " r2 " << sr.r2;
        for (MLong k = 0; k < nWant; ++k)
          ASSERT_TRUE(want[k].dx == c[k].dx && want[k].dy == c[k].dy && want[k].dist == c[k].dist)
              << (form == 0 ? "one at a time" : "batched") << " field " << f << " r1 " << sr.r1 << " r2 " << sr.r2
              << " candidate " << k << ": (" << want[k].dx << ", " << want[k].dy << ") " << want[k].dist
              << " against (" << c[k].dx << ", " << c[k].dy << ") " << c[k].dist;
      }
    }
}

TEST(Gt31NLTile, SearchesBeyondTheCandidateListLeaveTheTile) {
  // A ring of 4 would take 81 candidates, a ring of 3 with 6 extension steps 67, more than the
  // list's 64; negative radii or steps are no search. The filter makes none of them: the tile is
  // left as it was.
  GT31NLTable table{nullptr, 0};
  ASSERT_EQ(0, GT31CreateNLTable(nullptr, &table));
  std::vector<MByte> work(4096);
  PhotoPlane p = LoadPlane("grace_hopper.jpg", false);
  ASSERT_GT(p.w, 0);
  for (const Search sr : {Search{4, 0}, Search{3, 6}, Search{-1, 2}, Search{1, -2}}) {
    std::vector<MByte> out(64, 7);
    GT31NL_OneBlock(p.at(100, 100), p.pitch, out.data(), 8, GT31_SAMPLE_U8, 8, sr.r2, sr.r1, 0, 30, 40, &table,
                    work.data(), 4096);
    EXPECT_EQ(std::vector<MByte>(64, 7), out) << sr.r1 << " " << sr.r2;
  }
  // The largest searches that fit still filter.
  for (const Search sr : {Search{3, 5}, Search{1, 18}, Search{0, 21}}) {
    std::vector<MByte> out(64, 7);
    GT31NL_OneBlock(p.at(100, 100), p.pitch, out.data(), 8, GT31_SAMPLE_U8, 8, sr.r2, sr.r1, 0, 30, 40, &table,
                    work.data(), 4096);
    EXPECT_NE(std::vector<MByte>(64, 7), out) << sr.r1 << " " << sr.r2;
  }
  GT31ReleaseNLTable(nullptr, &table);
}

}  // namespace
