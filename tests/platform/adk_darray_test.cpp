// Dynamic arrays: growth steps, insertion, removal, moves and lookups, on the heap and in a pool.
#include <gtest/gtest.h>

#include <vector>

#include "adk.h"
#include "adk_internal.h"
#include "mpbase.h"

namespace {

// Fill sets a to the element's running index, b to minus that and c to 7. Keys reads only a, while
// Find compares all three fields.
struct Elem {
  MLong a, b, c;
};

// Each TEST_P runs twice. With the parameter true, the array lives in a 1 MiB pool. With false,
// the pool handle stays null and the array is created on the heap.
class DArray : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      pool_mem_.resize(1 << 20);
      // The pool is carved out of pool_mem_, which as a member outlives both the test body and
      // TearDown, so the array's buffers stay valid until it is destroyed.
      pool_ = MMemMgrCreate(pool_mem_.data(), static_cast<MLong>(pool_mem_.size()));
      ASSERT_NE(pool_, nullptr);
    }
    ASSERT_EQ(ADK_DArrayCreate(sizeof(Elem), pool_, &arr_), MOK);
  }
  void TearDown() override {
    // arr_ stays null when creation failed in SetUp, and Destroy is then skipped.
    if (arr_) {
      EXPECT_EQ(ADK_DArrayDestroy(arr_), MOK);
    }
  }
  MLong Count() {
    // The -7 start value makes a GetCount that wrote nothing show up as a wrong count.
    MLong n = -7;
    EXPECT_EQ(ADK_DArrayGetCount(arr_, &n), MOK);
    return n;
  }
  MLong Capacity() {
    MLong c = -7;
    EXPECT_EQ(ADK_DArrayGetCapacity(arr_, &c), MOK);
    return c;
  }
  // Count is asked again on each pass, so the loop follows the array as it is now.
  std::vector<MLong> Keys() {
    std::vector<MLong> keys;
    for (MLong i = 0; i < Count(); ++i) {
      MPVoid p = nullptr;
      EXPECT_EQ(ADK_DArrayGetAt(arr_, i, &p), MOK);
      keys.push_back(static_cast<Elem *>(p)->a);
    }
    return keys;
  }
  // Appending continues after the current count. Two calls, 4 then 3, give keys 0, 1, 2, 3, 0, 1,
  // 2. Each add must report its index as base + i.
  void Fill(MLong n) {
    const MLong base = Count();
    for (MLong i = 0; i < n; ++i) {
      Elem e{i, -i, 7};
      MLong idx = -2;
      ASSERT_EQ(ADK_DArrayAdd(arr_, &e, &idx), MOK);
      ASSERT_EQ(idx, base + i);
    }
  }
  std::vector<MByte> pool_mem_;
  MHandle pool_ = nullptr;
  ADK_DArray *arr_ = nullptr;
};

// Sizes that are zero, negative or not a multiple of four are refused. Any array that was created
// is destroyed at once.
TEST(DArrayCreate, ElementSizeMustBeAMultipleOfFour) {
  struct Case {
    MLong size;
    MRESULT r;
  } cases[] = {{6, MERR_INVALID_PARAM}, {0, MERR_INVALID_PARAM}, {-4, MERR_INVALID_PARAM},
               {2, MERR_INVALID_PARAM}, {4, MOK},                {24, MOK}};
  for (const Case &c : cases) {
    ADK_DArray *a = nullptr;
    EXPECT_EQ(ADK_DArrayCreate(c.size, nullptr, &a), c.r) << c.size;
    if (a) ADK_DArrayDestroy(a);
  }
  EXPECT_EQ(ADK_DArrayCreate(4, nullptr, nullptr), MERR_INVALID_PARAM);
  alignas(8) MByte tiny[32];  // a 16-byte block: smaller than the array record
  MHandle pool = MMemMgrCreate(tiny, sizeof(tiny));
  ASSERT_NE(pool, nullptr);
  ADK_DArray *a = nullptr;
  // A pool too small for the record fails with no memory rather than an invalid parameter.
  EXPECT_EQ(ADK_DArrayCreate(4, pool, &a), MERR_NO_MEMORY);
}

