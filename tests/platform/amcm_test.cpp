// Component manager: registration order, creation, enumeration and the global-data store.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "amcm.h"
#include "amcm_internal.h"
#include "mpbase.h"

namespace {

// Counts CreateA calls, so the test can tell which create function a manager kept.
int g_created = 0;
// The manager handle that CreateA last received.
MHandle g_seen_mgr = nullptr;

// Hands back the address of a function-local static, so the object outlives the call and never
// needs freeing.
MRESULT CreateA(MHandle mgr, MPVoid *out) {
  ++g_created;
  g_seen_mgr = mgr;
  static int object_a;
  *out = &object_a;
  return MOK;
}

MRESULT CreateB(MHandle, MPVoid *out) {
  static int object_b;
  *out = &object_b;
  return MOK;
}

// Fails with the nonzero code 0x1234, so a test can check that the manager returns a create result
// unchanged.
MRESULT CreateFails(MHandle, MPVoid *out) {
  *out = nullptr;
  return 0x1234;
}

// Holds the four fields of AMCMComponentInfo that the tests compare, so enumerations can be
// checked as whole vectors.
struct Info {
  MDWord id, cls, sub, flags;
  bool operator==(const Info &o) const { return id == o.id && cls == o.cls && sub == o.sub && flags == o.flags; }
};

// Prints in hex, so failure messages show identifiers as they appear in the tests.
std::ostream &operator<<(std::ostream &os, const Info &i) {
  return os << std::hex << "{" << i.id << "," << i.cls << "," << i.sub << "," << i.flags << "}";
}

// With parameter false the manager is created on a null pool ("Heap"); with true it uses a 64 KiB
// pool ("Pool"). SetUp creates the manager and TearDown destroys it.
class Amcm : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      mem_.resize(64 * 1024);
      pool_ = MMemMgrCreate(mem_.data(), static_cast<MLong>(mem_.size()));
    }
    ASSERT_EQ(AMCM_Create(pool_, &mgr_), MOK);
    ASSERT_NE(mgr_, nullptr);
  }
  void TearDown() override {
    // A test that destroys the manager itself clears mgr_ so it is not destroyed twice.
    if (mgr_) {
      EXPECT_EQ(AMCM_Destroy(mgr_), MOK);
    }
  }
  // Walks Start, then Next until it returns something other than MOK, then End, and returns the
  // entries in enumeration order. It also checks that the end state persists: a further Next keeps
  // returning MERR_BAD_STATE.
  std::vector<Info> Enumerate() {
    std::vector<Info> out;
    MHandle cursor = nullptr;
    EXPECT_EQ(AMCM_EnumComponentStart(mgr_, &cursor), MOK);
    AMCMComponentInfo info;
    MRESULT r;
    while ((r = AMCM_EnumComponentNext(mgr_, cursor, &info)) == MOK)
      out.push_back({info.dwID, info.dwClass, info.dwSubType, info.dwFlags});
    EXPECT_EQ(r, MERR_BAD_STATE) << "the end of the list is reported with 5";
    EXPECT_EQ(AMCM_EnumComponentNext(mgr_, cursor, &info), MERR_BAD_STATE);
    EXPECT_EQ(AMCM_EnumComponentEnd(mgr_, cursor), MOK);
    return out;
  }
  std::vector<MByte> mem_;
  MHandle pool_ = nullptr;
  MHandle mgr_ = nullptr;
};

// A new manager lists only the plug-in manager entry. Creating that entry through
// AMCM_CreateComponent is refused, and obj, preset to 1, is set to null.
TEST_P(Amcm, FreshManagerHoldsOnlyThePlugInManager) {
  EXPECT_EQ(Enumerate(), (std::vector<Info>{{0x81000010, 0x120, 0x110, 3}}));
  MPVoid obj = reinterpret_cast<MPVoid>(1);
  EXPECT_EQ(AMCM_CreateComponent(mgr_, AMCM_ID_PLUGIN_MGR, &obj), MERR_UNSUPPORTED);
  EXPECT_EQ(obj, nullptr);
  AMCMComponentInfo info;
  EXPECT_EQ(AMCM_GetComponentInfo(mgr_, AMCM_ID_PLUGIN_MGR, &info), MOK);
  EXPECT_EQ(info.dwClass, 0x120u);
}

