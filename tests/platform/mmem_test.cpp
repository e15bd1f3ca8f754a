// Memory pool: layout rules, merging, blocks from the high end, and long random sequences
// against a simple model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "mpbase.h"

namespace {

using Header = AM_MEMPOOLCELLHEADER;

struct Pool {
  explicit Pool(size_t bytes, size_t offset = 0) : storage(bytes + 16 + offset) {
    base = storage.data() + ((16 - reinterpret_cast<uintptr_t>(storage.data()) % 16) % 16) + offset;
    handle = MMemMgrCreate(base, static_cast<MLong>(bytes));
  }
  std::vector<MByte> storage;
  MByte *base = nullptr;
  MHandle handle = nullptr;
};

// Walks the chain; returns the headers in order (sentinel excluded).
std::vector<Header *> Walk(MHandle h) {
  std::vector<Header *> out;
  for (auto *p = static_cast<Header *>(h); p->lSize != -1;
       p = reinterpret_cast<Header *>(reinterpret_cast<MByte *>(p) + 8 + p->lSize))
    out.push_back(p);
  return out;
}

struct Live {
  MLong size;
  MByte fill;
};

// A block just handed out lies in the pool, aligned, and overlaps no live block.
void CheckNewBlock(const std::map<MByte *, Live> &live, const MByte *base, size_t bytes, MByte *m, MLong size) {
  ASSERT_EQ(reinterpret_cast<uintptr_t>(m) % MMEM_POOL_ALIGN, 0u);
  ASSERT_GE(m, base);
  ASSERT_LE(m + size, base + bytes);
  auto it = live.lower_bound(m);
  if (it != live.end()) {
    ASSERT_LE(m + size, it->first);
  }
  if (it != live.begin()) {
    auto prev = std::prev(it);
    ASSERT_LE(prev->first + prev->second.size, m);
  }
}

TEST(MemPool, CreateSizesAndAlignmentSlack) {
  struct Case {
    size_t bytes, offset;
    bool ok;
    MLong first;
  } cases[] = {
      {24, 0, true, 8},     // smallest pool: one 8-byte block
      {16, 0, false, 0},    // header and sentinel only
      {100, 0, true, 80},   // rounded down to a multiple of 8, less 16
      {104, 0, true, 88},
      {104, 1, true, 80},   // 7 bytes of slack, then rounded down
      {104, 4, true, 80},
  };
  for (const auto &c : cases) {
    Pool p(c.bytes, c.offset);
    if (!c.ok) {
      EXPECT_EQ(p.handle, nullptr) << c.bytes;
      continue;
    }
    ASSERT_NE(p.handle, nullptr) << c.bytes << "+" << c.offset;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p.handle) % MMEM_POOL_ALIGN, 0u);
    auto blocks = Walk(p.handle);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]->lSize, c.first) << c.bytes << "+" << c.offset;
    EXPECT_EQ(blocks[0]->bIsUsed, 0);
  }
  EXPECT_EQ(MMemMgrCreate(nullptr, 1000), nullptr);
}

TEST(MemPool, SplitOnlyWhenRemainderIsLargeEnough) {
  Pool p(116);  // first block 100 - 16 + ... : 116 & ~7 = 112, less 16 = 96
  auto blocks = Walk(p.handle);
  ASSERT_EQ(blocks[0]->lSize, 96);
  // 96 - 56 - 8 = 32: split.
  void *a = MMemAlloc(p.handle, 53);
  ASSERT_NE(a, nullptr);
  blocks = Walk(p.handle);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0]->lSize, 56);
  EXPECT_EQ(blocks[1]->lSize, 32);
  MMemFree(p.handle, a);
  // 96 - 64 - 8 = 24: handed out whole.
  a = MMemAlloc(p.handle, 57);
  blocks = Walk(p.handle);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0]->lSize, 96);
  EXPECT_EQ(blocks[0]->bIsUsed, 1);
  MMemFree(p.handle, a);
  EXPECT_EQ(Walk(p.handle)[0]->bIsUsed, 0);
}

TEST(MemPool, SmallRequestsTakeOneGranule) {
  for (MLong n : {1, 2, 7, 8}) {
    Pool p(256);
    void *a = MMemAlloc(p.handle, n);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Walk(p.handle)[0]->lSize, 8) << n;
  }
}

TEST(MemPool, FreeingMergesInAnyOrder) {
  const int orders[][3] = {{0, 1, 2}, {0, 2, 1}, {2, 0, 1}, {1, 0, 2}, {2, 1, 0}};
  for (const auto &order : orders) {
    Pool p(1024);
    void *b[3];
    for (auto &x : b) x = MMemAlloc(p.handle, 64);
    void *keep = MMemAlloc(p.handle, 64);  // keeps the tail apart
    for (int i : order) MMemFree(p.handle, b[i]);
    auto blocks = Walk(p.handle);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0]->lSize, 3 * 64 + 2 * 8);
    EXPECT_EQ(blocks[0]->bIsUsed, 0);
    MMemFree(p.handle, keep);
    EXPECT_EQ(Walk(p.handle).size(), 1u);
  }
}