// For example, the 97th add finds capacity 96 full and grows by 320 to 416. The 1,057th finds
// 1,056 full and grows by 1,024 to 2,080.
TEST_P(DArray, GrowsInSteps) {
  // Capacity after each add: +32 up to 64, +320 from 65 to 1,024, +1,024 beyond.
  struct Step {
    MLong count;
    MLong capacity;
  } steps[] = {{1, 32},    {32, 32},   {33, 64},    {64, 64},    {65, 96},
               {96, 96},   {97, 416},  {416, 416},  {417, 736},  {1056, 1056},
               {1057, 2080}};
  MLong count = 0;
  for (const Step &s : steps) {
    while (count < s.count) {
      Elem e{count, 0, 0};
      ASSERT_EQ(ADK_DArrayAdd(arr_, &e, nullptr), MOK);
      ++count;
    }
    EXPECT_EQ(Capacity(), s.capacity) << "after " << count << " adds";
  }
  std::vector<MLong> expect(count);
  for (MLong i = 0; i < count; ++i) expect[i] = i;
  EXPECT_EQ(Keys(), expect) << "growth keeps every element";
  // Explicit growth: nothing while upper + n stays below the capacity, else capacity + n.
  ADK_DArrayRemoveAll(arr_);
  // FreeExtra on an empty array drops the buffer, so the next Fill starts growth from zero and its
  // first add gives 32.
  ASSERT_EQ(ADK_DArrayFreeExtra(arr_), MOK);
  EXPECT_EQ(Capacity(), 0);
  Fill(10);
  EXPECT_EQ(Capacity(), 32);
  ASSERT_EQ(ADK_DArrayGrow(arr_, 22), MOK);  // 9 + 22 = 31 < 32
  EXPECT_EQ(Capacity(), 32);
  ASSERT_EQ(ADK_DArrayGrow(arr_, 23), MOK);  // 32 + 23 = 55, rounded to 56
  EXPECT_EQ(Capacity(), 56);
  ASSERT_EQ(ADK_DArrayGrow(arr_, 0), MOK);  // always one step
  EXPECT_EQ(Capacity(), 88);
}

// Reads outside 0..count-1 still return MOK but give a null pointer. p starts at 1, so the test
// sees that null was written.
TEST_P(DArray, GetAtOutsideGivesNull) {
  Fill(3);
  MPVoid p = reinterpret_cast<MPVoid>(1);
  EXPECT_EQ(ADK_DArrayGetAt(arr_, 3, &p), MOK);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(ADK_DArrayGetAt(arr_, -1, &p), MOK);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(ADK_DArrayGetAt(arr_, 2, &p), MOK);
  EXPECT_EQ(static_cast<Elem *>(p)->a, 2);
  // 9 is neither answer, so both writes of the flag are checked.
  MBool valid = 9;
  EXPECT_EQ(ADK_DArrayIsValidIndex(arr_, 2, &valid), MOK);
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(ADK_DArrayIsValidIndex(arr_, 3, &valid), MOK);
  EXPECT_EQ(valid, 0);
  MLong ub = 0;
  EXPECT_EQ(ADK_DArrayGetUpperBound(arr_, &ub), MOK);
  EXPECT_EQ(ub, 2);
  Elem e{99, 0, 0};
  EXPECT_EQ(ADK_DArraySetAt(arr_, 3, &e), MOK);
  EXPECT_EQ(Keys(), (std::vector<MLong>{0, 1, 2})) << "SetAt outside changes nothing";
  EXPECT_EQ(ADK_DArraySetAt(arr_, 1, &e), MOK);
  EXPECT_EQ(Keys(), (std::vector<MLong>{0, 99, 2}));
}

