// Virtual-memory block store: eviction to swap files under a memory budget, the order in which
// priorities give up their blocks, restoring on lock, and the accounting of memory and storage.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "vmm.h"

namespace fs = std::filesystem;

namespace {

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("sp_vmm_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ASSERT_EQ(VMM_Create(nullptr, &s_), 0);
  }
  void TearDown() override {
    VMM_Destroy(s_);
    fs::remove_all(dir_);
  }
  MLong Info(int i) {
    MLong info[5];
    VMM_GetInfo(s_, info);
    return info[i];
  }
  // A block locked once, filled with its tag, and unlocked as modified.
  HVMMBLOCK Block(MLong size, MLong priority, MByte tag) {
    HVMMBLOCK b = nullptr;
    EXPECT_EQ(VMM_Alloc(s_, size, priority, &b), 0);
    MPVoid p = nullptr;
    EXPECT_EQ(VMM_Lock(s_, b, &p), 0);
    std::memset(p, tag, static_cast<size_t>(size));
    VMM_Unlock(s_, b, 1);
    return b;
  }
  fs::path dir_;
  HVMM s_ = nullptr;
};

TEST_F(Store, WithoutStorageALockBeyondTheBudgetFails) {
  ASSERT_EQ(VMM_SetMaxMem(s_, 1000), 0);
  Block(600, 0, 1);
  HVMMBLOCK b = nullptr;
  ASSERT_EQ(VMM_Alloc(s_, 600, 0, &b), 0);
  MPVoid p = nullptr;
  EXPECT_EQ(VMM_Lock(s_, b, &p), 4);
  EXPECT_EQ(VMM_Alloc(s_, 1001, 0, &b), 4);
  EXPECT_EQ(VMM_IsSetStorageSpace(s_), 0);
  VMM_SetStorageSpace(s_, 5000);
  EXPECT_EQ(VMM_IsSetStorageSpace(s_), 0);
}

TEST_F(Store, EvictionOrderRestoreAndAccounting) {
  ASSERT_EQ(VMM_SetStoragePath(s_, (dir_.string() + "\\").c_str()), 0);  // trailing backslash dropped
  EXPECT_EQ(VMM_IsSetStorageSpace(s_), 1);
  EXPECT_EQ(VMM_SetStoragePath(s_, dir_.c_str()), 5);
  // Blocks 0 and 1 at priority 0 (block 0 locked first), blocks 2 and 3 at priority 3.
  HVMMBLOCK a = Block(100, 0, 'a'), b = Block(100, 0, 'b'), c = Block(100, 3, 'c'), d = Block(100, 3, 'd');
  EXPECT_EQ(Info(2), 400);
  // Room for one more block: the least recently locked of priority 0 goes first.
  ASSERT_EQ(VMM_SetMaxMem(s_, 300), 0);
  EXPECT_TRUE(fs::exists(dir_ / "vmm_0.tmp"));
  EXPECT_FALSE(fs::exists(dir_ / "vmm_1.tmp"));
  EXPECT_EQ(Info(2), 300);
  EXPECT_EQ(Info(3), 100) << "storage counts a block when it is first written";
  // Then the rest of priority 0, then priority 3 newest first (d before c).
  ASSERT_EQ(VMM_SetMaxMem(s_, 100), 0);
  EXPECT_TRUE(fs::exists(dir_ / "vmm_1.tmp"));
  EXPECT_TRUE(fs::exists(dir_ / "vmm_3.tmp"));
  EXPECT_FALSE(fs::exists(dir_ / "vmm_2.tmp"));
  EXPECT_EQ(Info(3), 300);
  // A lock restores the contents; Lock2 gives memory without reading the file.
  ASSERT_EQ(VMM_SetMaxMem(s_, 200), 0);
  MPVoid p = nullptr;
  ASSERT_EQ(VMM_Lock(s_, a, &p), 0);
  EXPECT_EQ(static_cast<MByte *>(p)[99], 'a');
  MLong r = 0, w = 0;
  VMM_ReadWriteGetBytes(s_, &r, &w);
  EXPECT_EQ(r, 100);
  EXPECT_EQ(w, 300);
  // d needs room: c, the one unlocked block in memory, goes to its file.
  MPVoid q = nullptr;
  ASSERT_EQ(VMM_Lock2(s_, d, &q), 0);
  EXPECT_TRUE(fs::exists(dir_ / "vmm_2.tmp"));
  VMM_ReadWriteGetBytes(s_, &r, &w);
  EXPECT_EQ(r, 100) << "Lock2 reads nothing";
  EXPECT_EQ(Info(4), 200);
  // A modified unlock drops the stale file and its storage.
  VMM_Unlock(s_, d, 1);
  EXPECT_FALSE(fs::exists(dir_ / "vmm_3.tmp"));
  EXPECT_EQ(Info(3), 300);
  VMM_Unlock(s_, a, 0);
  EXPECT_EQ(VMM_SetPriority(s_, b, 0), 0);
  EXPECT_EQ(VMM_SetPriority(s_, b, 5), 2);
  VMM_Free(s_, b);
  EXPECT_FALSE(fs::exists(dir_ / "vmm_1.tmp"));
  EXPECT_EQ(Info(3), 200);
  VMM_Free(s_, c);
  VMM_Free(s_, a);
  VMM_Free(s_, d);
  EXPECT_EQ(Info(2), 0);
  EXPECT_EQ(Info(3), 0);
  VMM_ReadWriteReset(s_);
  VMM_ReadWriteGetTotalBytes(s_, &r, &w);
  EXPECT_EQ(w, 400);
}

MLong Refuse(MLong code, MLong bytes, MPVoid data) {
  *static_cast<MLong *>(data) = bytes;
  return code == 0 ? 7 : 0;
}

TEST_F(Store, NotifyIsAskedWhenNothingCanBeEvicted) {
  ASSERT_EQ(VMM_SetStoragePath(s_, dir_.c_str()), 0);
  HVMMBLOCK a = nullptr;
  ASSERT_EQ(VMM_Alloc(s_, 100, 1, &a), 0);
  MPVoid p = nullptr;
  ASSERT_EQ(VMM_Lock(s_, a, &p), 0);  // stays locked: it cannot go to its file
  MLong asked = 0;
  VMM_SetNotify(s_, Refuse, &asked);
  EXPECT_EQ(VMM_SetMaxMem(s_, 40), 7);
  EXPECT_EQ(asked, 60);
  EXPECT_EQ(Info(0), 0x7FFFFFFF) << "the limit is kept when no room could be made";
  EXPECT_EQ(VMM_SetStoragePath(s_, ""), 5);
}

}  // namespace
