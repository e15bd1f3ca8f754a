// The code templates over random descriptors: the counting and emitting passes agree and every
// covered plan yields a routine; on 32-bit ARM the generated routines run and must equal the
// portable kernels byte for byte (and MPProcess runs them end to end in the kernel table test).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "../../postprocess/ampp_internal.h"
#include "ampostprocess.h"
#include "pp_reference.h"

namespace {

// Palettes of 1, 4 and 8 bits and three-plane layouts of any chroma divisors (3 x 3, 5 x 2 with
// the planes in V, U order, 16 x 1; 2 x 4) are among them.
const MDWord kSources[] = {0x50000811, 0x50000010, 0x50000410, 0x50000110, 0x50000810, 0x50000800, 0x70000003,
                           0x70000002, 0x64000000, 0x15000454, 0x16000777, 0x16001777, 0x17000777, 0x50000A11,
                           0x41000000, 0x43000000, 0x44000000, 0x50001822, 0x50002A41, 0x500038F0};
const MDWord kDests[] = {0x50000811, 0x50000010, 0x50000410, 0x50000810, 0x50000800, 0x70000003, 0x70000002,
                         0x64000000, 0x15000454, 0x15001454, 0x16000777, 0x16001777, 0x17000777, 0x37001777,
                         0x50001822, 0x50003A13};

struct Random {
  MDWord src, dst;
  MLong sw, sh, dw, dh, orientation, sampling, block, dither, level, bri;
};

Random Draw(std::mt19937 &rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  Random r;
  r.src = kSources[pick(sizeof(kSources) / sizeof(kSources[0]))];
  r.dst = kDests[pick(sizeof(kDests) / sizeof(kDests[0]))];
  r.sw = 4 + pick(28), r.sh = 4 + pick(20);
  const int scale = pick(5);
  if (scale == 0) r.dw = r.sw, r.dh = r.sh;          // unscaled
  else if (scale == 1) r.dw = 2 * r.sw, r.dh = 2 * r.sh; // exact 2x
  else if (scale == 2) r.dw = r.sw, r.dh = 4 + pick(28); // one source column per destination column
  else r.dw = 4 + pick(36), r.dh = 4 + pick(28);
  static const MLong orient[] = {0, 3, 5, 6, 2, 4};
  r.orientation = orient[pick(6)];
  if (r.orientation & 1) std::swap(r.dw, r.dh);
  r.sampling = 1 + pick(2);
  static const MLong blocks[] = {1, 2, 3, 256};
  r.block = blocks[pick(4)];
  r.dither = pick(2);
  static const MLong levels[] = {0, 0, 2, 3, 4};
  r.level = levels[pick(5)];
  r.bri = pick(4) == 0 ? 20 : 0;
  return r;
}

MPPHandle Create(const Random &r, ppref::Image *src, std::mt19937 &rng) {
  src->Alloc(r.src, r.sw, r.sh, 0, &rng);
  MPPImageDesc sd = {r.src, r.sw, r.sh, src->Palette()}, dd = {r.dst, r.dw, r.dh, nullptr};
  MPPParams p;
  std::memset(&p, 0, sizeof(p));
  p.lWord[0] = r.sampling, p.lWord[1] = r.orientation, p.lWord[2] = r.level, p.lWord[3] = r.block;
  p.lWord[5] = r.dither, p.lWord[6] = r.bri, p.lWord[17] = 255;
  MPPHandle h = nullptr;
  return MPPCreate(&dd, &sd, &p, &h) == 0 ? h : nullptr;
}

// Calls f(descriptor draw, source image, sub-handle index, sub-handle) for every sub-handle of
// `count` handles made from random descriptors.
template <typename F> void ForRandomSubHandles(unsigned seed, int count, F f) {
  std::mt19937 rng(seed);
  for (int i = 0; i < count; ++i) {
    Random r = Draw(rng);
    ppref::Image src;
    MPPHandle h = Create(r, &src, rng);
    if (!h) continue;
    for (int s = 0; s < 3; ++s)
      if (const MPPSubHandle *sh = PPSubHandleOf(h, s)) f(r, src, s, sh, rng);
    MPPDestroy(h);
  }
}

TEST(PPGenerator, CountAndEmitPassesAgree) {
  int generated = 0;
  ForRandomSubHandles(99, 300, [&](const Random &r, const ppref::Image &, int, const MPPSubHandle *sh, std::mt19937 &) {
      if (sh->lRoutineKind) return;
      const MLong n = PPGenerateWords(sh, nullptr, 0);
      ASSERT_GT(n, 0) << std::hex << r.src << " -> " << r.dst << " template " << sh->tmpl;
      std::vector<uint32_t> words(static_cast<size_t>(n) + 1, 0xDEADBEEF);
      ASSERT_EQ(PPGenerateWords(sh, words.data(), n), n);
      EXPECT_EQ(words[static_cast<size_t>(n)], 0xDEADBEEFu); // nothing past the counted size
      // The epilogue (pop r4-r11, pc) precedes the literal data: the colour table and a palette.
      size_t table = sh->pTable ? (static_cast<size_t>(sh->lTableSize) + 3) / 4 : 0;
      if (sh->src.kind == PP_KIND_PALETTE) table += static_cast<size_t>(1) << sh->src.bpp;
      EXPECT_EQ(words[static_cast<size_t>(n) - table - 1], 0xE8BD8FF0u);
      ++generated;
  });
  EXPECT_GT(generated, 200);
}

// The instruction forms a routine uses follow the instruction level and the divisors: SMLAWB for
// filtered sampling at levels 2 to 4, SMLABB and SMLAD for RGB to YUV at level 3, PLD in the
// unscaled 2x2 routine at level 4, UMULL for chroma divisors that are not powers of two. Only the
// words before the epilogue (the code) are looked at.
TEST(PPGenerator, InstructionFormsFollowTheLevel) {
  struct Form {
    const char *name;
    uint32_t mask, value;
  };
  const Form smlawb = {"SMLAWB", 0x0FF000F0, 0x01200080}, smlabb = {"SMLABB", 0x0FF000F0, 0x01000080},
             smlad = {"SMLAD", 0x0FF000F0, 0x07000010}, pld = {"PLD", 0xFF70F000, 0xF550F000},
             umull = {"UMULL", 0x0FE000F0, 0x00800090}, mul = {"MUL", 0x0FE000F0, 0x00000090};
  struct Case {
    MDWord src, dst;
    MLong sw, sh, dw, dh, sampling, block, level;
    Form form;
    bool present;
  };
  const Case cases[] = {
      {0x50000811, 0x16001777, 12, 8, 17, 11, 2, 1, 2, smlawb, true},
      {0x44000000, 0x16001777, 12, 8, 17, 11, 2, 1, 4, smlawb, true},
      {0x16000777, 0x16001777, 12, 8, 17, 11, 2, 2, 3, smlawb, true},
      {0x16000777, 0x16001777, 12, 8, 17, 11, 2, 2, 0, smlawb, false},
      {0x16000777, 0x16001777, 12, 8, 17, 11, 2, 2, 0, mul, true},
      {0x16001777, 0x50000811, 12, 8, 12, 8, 2, 3, 3, smlabb, true},
      {0x16001777, 0x50000811, 12, 8, 12, 8, 2, 3, 3, smlad, true},
      {0x16001777, 0x50000811, 12, 8, 12, 8, 2, 3, 0, smlad, false},
      {0x50000811, 0x16001777, 12, 8, 12, 8, 2, 3, 4, pld, true},
      {0x50000811, 0x16001777, 12, 8, 12, 8, 2, 3, 0, pld, false},
      {0x50001822, 0x16001777, 12, 9, 12, 9, 1, 1, 0, umull, true},
      {0x50001811, 0x16001777, 12, 9, 12, 9, 1, 1, 0, umull, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.src << " -> " << c.dst << std::dec << " level " << c.level << " "
                                    << c.form.name);
    std::mt19937 rng(5);
    ppref::Image src;
    src.Alloc(c.src, c.sw, c.sh, 0, &rng);
    MPPImageDesc sd = {c.src, c.sw, c.sh, src.Palette()}, dd = {c.dst, c.dw, c.dh, nullptr};
    MPPParams p;
    std::memset(&p, 0, sizeof(p));
    p.lWord[MPP_PARAM_SAMPLING] = c.sampling, p.lWord[MPP_PARAM_BLOCK] = c.block, p.lWord[MPP_PARAM_LEVEL] = c.level;
    MPPHandle h = nullptr;
    ASSERT_EQ(MPPCreate(&dd, &sd, &p, &h), 0);
    const MPPSubHandle *sh = PPSubHandleOf(h, 0);
    const MLong n = PPGenerateWords(sh, nullptr, 0);
    ASSERT_GT(n, 0);
    std::vector<uint32_t> words(static_cast<size_t>(n));
    ASSERT_EQ(PPGenerateWords(sh, words.data(), n), n);
    bool found = false;
    for (uint32_t w : words) {
      if (w == 0xE8BD8FF0u) break; // epilogue
      found = found || (w & c.form.mask) == c.form.value;
    }
    EXPECT_EQ(found, c.present);
    MPPDestroy(h);
  }
}

// Planes whose last row ends where an inaccessible page begins: a read past the source faults.
class GuardedPlanes {
 public:
  // Copies `rows` rows of `rowBytes` bytes of each plane of `from` (plane 1 of a two-plane id
  // holds both chroma channels).
  GuardedPlanes(const ppref::Image &from, const MLong rowBytes[3], const MLong rows[3]) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (int k = 0; k < 3; ++k) {
      if (!rowBytes[k]) continue;
      const size_t bytes = static_cast<size_t>(rowBytes[k] * rows[k]);
      len_[k] = (bytes + page - 1) / page * page + page;
      map_[k] = static_cast<MByte *>(mmap(nullptr, len_[k], PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
      EXPECT_NE(map_[k], MAP_FAILED);
      EXPECT_EQ(mprotect(map_[k] + len_[k] - page, page, PROT_NONE), 0);
      plane[k] = map_[k] + len_[k] - page - bytes;
      pitch[k] = rowBytes[k];
      for (MLong r = 0; r < rows[k]; ++r)
        std::memcpy(plane[k] + r * rowBytes[k], from.plane[k] + r * from.pitch[k], static_cast<size_t>(rowBytes[k]));
    }
  }
  ~GuardedPlanes() {
    for (int k = 0; k < 3; ++k)
      if (map_[k]) munmap(map_[k], len_[k]);
  }
  MByte *plane[3] = {nullptr, nullptr, nullptr};
  MLong pitch[3] = {0, 0, 0};

 private:
  MByte *map_[3] = {nullptr, nullptr, nullptr};
  size_t len_[3] = {0, 0, 0};
};

// Filtered sampling at exactly one source pixel per destination pixel along an axis samples
// every source column (or row) at fraction 0, and the next column or row weighs nothing. Over
// source rows that end at an inaccessible page the conversions must read nothing past the source
// and still give the per-pixel model's bytes (generated code on 32-bit ARM, the portable kernels
// elsewhere).
TEST(PPGenerator, FilteredSamplingReadsNothingPastTheSource) {
  struct Case {
    const char *name;
    MDWord src, dst;
    MLong sw, sh, dw, dh, orientation, block;
    MLong rowBytes[3], rows[3];
  };
  const Case cases[] = {
      {"grey_rgb888_1x1", 0x64000000, 0x16001777, 13, 6, 13, 11, 0, 1, {13, 0, 0}, {6, 0, 0}},
      {"bgr888_rgb565_2x2", 0x16000777, 0x15000454, 13, 6, 13, 9, 0, 2, {39, 0, 0}, {6, 0, 0}},
      {"bgrx_rgbx_rows_exact", 0x17000777, 0x17001777, 9, 7, 15, 7, 0, 1, {36, 0, 0}, {7, 0, 0}},
      {"pal8_bgrx", 0x44000000, 0x17000777, 13, 6, 13, 10, 0, 1, {13, 0, 0}, {6, 0, 0}},
      {"pal1_rgb888", 0x41000000, 0x16001777, 16, 5, 16, 9, 0, 1, {2, 0, 0}, {5, 0, 0}},
      {"pal4_i420_rot90", 0x43000000, 0x50000811, 14, 5, 9, 14, 3, 1, {7, 0, 0}, {5, 0, 0}},
      {"i420_rgb888_2x2", 0x50000811, 0x16001777, 14, 6, 14, 11, 0, 2, {14, 7, 7}, {6, 3, 3}},
      {"yuyv_i420_rot270", 0x50000010, 0x50000811, 14, 6, 10, 14, 5, 2, {28, 0, 0}, {6, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(77);
    ppref::Image src, got, want;
    src.Alloc(c.src, c.sw, c.sh, 0, &rng);
    got.Alloc(c.dst, c.dw, c.dh, 0xCD);
    want.Alloc(c.dst, c.dw, c.dh, 0xCD);
    GuardedPlanes guarded(src, c.rowBytes, c.rows);
    MPPImageDesc sd = {c.src, c.sw, c.sh, src.Palette()}, dd = {c.dst, c.dw, c.dh, nullptr};
    MPPParams p;
    std::memset(&p, 0, sizeof(p));
    p.lWord[MPP_PARAM_SAMPLING] = 2, p.lWord[MPP_PARAM_ORIENTATION] = c.orientation;
    p.lWord[MPP_PARAM_BLOCK] = c.block, p.lWord[MPP_PARAM_ALPHA] = 255;
    MPPHandle h = nullptr;
    ASSERT_EQ(MPPCreate(&dd, &sd, &p, &h), 0);
    const MPPSubHandle *sh = PPSubHandleOf(h, 0);
    ASSERT_TRUE(sh->plan.bilinear);
    EXPECT_TRUE(sh->stepX == 0x10000 || sh->stepY == 0x10000);
#if defined(__arm__)
    EXPECT_NE(sh->pfnGenerated, nullptr);
#endif
    ASSERT_EQ(MPProcess(h, got.plane, nullptr, got.pitch, guarded.plane, guarded.pitch), 0);
    ppref::Process(h, &want, nullptr, src);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(got.buf[k], want.buf[k]) << "plane " << k;
    MPPDestroy(h);
  }
}

#if defined(__arm__)
// Code buffers that cannot be had or locked, counted: the buffers taken and not yet released.
struct BufferFault {
  int allocs = 0, locks = 0, unlocks = 0, failAlloc = 0, failLock = 0, failUnlock = 0;
  std::vector<MHandle> live;
};
BufferFault g_fault;
MHandle FaultyAlloc(MDWord bytes) {
  if (++g_fault.allocs == g_fault.failAlloc) return nullptr;
  MHandle code = MCodeAlloc(bytes);
  if (code) g_fault.live.push_back(code);
  return code;
}
MPVoid FaultyLock(MHandle code, MDWord bytes) {
  return ++g_fault.locks == g_fault.failLock ? nullptr : MCodeLock(code, bytes);
}
MRESULT FaultyUnlock(MHandle code) {
  // Refused as a system that will not make written pages executable refuses: they stay writable.
  return ++g_fault.unlocks == g_fault.failUnlock ? MERR_UNSUPPORTED : MCodeUnlockEx(code);
}
void CountedRelease(MHandle code) {
  g_fault.live.erase(std::remove(g_fault.live.begin(), g_fault.live.end(), code), g_fault.live.end());
  MCodeFree(code);
}

// A routine whose code buffer cannot be allocated fails the creation with -1, one whose buffer
// cannot be locked with -2: at every buffer a creation takes (the split mode compiles one for each
// of its paths), with no handle given out and every buffer taken before released.
TEST(PPGenerator, CodeBuffersThatCannotBeHadOrLockedFailTheCreation) {
  MPPImageDesc src = {0x50000811, 64, 48, nullptr}, dst = {0x16000777, 40, 30, nullptr};
  MPPParams p;
  std::memset(&p, 0, sizeof(p));
  p.lWord[0] = 2, p.lWord[3] = MPP_BLOCK_SPLIT, p.lWord[17] = 255;
  const PPCodeBufferCalls platform = g_ppCodeBuffer;
  g_ppCodeBuffer = {FaultyAlloc, FaultyLock, FaultyUnlock, CountedRelease};
  g_fault = BufferFault{};
  MPPHandle h = nullptr;
  ASSERT_EQ(MPPCreate(&dst, &src, &p, &h), 0);
  const int buffers = g_fault.allocs;
  EXPECT_GE(buffers, 2) << "the split mode's paths are generated";
  MPPDestroy(h);
  EXPECT_TRUE(g_fault.live.empty());
  for (const bool lock : {false, true})
    for (int k = 1; k <= buffers; ++k) {
      g_fault = BufferFault{};
      (lock ? g_fault.failLock : g_fault.failAlloc) = k;
      h = reinterpret_cast<MPPHandle>(1);
      EXPECT_EQ(MPPCreate(&dst, &src, &p, &h), lock ? -2 : -1) << (lock ? "lock " : "allocation ") << k;
      EXPECT_EQ(h, nullptr) << k;
      EXPECT_TRUE(g_fault.live.empty()) << (lock ? "lock " : "allocation ") << k << ": buffers left";
    }
  g_ppCodeBuffer = platform;
  ASSERT_EQ(MPPCreate(&dst, &src, &p, &h), 0);
  MPPDestroy(h);
}

// Pages the system will not make executable are never run: that path keeps the portable kernel
// (its buffer released), the others their generated routines, and the handle converts the same
// bytes as one whose every path runs generated code.
TEST(PPGenerator, PagesThatCannotBeMadeExecutableLeaveThePortableKernel) {
  std::mt19937 rng(5);
  ppref::Image src;
  src.Alloc(0x50000811, 64, 48, 0, &rng);
  MPPImageDesc sd = {0x50000811, 64, 48, nullptr}, dd = {0x16000777, 40, 30, nullptr};
  MPPParams p;
  std::memset(&p, 0, sizeof(p));
  p.lWord[0] = 2, p.lWord[3] = MPP_BLOCK_SPLIT, p.lWord[17] = 255;
  MPPHandle all = nullptr;
  ASSERT_EQ(MPPCreate(&dd, &sd, &p, &all), 0);
  ppref::Image want;
  want.Alloc(0x16000777, 40, 30, 0x5A);
  ASSERT_EQ(MPProcess(all, want.plane, nullptr, want.pitch, src.plane, src.pitch), 0);
  int generated = 0;
  for (int s = 0; s < 3; ++s) generated += PPSubHandleOf(all, s) && PPSubHandleOf(all, s)->pfnGenerated;
  MPPDestroy(all);
  ASSERT_GE(generated, 2);
  const PPCodeBufferCalls platform = g_ppCodeBuffer;
  g_ppCodeBuffer = {FaultyAlloc, FaultyLock, FaultyUnlock, CountedRelease};
  for (int k = 1; k <= generated; ++k) {
    g_fault = BufferFault{};
    g_fault.failUnlock = k;
    MPPHandle h = nullptr;
    ASSERT_EQ(MPPCreate(&dd, &sd, &p, &h), 0) << k;
    int portable = 0;
    for (int s = 0; s < 3; ++s) portable += PPSubHandleOf(h, s) && !PPSubHandleOf(h, s)->pfnGenerated;
    EXPECT_EQ(portable, 3 - generated + 1) << k;
    EXPECT_EQ(int(g_fault.live.size()), generated - 1) << k << ": the refused buffer is released";
    ppref::Image got;
    got.Alloc(0x16000777, 40, 30, 0x5A);
    ASSERT_EQ(MPProcess(h, got.plane, nullptr, got.pitch, src.plane, src.pitch), 0);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(got.buf[c], want.buf[c]) << k << " plane " << c;
    MPPDestroy(h);
    EXPECT_TRUE(g_fault.live.empty()) << k;
  }
  g_ppCodeBuffer = platform;
}

TEST(PPGenerator, GeneratedRoutinesEqualThePortableKernels) {
  int compared = 0;
  ForRandomSubHandles(2024, 250, [&](const Random &r, const ppref::Image &src, int s, const MPPSubHandle *sh,
                                     std::mt19937 &rng) {
      if (!sh->pfnGenerated) return;
      ppref::Image a, b;
      a.Alloc(r.dst, r.dw, r.dh, 0x5A);
      b.Alloc(r.dst, r.dw, r.dh, 0x5A);
      // A routine rectangle of whole blocks inside the window, in routine coordinates.
      const MLong bw = sh->plan.bw * (sh->plan.zoom2 ? 2 : 1), bh = sh->plan.bh * (sh->plan.zoom2 ? 2 : 1);
      const MLong rw = sh->bSwap ? sh->dstH : sh->dstW, rh = sh->bSwap ? sh->dstW : sh->dstH;
      if (rw < bw || rh < bh) return;
      PPCall call;
      const MLong nx = 1 + static_cast<MLong>(rng() % static_cast<unsigned>(rw / bw));
      const MLong ny = 1 + static_cast<MLong>(rng() % static_cast<unsigned>(rh / bh));
      call.x0 = sh->routineX + static_cast<MLong>(rng() % static_cast<unsigned>(rw - nx * bw + 1));
      call.y0 = sh->routineY + static_cast<MLong>(rng() % static_cast<unsigned>(rh - ny * bh + 1));
      call.x1 = call.x0 + nx * bw, call.y1 = call.y0 + ny * bh;
      for (int k = 0; k < 3; ++k) {
        call.src[k] = src.plane[k], call.srcPitch[k] = src.pitch[k];
        call.dstPitch[k] = a.pitch[k];
      }
      for (int k = 0; k < 3; ++k) call.dst[k] = a.plane[k];
      sh->pfnGenerated(&call, sh);
      for (int k = 0; k < 3; ++k) call.dst[k] = b.plane[k];
      PPRunTemplate(sh, &call);
      for (int k = 0; k < 3; ++k)
        for (size_t j = 0; j < a.buf[k].size(); ++j)
          ASSERT_EQ(int(a.buf[k][j]), int(b.buf[k][j]))
              << std::hex << r.src << " -> " << r.dst << std::dec << " sub " << s << " plane " << k << " byte " << j
              << " pitch " << a.pitch[k] << " rect " << call.x0 << "," << call.y0 << "," << call.x1 << "," << call.y1
              << " orientation " << r.orientation << " size " << r.sw << "x" << r.sh << " -> " << r.dw << "x" << r.dh;
      ++compared;
  });
  EXPECT_GT(compared, 150);
}
// End to end: MPProcess over a random destination rectangle of random handles (split mode
// included) with the generated routines, then again with every sub-handle on its portable
// kernel; the whole destination buffers must agree.
TEST(PPGenerator, MPProcessWithGeneratedCodeEqualsThePortableKernels) {
  int compared = 0;
  std::mt19937 rng(31);
  for (int i = 0; i < 150; ++i) {
    const Random r = Draw(rng);
    ppref::Image src;
    MPPHandle h = Create(r, &src, rng);
    if (!h) continue;
    MPPSubHandle *subs[3];
    PPGenRoutine saved[3];
    bool any = false;
    for (int s = 0; s < 3; ++s) {
      subs[s] = const_cast<MPPSubHandle *>(PPSubHandleOf(h, s));
      saved[s] = subs[s] ? subs[s]->pfnGenerated : nullptr;
      any = any || saved[s];
    }
    if (!any) {
      MPPDestroy(h);
      continue;
    }
    const MLong l = static_cast<MLong>(rng() % static_cast<unsigned>(r.dw)),
                t = static_cast<MLong>(rng() % static_cast<unsigned>(r.dh));
    const MRECT rect = {l, t, l + 1 + static_cast<MLong>(rng() % static_cast<unsigned>(r.dw - l)),
                        t + 1 + static_cast<MLong>(rng() % static_cast<unsigned>(r.dh - t))};
    ppref::Image a, b;
    a.Alloc(r.dst, r.dw, r.dh, 0x5A);
    b.Alloc(r.dst, r.dw, r.dh, 0x5A);
    ASSERT_EQ(MPProcess(h, a.plane, &rect, a.pitch, src.plane, src.pitch), 0);
    for (MPPSubHandle *sub : subs)
      if (sub) sub->pfnGenerated = nullptr;
    ASSERT_EQ(MPProcess(h, b.plane, &rect, b.pitch, src.plane, src.pitch), 0);
    for (int s = 0; s < 3; ++s)
      if (subs[s]) subs[s]->pfnGenerated = saved[s];
    for (int k = 0; k < 3; ++k)
      ASSERT_EQ(a.buf[k], b.buf[k]) << std::hex << r.src << " -> " << r.dst << std::dec << " plane " << k << " rect "
                                    << rect.left << "," << rect.top << "," << rect.right << "," << rect.bottom
                                    << " block " << r.block << " sampling " << r.sampling << " orientation "
                                    << r.orientation << " level " << r.level << " size " << r.sw << "x" << r.sh
                                    << " -> " << r.dw << "x" << r.dh;
    ++compared;
    MPPDestroy(h);
  }
  EXPECT_GT(compared, 100);
}
#endif


} // namespace