// Each case starts again from keys 0, 1, 2. Valid indices run from 0 up to the count, one past the
// last element included.
TEST_P(DArray, InsertAt) {
  struct Case {
    MLong index;
    MRESULT r;
    std::vector<MLong> keys;
  } cases[] = {
      {0, MOK, {50, 0, 1, 2}},       {1, MOK, {0, 50, 1, 2}}, {2, MOK, {0, 1, 50, 2}},
      {3, 1, {0, 1, 2, 50}},         // at the end: appended, result 1
      {4, MERR_INVALID_PARAM, {0, 1, 2}}, {-1, MERR_INVALID_PARAM, {0, 1, 2}},
  };
  for (const Case &c : cases) {
    ADK_DArrayRemoveAll(arr_);
    Fill(3);
    Elem e{50, 0, 0};
    EXPECT_EQ(ADK_DArrayInsertAt(arr_, c.index, &e), c.r) << c.index;
    EXPECT_EQ(Keys(), c.keys) << c.index;
  }
}

// A removal must lie wholly inside the array. Index 3 with count 2 ends exactly at 5 and is taken.
// Index 4 with count 2 would reach 6 and is refused, leaving the array untouched. A zero count is
// refused too.
TEST_P(DArray, RemoveAt) {
  struct Case {
    MLong index, count;
    MRESULT r;
    std::vector<MLong> keys;
  } cases[] = {
      {3, 2, MOK, {0, 1, 2}},       {0, 2, MOK, {2, 3, 4}},       {1, 3, MOK, {0, 4}},
      {0, 5, MOK, {}},              {4, 2, MERR_INVALID_PARAM, {0, 1, 2, 3, 4}},
      {5, 1, MERR_INVALID_PARAM, {0, 1, 2, 3, 4}}, {1, 0, MERR_INVALID_PARAM, {0, 1, 2, 3, 4}},
      {-1, 1, MERR_INVALID_PARAM, {0, 1, 2, 3, 4}},
  };
  for (const Case &c : cases) {
    ADK_DArrayRemoveAll(arr_);
    Fill(5);
    EXPECT_EQ(ADK_DArrayRemoveAt(arr_, c.index, c.count), c.r) << c.index << "+" << c.count;
    EXPECT_EQ(Keys(), c.keys) << c.index << "+" << c.count;
  }
}

// A move takes the element out and reinserts it at the target. Moving 0 to 3 gives 1, 2, 3, 0, 4,
// and moving 4 to 1 gives 0, 4, 1, 2, 3. A swap or move of an index onto itself is refused.
TEST_P(DArray, SwapAndMove) {
  struct Case {
    bool swap;
    MLong a, b;
    MRESULT r;
    std::vector<MLong> keys;
  } cases[] = {
      {true, 0, 4, MOK, {4, 1, 2, 3, 0}},   {true, 2, 2, MERR_INVALID_PARAM, {0, 1, 2, 3, 4}},
      {true, 0, 5, MERR_INVALID_PARAM, {0, 1, 2, 3, 4}},
      {false, 0, 3, MOK, {1, 2, 3, 0, 4}},  {false, 4, 1, MOK, {0, 4, 1, 2, 3}},
      {false, 1, 1, MERR_INVALID_PARAM, {0, 1, 2, 3, 4}},
      {false, -1, 2, MERR_INVALID_PARAM, {0, 1, 2, 3, 4}},
  };
  for (const Case &c : cases) {
    ADK_DArrayRemoveAll(arr_);
    Fill(5);
    // The preset 7 shows that the flag is written on failure as well, as 0.
    MBool done = 7;
    const MRESULT r = c.swap ? ADK_DArraySwapElement(arr_, c.a, c.b, &done)
                             : ADK_DArrayMoveElement(arr_, c.a, c.b, &done);
    EXPECT_EQ(r, c.r);
    EXPECT_EQ(done, r == MOK ? 1 : 0);
    EXPECT_EQ(Keys(), c.keys);
  }
  EXPECT_EQ(ADK_DArraySwapElement(arr_, 0, 1, nullptr), MOK) << "the flag is optional";
}