// Enumeration is sorted by unsigned identifier, while the record sequence follows registration
// order. The plug-in manager holds sequence 0, and the four registrations here take 1 to 4 in call
// order.
TEST_P(Amcm, RegistrationKeepsIdentifierOrderAndSequence) {
  ASSERT_EQ(AMCM_RegisterEx(mgr_, 0x81001204, 0x1000000, 4, 3, CreateA), MOK);
  ASSERT_EQ(AMCM_RegisterEx(mgr_, 0x81001001, 0x1000000, 1, 3, CreateB), MOK);
  ASSERT_EQ(AMCM_RegisterEx(mgr_, 0x81002202, 0x2000000, 2, 3, CreateB), MOK);
  ASSERT_EQ(AMCM_RegisterEx(mgr_, 0x00000005, 1, 1, 1, CreateB), MOK);  // below every other (unsigned)
  EXPECT_EQ(Enumerate(), (std::vector<Info>{{0x00000005, 1, 1, 1},
                                            {0x81000010, 0x120, 0x110, 3},
                                            {0x81001001, 0x1000000, 1, 3},
                                            {0x81001204, 0x1000000, 4, 3},
                                            {0x81002202, 0x2000000, 2, 3}}));
  struct Seq {
    MDWord id;
    MLong seq;
  } seqs[] = {{0x81000010, 0}, {0x81001204, 1}, {0x81001001, 2}, {0x81002202, 3}, {0x00000005, 4}};
  for (const Seq &s : seqs) {
    MLong seq = -1;
    EXPECT_EQ(AMCM_CMgrGetComponentRecord(mgr_, s.id, &seq), MOK);
    EXPECT_EQ(seq, s.seq) << std::hex << s.id;
  }
}

// A repeated identifier, including the plug-in manager's, is refused with MERR_BAD_STATE, and the
// first registration, with its class and create function, stays in place.
TEST_P(Amcm, DuplicateRegistrationKeepsTheFirst) {
  ASSERT_EQ(AMCM_RegisterEx(mgr_, 0x81001202, 0x1000000, 2, 3, CreateA), MOK);
  EXPECT_EQ(AMCM_RegisterEx(mgr_, 0x81001202, 0x5, 5, 5, CreateB), MERR_BAD_STATE);
  EXPECT_EQ(AMCM_RegisterEx(mgr_, AMCM_ID_PLUGIN_MGR, 0, 0, 0, CreateB), MERR_BAD_STATE);
  g_created = 0;
  MPVoid obj = nullptr;
  EXPECT_EQ(AMCM_CreateComponent(mgr_, 0x81001202, &obj), MOK);
  EXPECT_EQ(g_created, 1) << "the first create function is kept";
  EXPECT_EQ(g_seen_mgr, mgr_) << "create functions receive the manager";
  AMCMComponentInfo info;
  EXPECT_EQ(AMCM_GetComponentInfo(mgr_, 0x81001202, &info), MOK);
  EXPECT_EQ(info.dwClass, 0x1000000u);
  // Sequences run: plug-in manager 0, 0x81001202 1, and this entry 2, because the two refused
  // attempts consumed none.
  ASSERT_EQ(AMCM_RegisterEx(mgr_, 0x81001204, 0, 0, 0, CreateB), MOK);
  MLong seq = -1;
  AMCM_CMgrGetComponentRecord(mgr_, 0x81001204, &seq);
  EXPECT_EQ(seq, 2) << "a refused registration does not advance the counter";
}

// Unknown identifiers give MERR_NOT_FOUND for both create and info. A second unregister of the
// same identifier gives MERR_BAD_STATE. After the plug-in manager entry is removed, the manager
// enumerates nothing.
TEST_P(Amcm, CreateAndDescribeUnknownAndFailing) {
  MPVoid obj = reinterpret_cast<MPVoid>(1);
  EXPECT_EQ(AMCM_CreateComponent(mgr_, 0x81001008, &obj), MERR_NOT_FOUND);
  AMCMComponentInfo info{};
  EXPECT_EQ(AMCM_GetComponentInfo(mgr_, 0x81001008, &info), MERR_NOT_FOUND);
  ASSERT_EQ(AMCM_RegisterEx(mgr_, 0x81001008, 0, 0, 0, CreateFails), MOK);
  EXPECT_EQ(AMCM_CreateComponent(mgr_, 0x81001008, &obj), 0x1234) << "the create result passes unchanged";
  EXPECT_EQ(AMCM_CMgrUnregister(mgr_, 0x81001008), MOK);
  EXPECT_EQ(AMCM_CMgrUnregister(mgr_, 0x81001008), MERR_BAD_STATE);
  EXPECT_EQ(AMCM_CreateComponent(mgr_, 0x81001008, &obj), MERR_NOT_FOUND);
  // Without the plug-in manager registration a lookup miss must not recurse.
  EXPECT_EQ(AMCM_CMgrUnregister(mgr_, AMCM_ID_PLUGIN_MGR), MOK);
  EXPECT_EQ(AMCM_CreateComponent(mgr_, 0x81001008, &obj), MERR_NOT_FOUND);
  EXPECT_EQ(Enumerate(), std::vector<Info>{});
}