TEST(MemPool, ForeignAndDoubleFreesChangeNothing) {
  Pool p(1024);
  void *a = MMemAlloc(p.handle, 40);
  void *b = MMemAlloc(p.handle, 40);
  ASSERT_NE(b, nullptr);
  std::vector<MByte> before(p.base, p.base + 1024);
  int outside = 0;
  MMemFree(p.handle, &outside);                            // not in the pool at all
  MMemFree(p.handle, static_cast<MByte *>(a) + 4);         // inside a block
  MMemFree(p.handle, p.base + 2000);                       // past the sentinel
  EXPECT_TRUE(std::equal(before.begin(), before.end(), p.base));
  MMemFree(p.handle, a);
  std::vector<MByte> after_one(p.base, p.base + 1024);
  MMemFree(p.handle, a);                                   // second free of the same block
  EXPECT_TRUE(std::equal(after_one.begin(), after_one.end(), p.base));
}

TEST(MemPool, NullHandleUsesTheHeapAndBadSizesFail) {
  void *a = MMemAlloc(nullptr, 100);
  ASSERT_NE(a, nullptr);
  std::memset(a, 1, 100);
  MMemFree(nullptr, a);
  MMemFree(nullptr, nullptr);
  Pool p(256);
  EXPECT_EQ(MMemAlloc(p.handle, 0), nullptr);
  EXPECT_EQ(MMemAlloc(p.handle, -5), nullptr);
  EXPECT_EQ(MMemAllocStatic(p.handle, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(MMemAllocStatic(nullptr, 16), nullptr);
  EXPECT_EQ(MMemAlloc(p.handle, 1000), nullptr);
  EXPECT_EQ(Walk(p.handle).size(), 1u);
}

// A short-lived block between two long-lived ones: from the high end it leaves one free block
// behind when it goes, first fit leaves a hole between them.
TEST(MemPool, TopBlocksLeaveNoHoleBetweenLongLivedOnes) {
  for (bool top : {false, true}) {
    SCOPED_TRACE(top ? "top" : "first fit");
    Pool p(8192);
    auto *a = static_cast<MByte *>(MMemAlloc(p.handle, 512));
    void *t = top ? MMemAllocTop(p.handle, 1024) : MMemAlloc(p.handle, 1024);
    auto *b = static_cast<MByte *>(MMemAlloc(p.handle, 512));
    ASSERT_TRUE(a && t && b);
    if (top) {
      EXPECT_EQ(b, a + 512 + 8);  // right behind a
      EXPECT_EQ(Walk(p.handle).back()->bIsUsed, 1);  // the top block ends the chain
    }
    MMemFree(p.handle, t);
    int holes = 0;
    for (Header *h : Walk(p.handle)) holes += h->bIsUsed == 0;
    EXPECT_EQ(holes, top ? 1 : 2);
    MMemFree(p.handle, a);
    MMemFree(p.handle, b);
    EXPECT_EQ(Walk(p.handle).size(), 1u);
  }
}

// The last free block that fits gives its upper part (split when at least 32 bytes stay below),
// or all of it; none that fits gives null; a null handle uses the heap.
TEST(MemPool, TopTakesTheLastFreeBlockThatFits) {
  Pool p(4096);
  MByte *x[5];
  for (auto &b : x) b = static_cast<MByte *>(MMemAlloc(p.handle, 256));
  const MLong rest = Walk(p.handle).back()->lSize;
  void *tail = MMemAlloc(p.handle, rest);  // nothing free past the five
  ASSERT_NE(tail, nullptr);
  MMemFree(p.handle, x[1]);
  MMemFree(p.handle, x[3]);
  struct Case {
    MLong size;
    MByte *expect;  // null: refused
  } cases[] = {
      {300, nullptr},            // no hole fits
      {200, x[3] + 56},          // the higher hole, its upper 200 bytes; 48 stay free below
      {41, x[3]},                // 48 - 48 - 8 < 32: the whole rest, rounded up to 48
      {250, x[1]},               // 256 - 256 - 8 < 32: the lower hole whole
      {8, nullptr},              // nothing left
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(MMemAllocTop(p.handle, c.size), c.expect);
  }
  EXPECT_EQ(MMemAllocTop(p.handle, 0), nullptr);
  EXPECT_EQ(MMemAllocTop(p.handle, -8), nullptr);
  void *h = MMemAllocTop(nullptr, 100);
  ASSERT_NE(h, nullptr);
  std::memset(h, 1, 100);
  MMemFree(nullptr, h);
  for (MByte *b : {x[0], x[1], x[2], x[3], x[3] + 56, x[4]}) MMemFree(p.handle, b);
  MMemFree(p.handle, tail);
  EXPECT_EQ(Walk(p.handle).size(), 1u);
}

// Random mixes of blocks from both ends: no overlap, contents kept, and everything freed merges
// back into one block.
TEST(MemPool, RandomTopAndBottomBlocksAgainstModel) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    const size_t bytes = 6000 + (seed * 1237) % 20000;
    Pool p(bytes);
    ASSERT_NE(p.handle, nullptr);
    const MLong capacity = Walk(p.handle)[0]->lSize;
    std::map<MByte *, Live> live;
    int tops = 0;
    for (int step = 0; step < 20000; ++step) {
      if (rng() % 2 == 0 || live.empty()) {
        const MLong size = 1 + rng() % 900;
        const bool top = rng() % 2 == 0;
        auto *m = static_cast<MByte *>(top ? MMemAllocTop(p.handle, size) : MMemAlloc(p.handle, size));
        if (m == nullptr) continue;
        tops += top;
        ASSERT_NO_FATAL_FAILURE(CheckNewBlock(live, p.base, bytes, m, size));
        const MByte fill = static_cast<MByte>(rng());
        std::memset(m, fill, size_t(size));
        live[m] = {size, fill};
      } else {
        auto it = live.begin();
        std::advance(it, rng() % live.size());
        for (MLong i = 0; i < it->second.size; ++i) ASSERT_EQ(it->first[i], it->second.fill);
        MMemFree(p.handle, it->first);
        live.erase(it);
      }
    }
    EXPECT_GT(tops, 1000);
    for (auto &kv : live) MMemFree(p.handle, kv.first);
    auto blocks = Walk(p.handle);
    ASSERT_EQ(blocks.size(), 1u) << "seed " << seed;
    EXPECT_EQ(blocks[0]->lSize, capacity);
  }
}