// Find reports the highest matching index, or -1 when none matches. After keys 0..3 and 0..2, the
// key {1, -1, 7} sits at 1 and 5, and 5 is given.
TEST_P(DArray, FindGivesTheHighestMatch) {
  MLong idx = 5;
  Elem key{1, -1, 7};
  EXPECT_EQ(ADK_DArrayFind(arr_, &key, &idx), MOK);
  EXPECT_EQ(idx, -1) << "empty array";
  Fill(4);
  Fill(3);  // 0..3 then 0..2 again
  EXPECT_EQ(ADK_DArrayFind(arr_, &key, &idx), MOK);
  EXPECT_EQ(idx, 5);
  key.c = 8;  // every byte counts
  EXPECT_EQ(ADK_DArrayFind(arr_, &key, &idx), MOK);
  EXPECT_EQ(idx, -1);
  key = Elem{3, -3, 7};
  // A null index pointer is accepted, and the search still returns MOK.
  EXPECT_EQ(ADK_DArrayFind(arr_, &key, nullptr), MOK);
}

// The capacities expected here all round up to a multiple of eight. FreeExtra with 10 elements
// leaves 16, and SetSize of 33 gives 40. A size below the count, or zero, is refused.
TEST_P(DArray, SetSizeAndFreeExtra) {
  Fill(10);
  EXPECT_EQ(Capacity(), 32);
  EXPECT_EQ(ADK_DArraySetSize(arr_, 9), MERR_INVALID_PARAM) << "never below the count";
  EXPECT_EQ(ADK_DArraySetSize(arr_, 0), MERR_INVALID_PARAM);
  EXPECT_EQ(ADK_DArrayFreeExtra(arr_), MOK);
  EXPECT_EQ(Capacity(), 16);
  EXPECT_EQ(ADK_DArraySetSize(arr_, 33), MOK);
  EXPECT_EQ(Capacity(), 40);
  Fill(6);  // 16 elements
  EXPECT_EQ(ADK_DArrayFreeExtra(arr_), MOK);
  EXPECT_EQ(Capacity(), 16);
  EXPECT_EQ(Keys(), (std::vector<MLong>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5}));
  ADK_DArrayRemoveAll(arr_);
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(Capacity(), 16) << "removing keeps the buffer";
  EXPECT_EQ(ADK_DArrayFreeExtra(arr_), MOK);
  EXPECT_EQ(Capacity(), 0);
  // buf starts at 1, so the null that is given back is seen.
  MPVoid buf = reinterpret_cast<MPVoid>(1);
  ADK_DArrayGetBuffer(arr_, &buf);
  EXPECT_EQ(buf, nullptr) << "an empty array gives its buffer back";
  // Once the buffer is freed, adding allocates a new one from scratch.
  Fill(2);
  EXPECT_EQ(Keys(), (std::vector<MLong>{0, 1}));
}

