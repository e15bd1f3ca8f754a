// Executable code buffers: allocation edge cases, protection after unlocking, and running a tiny
// routine written into a buffer on the host's own instruction set.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "mpbase.h"

namespace {

// Permissions ("r-xp", ...) of the mapping that holds addr, from /proc/self/maps.
std::string PermsOf(const void *addr) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  auto a = reinterpret_cast<uintptr_t>(addr);
  while (std::getline(maps, line)) {
    std::istringstream is(line);
    std::string range, perms;
    is >> range >> perms;
    auto dash = range.find('-');
    uintptr_t lo = std::stoull(range.substr(0, dash), nullptr, 16);
    uintptr_t hi = std::stoull(range.substr(dash + 1), nullptr, 16);
    if (a >= lo && a < hi) return perms;
  }
  return "";
}

// A function returning 42, in the host's machine code.
std::basic_string<uint8_t> Return42() {
#if defined(__arm__)
  const uint32_t words[] = {0xE3A0002A /* mov r0, #42 */, 0xE12FFF1E /* bx lr */};
  return std::basic_string<uint8_t>(reinterpret_cast<const uint8_t *>(words), sizeof(words));
#elif defined(__x86_64__) || defined(__i386__)
  const uint8_t bytes[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3}; // mov eax, 42; ret
  return std::basic_string<uint8_t>(bytes, sizeof(bytes));
#else
  return {};
#endif
}

TEST(MCode, ZeroSizeAndNullHandles) {
  EXPECT_EQ(MCodeAlloc(0), nullptr);
  MCodeFree(nullptr); // does nothing
  EXPECT_EQ(MCodeLock(nullptr, 16), nullptr);
  EXPECT_NE(MCodeUnlockEx(nullptr), 0);
}

TEST(MCode, LockBeyondTheBufferIsRefused) {
  MHandle h = MCodeAlloc(64);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(MCodeLock(h, 65), nullptr);
  EXPECT_NE(MCodeLock(h, 64), nullptr);
  MCodeFree(h);
}

TEST(MCode, WrittenCodeRunsAndPagesBecomeReadExecute) {
  auto code = Return42();
  if (code.empty()) GTEST_SKIP() << "no machine code for this host";
  MHandle h = MCodeAlloc(static_cast<MDWord>(code.size()));
  ASSERT_NE(h, nullptr);
  void *p = MCodeLock(h, static_cast<MDWord>(code.size()));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p, MCodeGetAddress(h));
  EXPECT_EQ(PermsOf(p).substr(0, 3), "rw-");
  std::memcpy(p, code.data(), code.size());
  ASSERT_EQ(MCodeUnlockEx(h), 0);
  EXPECT_EQ(PermsOf(p).substr(0, 3), "r-x");
  auto fn = reinterpret_cast<int (*)()>(p);
  EXPECT_EQ(fn(), 42);
  // Locking again pins the pages but does not make them writable.
  EXPECT_EQ(MCodeLock(h, 4), p);
  EXPECT_EQ(PermsOf(p).substr(0, 3), "r-x");
  MCodeFree(h);
}

} // namespace