// Long random alloc/free/realloc-by-copy sequences: live blocks never overlap, are aligned,
// keep their contents, exhaustion gives null, and freeing everything merges back to one block.
TEST(MemPool, RandomSequencesAgainstModel) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    std::mt19937 rng(seed);
    const size_t bytes = 4096 + (seed * 977) % 20000;
    Pool p(bytes);
    ASSERT_NE(p.handle, nullptr);
    const MLong capacity = Walk(p.handle)[0]->lSize;
    std::map<MByte *, Live> live;
    for (int step = 0; step < 20000; ++step) {
      const int op = rng() % 10;
      if (op < 5 || live.empty()) {
        MLong size = 1 + rng() % (seed % 2 ? 300 : 2000);
        auto *m = static_cast<MByte *>(MMemAlloc(p.handle, size));
        if (m == nullptr) continue;  // exhausted: allowed, checked below
        ASSERT_NO_FATAL_FAILURE(CheckNewBlock(live, p.base, bytes, m, size));
        MByte fill = static_cast<MByte>(rng());
        std::memset(m, fill, size);
        live[m] = {size, fill};
      } else {
        auto it = live.begin();
        std::advance(it, rng() % live.size());
        for (MLong i = 0; i < it->second.size; ++i) ASSERT_EQ(it->first[i], it->second.fill);
        if (op < 8) {
          MMemFree(p.handle, it->first);
          live.erase(it);
        } else {  // grow by copy, as engines do when they resize a buffer
          MLong size = it->second.size * 2 + 1;
          auto *m = static_cast<MByte *>(MMemAlloc(p.handle, size));
          if (m == nullptr) continue;
          std::memcpy(m, it->first, it->second.size);
          std::memset(m + it->second.size, it->second.fill, size - it->second.size);
          Live l{size, it->second.fill};
          MMemFree(p.handle, it->first);
          live.erase(it);
          live[m] = l;
        }
      }
      // Chain invariants: sizes are aligned and no two neighbours are both free.
      if (step % 500 == 0) {
        auto blocks = Walk(p.handle);
        for (size_t i = 0; i < blocks.size(); ++i) {
          ASSERT_EQ(blocks[i]->lSize % MMEM_POOL_ALIGN, 0);
          if (i + 1 < blocks.size()) {
            ASSERT_FALSE(!blocks[i]->bIsUsed && !blocks[i + 1]->bIsUsed);
          }
        }
      }
    }
    // Exhaustion returns null without crashing.
    std::vector<void *> extra;
    while (void *m = MMemAlloc(p.handle, 64)) extra.push_back(m);
    EXPECT_EQ(MMemAlloc(p.handle, capacity + 8), nullptr);
    for (void *m : extra) MMemFree(p.handle, m);
    for (auto &kv : live) MMemFree(p.handle, kv.first);
    auto blocks = Walk(p.handle);
    ASSERT_EQ(blocks.size(), 1u) << "seed " << seed;
    EXPECT_EQ(blocks[0]->lSize, capacity);
    EXPECT_EQ(blocks[0]->bIsUsed, 0);
  }
}

}  // namespace