// Add with a null element still writes -1 to its index output before refusing.
TEST(DArrayArgs, NullArgumentsAreRefused) {
  ADK_DArray *a = nullptr;
  ASSERT_EQ(ADK_DArrayCreate(8, nullptr, &a), MOK);
  MLong v = 0;
  MPVoid p = nullptr;
  EXPECT_EQ(ADK_DArrayAdd(a, nullptr, &v), MERR_INVALID_PARAM);
  EXPECT_EQ(v, -1);
  EXPECT_EQ(ADK_DArrayAdd(nullptr, &v, nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(ADK_DArrayGetCount(a, nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(ADK_DArrayGetAt(a, 0, nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(ADK_DArrayGetBuffer(nullptr, &p), MERR_INVALID_PARAM);
  EXPECT_EQ(ADK_DArrayFind(a, nullptr, &v), MERR_INVALID_PARAM);
  EXPECT_EQ(ADK_DArrayRemoveAll(nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(ADK_DArrayDestroy(nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(ADK_DArrayDestroy(a), MOK);
}

// In a pool the buffer moves between pool blocks; a pool that runs out fails the growth with 4
// and leaves the array as it was.
TEST(DArrayPool, ExhaustedPoolLeavesTheArrayIntact) {
  std::vector<MByte> mem(2048);
  MHandle pool = MMemMgrCreate(mem.data(), static_cast<MLong>(mem.size()));
  ADK_DArray *a = nullptr;
  ASSERT_EQ(ADK_DArrayCreate(16, pool, &a), MOK);
  MLong added = 0;
  MRESULT r = MOK;
  // The loop stops at the first failing add, leaving r holding that failure for the check below.
  for (MLong i = 0; i < 200 && r == MOK; ++i) {
    MLong e[4] = {i, i, i, i};
    r = ADK_DArrayAdd(a, e, nullptr);
    if (r == MOK) ++added;
  }
  EXPECT_EQ(r, MERR_NO_MEMORY);
  EXPECT_EQ(added, 64) << "the 96-element buffer does not fit beside the 64-element one";
  MLong n = 0;
  ADK_DArrayGetCount(a, &n);
  EXPECT_EQ(n, added);
  // Every element's last field still holds its index, so the failed growth kept the old buffer and
  // its contents.
  for (MLong i = 0; i < n; ++i) {
    MPVoid p = nullptr;
    ADK_DArrayGetAt(a, i, &p);
    EXPECT_EQ(static_cast<MLong *>(p)[3], i);
  }
  MLong e[4] = {-1, -1, -1, -1};
  // InsertAt needs room for one more element. The buffer is full at 64 and cannot grow, so it
  // fails the same way.
  EXPECT_EQ(ADK_DArrayInsertAt(a, 0, e), MERR_NO_MEMORY);
  ADK_DArrayGetCount(a, &n);
  EXPECT_EQ(n, added) << "a failed insertion adds nothing";
  EXPECT_EQ(ADK_DArrayDestroy(a), MOK);
  // Everything went back to the pool: one block spans it again.
  void *big = MMemAlloc(pool, 2048 - 64);
  EXPECT_NE(big, nullptr);
}

// An insertion whose element is appended but cannot be moved into place (no memory for the
// temporary copy) takes the appended copy back.
TEST(DArrayPool, FailedMoveUndoesTheInsertion) {
  // Three 16-byte adds leave the capacity at 32, so a later append needs no new memory; only the
  // temporary copy the insertion makes does.
  std::vector<MByte> mem(4096);
  MHandle pool = MMemMgrCreate(mem.data(), static_cast<MLong>(mem.size()));
  ADK_DArray *a = nullptr;
  ASSERT_EQ(ADK_DArrayCreate(16, pool, &a), MOK);
  for (MLong i = 0; i < 3; ++i) {
    MLong e[4] = {i, i, i, i};
    ASSERT_EQ(ADK_DArrayAdd(a, e, nullptr), MOK);
  }
  std::vector<void *> filler;
  while (void *p = MMemAlloc(pool, 8)) filler.push_back(p);
  MLong e[4] = {-1, -1, -1, -1};
  EXPECT_EQ(ADK_DArrayInsertAt(a, 1, e), MERR_NO_MEMORY);
  MLong n = 0;
  ADK_DArrayGetCount(a, &n);
  EXPECT_EQ(n, 3);
  MLong found = 0;
  ADK_DArrayFind(a, e, &found);
  EXPECT_EQ(found, -1) << "the element is not left at the end";
  MBool done = 1;
  // A swap also needs a temporary element, so it fails with no memory and clears the flag.
  EXPECT_EQ(ADK_DArraySwapElement(a, 0, 2, &done), MERR_NO_MEMORY);
  EXPECT_EQ(done, 0);
  // With the filler blocks returned, the same insertion finds room for its copy and puts the
  // element at index 1.
  for (void *p : filler) MMemFree(pool, p);
  EXPECT_EQ(ADK_DArrayInsertAt(a, 1, e), MOK);
  ADK_DArrayFind(a, e, &found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(ADK_DArrayDestroy(a), MOK);
}

// The test name suffixes Heap and Pool come from the bool parameter.
INSTANTIATE_TEST_SUITE_P(HeapAndPool, DArray, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Pool" : "Heap"; });

}  // namespace
