// Zero-filled blocks for whole images: zero however the memory was used before, aligned, every
// byte writable, large ones on pages of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "mmem_pages.h"

namespace {

bool AllZero(const MByte *p, size_t n) {
  return std::all_of(p, p + n, [](MByte b) { return b == 0; });
}

TEST(ZeroedBlocks, ZeroAlignedWritableAndTakenByTheirSize) {
  const MLong sizes[] = {1, 63, 4096, MMEM_PAGES_MIN_BYTES - 1, MMEM_PAGES_MIN_BYTES, MMEM_PAGES_MIN_BYTES + 1,
                         (2 << 20) - 100, 2 << 20, (2 << 20) + 1, 24629024};
  for (const MLong size : sizes) {
    // Three rounds, each leaving the block dirty: a block handed out again must be zero again.
    for (int round = 0; round < 3; ++round) {
      auto *p = static_cast<MByte *>(MMemAllocZeroed(size));
      ASSERT_NE(p, nullptr) << size;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u) << size;
      EXPECT_TRUE(AllZero(p, static_cast<size_t>(size))) << size << " round " << round;
      EXPECT_EQ(MMemZeroedIsMapped(p), MMEM_PAGES_MAPPED && size >= MMEM_PAGES_MIN_BYTES ? 1 : 0) << size;
      std::memset(p, 0xA5, static_cast<size_t>(size));
      MMemFreeZeroed(p);
    }
  }
}

TEST(ZeroedBlocks, BadSizesAndNullFreeDoNothing) {
  EXPECT_EQ(MMemAllocZeroed(0), nullptr);
  EXPECT_EQ(MMemAllocZeroed(-5), nullptr);
  MMemFreeZeroed(nullptr);
  EXPECT_EQ(MMemZeroedIsMapped(nullptr), 0);
}

// Several blocks alive at once keep their own bytes: one freed does not touch its neighbours.
TEST(ZeroedBlocks, BlocksAliveTogetherKeepTheirBytes) {
  const MLong sizes[] = {100, MMEM_PAGES_MIN_BYTES, 3 << 20};
  MByte *blocks[3];
  for (int i = 0; i < 3; ++i) {
    blocks[i] = static_cast<MByte *>(MMemAllocZeroed(sizes[i]));
    ASSERT_NE(blocks[i], nullptr);
    std::memset(blocks[i], 0x10 + i, static_cast<size_t>(sizes[i]));
  }
  MMemFreeZeroed(blocks[1]);
  for (int i : {0, 2})
    EXPECT_TRUE(std::all_of(blocks[i], blocks[i] + sizes[i], [i](MByte b) { return b == 0x10 + i; })) << i;
  MMemFreeZeroed(blocks[0]);
  MMemFreeZeroed(blocks[2]);
}

}  // namespace