// Each of these calls returns MERR_INVALID_PARAM: null managers, null outputs, null data and zero
// sizes. The fixture's manager stays valid throughout.
TEST_P(Amcm, NullArguments) {
  MPVoid obj;
  AMCMComponentInfo info;
  MHandle cursor;
  MByte buf[4];
  EXPECT_EQ(AMCM_Create(nullptr, nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(AMCM_Destroy(nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(AMCM_RegisterEx(nullptr, 1, 0, 0, 0, CreateA), MERR_INVALID_PARAM);
  EXPECT_EQ(AMCM_CreateComponent(nullptr, 1, &obj), MERR_INVALID_PARAM);
  EXPECT_EQ(AMCM_CreateComponent(mgr_, AMCM_ID_PLUGIN_MGR, nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(AMCM_GetComponentInfo(mgr_, AMCM_ID_PLUGIN_MGR, nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(AMCM_EnumComponentStart(mgr_, nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(AMCM_EnumComponentStart(nullptr, &cursor), MERR_INVALID_PARAM);
  EXPECT_EQ(AMCM_EnumComponentNext(mgr_, nullptr, &info), MERR_INVALID_PARAM);
  EXPECT_EQ(AMCM_SetGlobalData(mgr_, 1, nullptr, 4), MERR_INVALID_PARAM);
  EXPECT_EQ(AMCM_SetGlobalData(mgr_, 1, buf, 0), MERR_INVALID_PARAM);
  EXPECT_EQ(AMCM_GetGlobalData(mgr_, 1, nullptr, 4), MERR_INVALID_PARAM);
  EXPECT_EQ(AMCM_GetGlobalDataPtr(mgr_, 1, nullptr, 4), MERR_INVALID_PARAM);
  EXPECT_EQ(AMCM_GetGlobalDataPtr(mgr_, 1, &obj, 0), MERR_INVALID_PARAM);
  EXPECT_EQ(AMCM_RemoveGlobalData(nullptr, 1), MERR_INVALID_PARAM);
  EXPECT_EQ(AMCM_SetDynComponentRegPath(mgr_, nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(MPlugInMgr_Create(nullptr, &obj), MERR_INVALID_PARAM);
}

// A value no larger than the stored one is copied over it in place and the recorded size stays; a
// larger one replaces the entry. `recorded` is the size read back, `bytes` what a read returns.
TEST_P(Amcm, GlobalDataKeepsTheLargerRecordedSize) {
  const MByte eight[8] = {1, 2, 3, 4, 5, 6, 7, 8}, four[4] = {9, 9, 9, 9}, twelve[12] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  // Writing 4 bytes over a stored 8 replaces only the first four bytes; writing 8 over a stored 12
  // leaves the last four 7s in place.
  const MByte fourOverEight[8] = {9, 9, 9, 9, 5, 6, 7, 8}, eightOverTwelve[12] = {1, 2, 3, 4, 5, 6, 7, 8, 7, 7, 7, 7};
  struct Step {
    const MByte *data;
    MLong size;
    MLong recorded;
    const MByte *bytes;
  } steps[] = {{eight, 8, 8, eight},
               {four, 4, 8, fourOverEight},
               {twelve, 12, 12, twelve},
               {eight, 8, 12, eightOverTwelve}};
  for (const Step &s : steps) {
    SCOPED_TRACE(s.size);
    ASSERT_EQ(AMCM_SetGlobalData(mgr_, 0x92000005, s.data, s.size), MOK);
    MByte out[16];
    // The 0xEE fill shows whether any byte past the recorded size is written.
    memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(AMCM_GetGlobalData(mgr_, 0x92000005, out, s.recorded), MOK);
    EXPECT_EQ(memcmp(out, s.bytes, s.recorded), 0);
    EXPECT_EQ(out[s.recorded], 0xEE) << "exactly the recorded size is copied";
    // A buffer one byte shorter than the recorded size is refused.
    EXPECT_EQ(AMCM_GetGlobalData(mgr_, 0x92000005, out, s.recorded - 1), MERR_BUFFER_OVERFLOW);
    if (s.recorded > s.size) {
      EXPECT_EQ(AMCM_GetGlobalData(mgr_, 0x92000005, out, s.size), MERR_BUFFER_OVERFLOW)
          << "a buffer of the smaller value's size is too small";
    }
    // The pointer returned is the manager's own storage; it is given out only when the stated size
    // covers the recorded size.
    MPVoid p = nullptr;
    EXPECT_EQ(AMCM_GetGlobalDataPtr(mgr_, 0x92000005, &p, s.recorded), MOK);
    ASSERT_NE(p, nullptr) << "the address is written when the value fits";
    EXPECT_EQ(memcmp(p, s.bytes, s.recorded), 0);
    EXPECT_NE(p, static_cast<const void *>(s.data)) << "the manager keeps its own copy";
    // p starts at 1 so the test proves a refused call writes null.
    p = reinterpret_cast<MPVoid>(1);
    EXPECT_EQ(AMCM_GetGlobalDataPtr(mgr_, 0x92000005, &p, s.recorded - 1), MERR_BUFFER_OVERFLOW);
    EXPECT_EQ(p, nullptr);
  }
}

TEST_P(Amcm, GlobalDataLookupAndRemoval) {
  // The 0xAB fill shows that a lookup miss leaves the caller's buffer untouched.
  MByte out[4] = {0xAB, 0xAB, 0xAB, 0xAB};
  EXPECT_EQ(AMCM_GetGlobalData(mgr_, 0x80000001, out, 4), MERR_NOT_FOUND);
  EXPECT_EQ(out[0], 0xAB) << "the buffer is untouched";
  MPVoid p = nullptr;
  EXPECT_EQ(AMCM_GetGlobalDataPtr(mgr_, 0x80000001, &p, 4), MERR_NOT_FOUND);
  const MLong a = 11, b = 22, c = 33;
  ASSERT_EQ(AMCM_SetGlobalData(mgr_, 1, &a, 4), MOK);
  ASSERT_EQ(AMCM_SetGlobalData(mgr_, 2, &b, 4), MOK);
  ASSERT_EQ(AMCM_SetGlobalData(mgr_, 3, &c, 4), MOK);
  // Removing the middle identifier leaves 1 and 3 readable, and a second removal gives
  // MERR_NOT_FOUND.
  EXPECT_EQ(AMCM_RemoveGlobalData(mgr_, 2), MOK);
  EXPECT_EQ(AMCM_RemoveGlobalData(mgr_, 2), MERR_NOT_FOUND);
  MLong v = 0;
  EXPECT_EQ(AMCM_GetGlobalData(mgr_, 2, &v, 4), MERR_NOT_FOUND);
  EXPECT_EQ(AMCM_GetGlobalData(mgr_, 1, &v, 4), MOK);
  EXPECT_EQ(v, 11);
  EXPECT_EQ(AMCM_GetGlobalData(mgr_, 3, &v, 4), MOK);
  EXPECT_EQ(v, 33);

  // The path is stored with its terminator: "/data/plugins" is 13 characters plus one, so a
  // 13-byte buffer overflows.
  ASSERT_EQ(AMCM_SetDynComponentRegPath(mgr_, "/data/plugins"), MOK);
  char path[32];
  EXPECT_EQ(AMCM_GetGlobalData(mgr_, AMCM_GD_DYN_COMP_REG_PATH, path, sizeof(path)), MOK);
  EXPECT_STREQ(path, "/data/plugins");
  EXPECT_EQ(AMCM_GetGlobalData(mgr_, AMCM_GD_DYN_COMP_REG_PATH, path, 13), MERR_BUFFER_OVERFLOW)
      << "the terminator is part of the value";
}

// Records each argument passed to Cleanup, in call order.
std::vector<MPVoid> g_cleaned;
void Cleanup(MPVoid data) { g_cleaned.push_back(data); }

// Destroy calls the function stored under AMCM_GD_PP_POOL_CLEANUP once. It passes the address of
// the manager's copy of the AMCM_GD_PP_HANDLE_POOL value, not the caller's array.
TEST_P(Amcm, DestroyCallsTheStoredCleanUp) {
  const MLong pool_value[2] = {5, 6};
  ASSERT_EQ(AMCM_SetGlobalData(mgr_, AMCM_GD_PP_HANDLE_POOL, pool_value, sizeof(pool_value)), MOK);
  AMCM_PFNCLEANUP fn = Cleanup;
  ASSERT_EQ(AMCM_SetGlobalData(mgr_, AMCM_GD_PP_POOL_CLEANUP, &fn, sizeof(fn)), MOK);
  MPVoid stored = nullptr;
  ASSERT_EQ(AMCM_GetGlobalDataPtr(mgr_, AMCM_GD_PP_HANDLE_POOL, &stored, sizeof(pool_value)), MOK);
  g_cleaned.clear();
  EXPECT_EQ(AMCM_Destroy(mgr_), MOK);
  // Cleared so TearDown does not destroy the manager a second time.
  mgr_ = nullptr;
  EXPECT_EQ(g_cleaned, std::vector<MPVoid>{stored});

  // Without both values nothing is called.
  ASSERT_EQ(AMCM_Create(pool_, &mgr_), MOK);
  ASSERT_EQ(AMCM_SetGlobalData(mgr_, AMCM_GD_PP_POOL_CLEANUP, &fn, sizeof(fn)), MOK);
  g_cleaned.clear();
  EXPECT_EQ(AMCM_Destroy(mgr_), MOK);
  mgr_ = nullptr;
  EXPECT_TRUE(g_cleaned.empty());
}

// The manager registers 34 components (ids 0x81001000 up to 0x81001063, step 3) and stores 39
// values of 1 to 20 bytes. Once it is destroyed, nearly the whole 64 KiB pool can be allocated
// again.
TEST(AmcmPool, EverythingGoesBackToThePool) {
  std::vector<MByte> mem(64 * 1024);
  MHandle pool = MMemMgrCreate(mem.data(), static_cast<MLong>(mem.size()));
  MHandle mgr = nullptr;
  ASSERT_EQ(AMCM_Create(pool, &mgr), MOK);
  for (MDWord id = 0x81001000; id < 0x81001000 + 100; id += 3) {
    ASSERT_EQ(AMCM_RegisterEx(mgr, id, 0, 0, 0, CreateA), MOK);
  }
  for (MDWord id = 1; id < 40; ++id) {
    MByte v[20] = {};
    ASSERT_EQ(AMCM_SetGlobalData(mgr, id, v, static_cast<MLong>(id % 20) + 1), MOK);
  }
  MHandle cursor = nullptr;
  ASSERT_EQ(AMCM_EnumComponentStart(mgr, &cursor), MOK);
  ASSERT_EQ(AMCM_EnumComponentEnd(mgr, cursor), MOK);
  ASSERT_EQ(AMCM_Destroy(mgr), MOK);
  EXPECT_NE(MMemAlloc(pool, static_cast<MLong>(mem.size()) - 64), nullptr);
}

// Reports the same numbers and text as ADKUTILS_GetVersionInfo. A buffer too small for the text
// still returns MOK, and null for every output is allowed.
TEST(AmcmVersion, TextAndNumbers) {
  MDWord ma = 9, mi = 9, bu = 9;
  char text[16];
  EXPECT_EQ(AMCM_GetVersionInfo(&ma, &mi, &bu, text, sizeof(text)), MOK);
  EXPECT_EQ(ma, 1u);
  EXPECT_EQ(mi, 2u);
  EXPECT_EQ(bu, 0u);
  EXPECT_STREQ(text, "1.2.0.01302007");
  char small[6];
  EXPECT_EQ(AMCM_GetVersionInfo(nullptr, nullptr, nullptr, small, sizeof(small)), MOK)
      << "a buffer too small for the text is not reported";
  EXPECT_EQ(AMCM_GetVersionInfo(nullptr, nullptr, nullptr, nullptr, 0), MOK);
}

// Runs every Amcm test twice, named by the lambda as "Heap" for false and "Pool" for true.
INSTANTIATE_TEST_SUITE_P(HeapAndPool, Amcm, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Pool" : "Heap"; });

}  // namespace
