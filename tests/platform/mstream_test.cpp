// Streams over files and memory blocks, and the file helpers.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mpbase.h"

namespace {

// Fills n bytes from a fixed linear congruential recurrence on a 32-bit state derived from seed,
// storing the state shifted right by 16 and cut to MByte, so the same n and seed give the same
// bytes and different seeds give different data.
std::vector<MByte> Pattern(size_t n, unsigned seed = 1) {
  std::vector<MByte> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto &b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<MByte>(x >> 16);
  }
  return v;
}

// Widens a narrow path unit by unit and appends a zero terminator; the mask keeps only the low
// byte, so a char above 127 that sign-extends where char is signed still becomes a unit in
// 0x80..0xFF.
std::vector<MWChar> Wide(const std::string &s) {
  std::vector<MWChar> v(s.begin(), s.end());
  for (auto &u : v) u &= 0xFF;
  v.push_back(0);
  return v;
}

// Writes `data` in uneven pieces so that pieces straddle the 16,384-byte block boundaries.
void WriteInPieces(HMSTREAM s, const std::vector<MByte> &data, size_t piece) {
  // The last piece is shortened to what remains, e.g. 50000 bytes in pieces of 777 end with 50000
  // - 64*777 = 272 bytes.
  for (size_t off = 0; off < data.size(); off += piece) {
    const MLong n = static_cast<MLong>(std::min(piece, data.size() - off));
    ASSERT_EQ(MStreamWrite(s, data.data() + off, n), n);
  }
}

// Stops at the first read that returns zero or less and resizes to what was read, so asking for
// 60000 from a 50000-byte stream yields exactly the 50000 bytes.
std::vector<MByte> ReadInPieces(HMSTREAM s, size_t total, size_t piece) {
  std::vector<MByte> out(total);
  size_t off = 0;
  while (off < total) {
    const MLong n = MStreamRead(s, out.data() + off, static_cast<MLong>(std::min(piece, total - off)));
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  out.resize(off);
  return out;
}

// Storage length of a memory stream, as the cap that MStreamSetSize applies; the data length is
// put back afterwards.
MLong StorageOf(HMSTREAM s) {
  const MLong data = MStreamGetSize(s);
  // INT_MAX exceeds any storage used here, so the returned cap equals the allocated storage; the
  // next call restores the data length.
  const MLong storage = MStreamSetSize(s, INT_MAX);
  MStreamSetSize(s, data);
  return storage;
}

class StreamFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Prefixing with the test name keeps each test's files apart, e.g.
    // "mstream_ModeNumbers_modes.bin".
    dir_ = ::testing::TempDir() + "mstream_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_";
  }
  void TearDown() override {
    // Every path handed out by Path is removed, including ones never created, for which remove
    // fails and the result is ignored.
    for (auto &p : made_) remove(p.c_str());
  }
  std::string Path(const std::string &name) {
    // Recording the path before returning it lets TearDown clean it up even if the test stops
    // early.
    made_.push_back(dir_ + name);
    return made_.back();
  }
  static void Put(const std::string &path, const std::vector<MByte> &data) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // An empty vector writes nothing and leaves a zero-length file.
    if (!data.empty()) {
      ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
    }
    fclose(f);
  }
  static std::vector<MByte> Get(const std::string &path) {
    std::vector<MByte> out;
    FILE *f = fopen(path.c_str(), "rb");
    // A file that can't be opened gives an empty vector, so Get cannot tell a missing file from an
    // empty one; Exists is used where that matters.
    if (f == nullptr) return out;
    int c;
    while ((c = fgetc(f)) != EOF) out.push_back(static_cast<MByte>(c));
    fclose(f);
    return out;
  }
  static bool Exists(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f) fclose(f);
    return f != nullptr;
  }
  std::string dir_;
  std::vector<std::string> made_;
};

// Asking 0 gives the full 16384, any ask from 1 to 16384 is taken as is, and larger asks are
// capped at 16384; before any write, size and storage both equal that first block.
TEST(MemoryStream, GrowableFirstBlockLength) {
  struct Case {
    MLong asked, first;
  } cases[] = {{0, 16384}, {1, 1}, {100, 100}, {16384, 16384}, {16385, 16384}, {20000, 16384}};
  for (const Case &c : cases) {
    HMSTREAM s = MStreamOpenFromMemoryBlock(nullptr, c.asked);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(MStreamGetSize(s), c.first) << "a fresh growable stream reports its first block";
    EXPECT_EQ(StorageOf(s), c.first);
    EXPECT_EQ(MStreamTell(s), 0);
    EXPECT_EQ(MStreamClose(s), 1);
  }
  // Negative lengths are refused both without a block and with a caller's block.
  EXPECT_EQ(MStreamOpenFromMemoryBlock(nullptr, -1), nullptr);
  MByte block[4];
  EXPECT_EQ(MStreamOpenFromMemoryBlock(block, -4), nullptr);
}

TEST(MemoryStream, SmallWriteThenCutToThePosition) {
  HMSTREAM s = MStreamOpenFromMemoryBlock(nullptr, 0);
  ASSERT_NE(s, nullptr);
  auto data = Pattern(100);
  ASSERT_EQ(MStreamWrite(s, data.data(), 100), 100);
  // Before the cut the size still reports the whole first block of 16384, not the 100 bytes
  // written; setting the size to the position trims it.
  EXPECT_EQ(MStreamGetSize(s), 16384);
  EXPECT_EQ(MStreamTell(s), 100);
  EXPECT_EQ(MStreamSetSize(s, MStreamTell(s)), 100);
  EXPECT_EQ(MStreamGetSize(s), 100);
  EXPECT_EQ(MStreamTell(s), 100) << "setting the size does not move the position";
  ASSERT_EQ(MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0), 0);
  MByte back[300];
  EXPECT_EQ(MStreamRead(s, back, 300), 100) << "reads stop at the data length";
  EXPECT_EQ(memcmp(back, data.data(), 100), 0);
  // At the data end a further read returns 0.
  EXPECT_EQ(MStreamRead(s, back, 1), 0);
  MStreamClose(s);
}

TEST(MemoryStream, GrowsByWholeBlocks) {
  HMSTREAM s = MStreamOpenFromMemoryBlock(nullptr, 0);
  ASSERT_NE(s, nullptr);
  auto data = Pattern(20000);
  ASSERT_EQ(MStreamWrite(s, data.data(), 20000), 20000);
  EXPECT_EQ(MStreamTell(s), 20000);
  EXPECT_EQ(MStreamGetSize(s), 20000);
  // 20000 bytes need a second block: 16384 + 16384 = 32768 of storage for 20000 of data.
  EXPECT_EQ(StorageOf(s), 32768);
  // A small first block is followed by full-size blocks.
  HMSTREAM t = MStreamOpenFromMemoryBlock(nullptr, 10);
  ASSERT_EQ(MStreamWrite(t, data.data(), 20), 20);
  // The first block keeps its asked 10 bytes and the next is full-size, so 20 bytes take 10 +
  // 16384.
  EXPECT_EQ(StorageOf(t), 10 + 16384);
  ASSERT_EQ(MStreamSeek(t, MSTREAM_SEEK_BEGIN, 0), 0);
  MByte back[20];
  ASSERT_EQ(MStreamRead(t, back, 20), 20);
  EXPECT_EQ(memcmp(back, data.data(), 20), 0);
  MStreamClose(t);
  MStreamClose(s);
}

TEST(MemoryStream, RoundTripAcrossBlockBoundaries) {
  const auto data = Pattern(50000, 7);
  // Write pieces of 777 straddle block boundaries, 16384 matches a block and 50000 is a single
  // call; read pieces are small, one short of a block, and larger than the data.
  for (size_t wpiece : {777u, 16384u, 50000u}) {
    for (size_t rpiece : {1000u, 16383u, 65536u}) {
      SCOPED_TRACE(std::to_string(wpiece) + "/" + std::to_string(rpiece));
      HMSTREAM s = MStreamOpenFromMemoryBlock(nullptr, 0);
      ASSERT_NE(s, nullptr);
      WriteInPieces(s, data, wpiece);
      EXPECT_EQ(MStreamGetSize(s), 50000);
      // 50000 bytes need four blocks, since three give only 49152.
      EXPECT_EQ(StorageOf(s), 4 * 16384);
      ASSERT_EQ(MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0), 0);
      // Asking for 60000 returns only the 50000 written, so reads end at the data length.
      EXPECT_EQ(ReadInPieces(s, 60000, rpiece), data);
      EXPECT_EQ(MStreamTell(s), 50000);
      MStreamClose(s);
    }
  }
}

TEST(MemoryStream, SeekFromEveryOriginClamps) {
  const auto data = Pattern(20000, 3);
  struct Case {
    MShort origin;
    MLong offset;
    MLong result;
    MLong pos;
  } cases[] = {
      {MSTREAM_SEEK_BEGIN, 100, 0, 100},    {MSTREAM_SEEK_BEGIN, 16384, 0, 16384},
      {MSTREAM_SEEK_BEGIN, -5, 0, 0},       {MSTREAM_SEEK_BEGIN, 30000, 0, 20000},
      {MSTREAM_SEEK_END, -100, 0, 19900},   {MSTREAM_SEEK_END, 10, 0, 20000},
      {MSTREAM_SEEK_END, INT_MAX, 0, 20000}, {MSTREAM_SEEK_END, INT_MIN, 0, 0},
      {MSTREAM_SEEK_CUR, 50, 0, 5050},      {MSTREAM_SEEK_CUR, 11384, 0, 16384},
      {MSTREAM_SEEK_CUR, -6000, 0, 0},      {MSTREAM_SEEK_CUR, INT_MAX, 0, 20000},
      {3, 10, 1, 5000},                     {-1, 10, 1, 5000},
  };
  // Every case starts at 5000, so SEEK_CUR 11384 lands on 16384 and SEEK_CUR -6000 would reach
  // -1000, clamped to 0; targets past the data clamp to 20000, the data length, although the
  // growable stream holds 32768 of storage. Origins 3 and -1 return 1 and leave 5000, and both
  // stream kinds must agree.
  for (bool growable : {true, false}) {
    std::vector<MByte> block(data);
    HMSTREAM s = growable ? MStreamOpenFromMemoryBlock(nullptr, 0)
                          : MStreamOpenFromMemoryBlock(block.data(), static_cast<MLong>(block.size()));
    ASSERT_NE(s, nullptr);
    if (growable) {
      ASSERT_EQ(MStreamWrite(s, data.data(), 20000), 20000);
    }
    for (const Case &c : cases) {
      SCOPED_TRACE(::testing::Message() << "growable " << growable << " origin " << c.origin
                                        << " offset " << c.offset);
      ASSERT_EQ(MStreamSeek(s, MSTREAM_SEEK_BEGIN, 5000), 0);
      EXPECT_EQ(MStreamSeek(s, c.origin, c.offset), c.result);
      EXPECT_EQ(MStreamTell(s), c.pos);
      MByte b;
      // Reading one byte confirms the position names the matching data byte; at 20000 nothing is
      // left to read.
      if (c.pos < 20000) {
        ASSERT_EQ(MStreamRead(s, &b, 1), 1);
        EXPECT_EQ(b, data[c.pos]) << "the position reads the byte it names";
      } else {
        EXPECT_EQ(MStreamRead(s, &b, 1), 0);
      }
    }
    MStreamClose(s);
  }
}

TEST(MemoryStream, WriteAtABlockEndMovesToTheNextBlock) {
  HMSTREAM s = MStreamOpenFromMemoryBlock(nullptr, 0);
  auto data = Pattern(20000, 5);
  ASSERT_EQ(MStreamWrite(s, data.data(), 20000), 20000);
  // 16384 is exactly the end of the first block, so the write must land on the second block's
  // first byte.
  ASSERT_EQ(MStreamSeek(s, MSTREAM_SEEK_BEGIN, 16384), 0);
  EXPECT_EQ(MStreamTell(s), 16384);
  const MByte mark[4] = {1, 2, 3, 4};
  ASSERT_EQ(MStreamWrite(s, mark, 4), 4);
  EXPECT_EQ(MStreamTell(s), 16388);
  EXPECT_EQ(MStreamGetSize(s), 20000);
  ASSERT_EQ(MStreamSeek(s, MSTREAM_SEEK_BEGIN, 16380), 0);
  MByte back[12];
  ASSERT_EQ(MStreamRead(s, back, 12), 12);
  // The 12 bytes read around the mark show the 4 bytes on each side are unchanged.
  EXPECT_EQ(memcmp(back, data.data() + 16380, 4), 0);
  EXPECT_EQ(memcmp(back + 4, mark, 4), 0);
  EXPECT_EQ(memcmp(back + 8, data.data() + 16388, 4), 0);
  // Writing past the data at the end extends it and adds storage only when needed.
  ASSERT_EQ(MStreamSeek(s, MSTREAM_SEEK_END, 0), 0);
  auto more = Pattern(13000, 6);
  ASSERT_EQ(MStreamWrite(s, more.data(), 13000), 13000);
  EXPECT_EQ(MStreamGetSize(s), 33000);
  // 33000 bytes need three blocks, 49152, because two give only 32768.
  EXPECT_EQ(StorageOf(s), 3 * 16384);
  MStreamClose(s);
}

TEST(MemoryStream, FixedBlockStopsAtItsEnd) {
  MByte block[16];
  memset(block, 0xAA, sizeof(block));
  // Only 10 of the 16 bytes are handed over, so bytes 10 to 15 stay 0xAA and reveal any overrun.
  HMSTREAM s = MStreamOpenFromMemoryBlock(block, 10);
  ASSERT_NE(s, nullptr);
  auto data = Pattern(15);
  // Writes are cut at the block end: 15 asked, 10 written.
  EXPECT_EQ(MStreamWrite(s, data.data(), 15), 10);
  EXPECT_EQ(memcmp(block, data.data(), 10), 0);
  EXPECT_EQ(block[10], 0xAA) << "nothing is written past the caller's block";
  EXPECT_EQ(MStreamTell(s), 10);
  EXPECT_EQ(MStreamWrite(s, data.data(), 1), 0);
  ASSERT_EQ(MStreamSeek(s, MSTREAM_SEEK_BEGIN, 4), 0);
  MByte back[15];
  // From position 4 only 6 bytes remain in the 10-byte block.
  EXPECT_EQ(MStreamRead(s, back, 15), 6);
  EXPECT_EQ(memcmp(back, data.data() + 4, 6), 0);
  // Negative and zero sizes touch nothing.
  EXPECT_EQ(MStreamRead(s, back, -1), 0);
  EXPECT_EQ(MStreamWrite(s, data.data(), -1), 0);
  EXPECT_EQ(MStreamWrite(s, data.data(), 0), 0);
  // SetSize returns the resulting data length: 4 as asked, 99 capped at 10, -3 raised to 0.
  EXPECT_EQ(MStreamSetSize(s, 4), 4);
  EXPECT_EQ(MStreamSetSize(s, 99), 10) << "the data length never exceeds the block";
  EXPECT_EQ(MStreamSetSize(s, -3), 0);
  EXPECT_EQ(MStreamFlush(s), 1);
  EXPECT_EQ(MStreamClose(s), 1);
  EXPECT_EQ(memcmp(block, data.data(), 10), 0) << "closing leaves the caller's block intact";
}

// A null handle gives each call's failure value: 0 for counts, Tell, GetSize, Flush, Close and
// Copy, nonzero for Seek and -1 for SetSize.
TEST(MemoryStream, NullHandlesAreRefused) {
  MByte b[4];
  EXPECT_EQ(MStreamRead(nullptr, b, 4), 0);
  EXPECT_EQ(MStreamWrite(nullptr, b, 4), 0);
  EXPECT_NE(MStreamSeek(nullptr, 0, 0), 0);
  EXPECT_EQ(MStreamTell(nullptr), 0);
  EXPECT_EQ(MStreamGetSize(nullptr), 0);
  EXPECT_EQ(MStreamSetSize(nullptr, 4), -1);
  EXPECT_EQ(MStreamFlush(nullptr), 0);
  EXPECT_EQ(MStreamClose(nullptr), 0);
  EXPECT_EQ(MStreamCopy(nullptr, nullptr, 10), 0);
}

TEST_F(StreamFiles, RoundTripSeekAndSize) {
  const std::string path = Path("data.bin");
  const auto data = Pattern(40000, 11);
  HMSTREAM s = MStreamOpenFromFileS(path.c_str(), MSTREAM_MODE_WRITE_UPDATE);
  ASSERT_NE(s, nullptr);
  WriteInPieces(s, data, 5000);
  EXPECT_EQ(MStreamTell(s), 40000);
  ASSERT_EQ(MStreamSeek(s, MSTREAM_SEEK_BEGIN, 100), 0);
  EXPECT_EQ(MStreamGetSize(s), 40000);
  EXPECT_EQ(MStreamTell(s), 100) << "taking the size keeps the position";
  struct Case {
    MShort origin;
    MLong offset;
    MLong pos;
  } cases[] = {{MSTREAM_SEEK_BEGIN, 16384, 16384}, {MSTREAM_SEEK_END, -10, 39990},
               {MSTREAM_SEEK_CUR, 20, 120},        {7, 33, 33}};
  // For files origin 7 is taken as the beginning and succeeds, unlike memory streams, where an
  // unknown origin returns 1.
  for (const Case &c : cases) {
    ASSERT_EQ(MStreamSeek(s, MSTREAM_SEEK_BEGIN, 100), 0);
    EXPECT_EQ(MStreamSeek(s, c.origin, c.offset), 0);
    EXPECT_EQ(MStreamTell(s), c.pos);
    MByte b;
    ASSERT_EQ(MStreamRead(s, &b, 1), 1);
    EXPECT_EQ(b, data[c.pos]);
  }
  EXPECT_EQ(MStreamSetSize(s, 10), -1) << "file streams have no settable size";
  EXPECT_EQ(MStreamFlush(s), 1);
  EXPECT_EQ(MStreamClose(s), 1);

  // Asking for 50000 after reopening checks the file holds exactly the 40000 bytes written.
  s = MStreamOpenFromFileS(path.c_str(), MSTREAM_MODE_READ);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ReadInPieces(s, 50000, 3000), data);
  MStreamClose(s);
}

TEST_F(StreamFiles, ModeNumbers) {
  const std::string path = Path("modes.bin");
  Put(path, {1, 2, 3});
  // Mode values 0, 1, 7 and 100 all open the existing file read-only: the write returns 0 and the
  // size stays 3.
  for (MWord mode : {0, 1, 7, 100}) {
    HMSTREAM s = MStreamOpenFromFileS(path.c_str(), mode);
    ASSERT_NE(s, nullptr) << mode;
    const MByte x = 9;
    EXPECT_EQ(MStreamWrite(s, &x, 1), 0) << "mode " << mode << " opens for reading";
    EXPECT_EQ(MStreamGetSize(s), 3);
    MStreamClose(s);
  }
  // Append mode adds the byte after the existing three rather than overwriting the start.
  HMSTREAM s = MStreamOpenFromFileS(path.c_str(), MSTREAM_MODE_APPEND);
  const MByte x = 9;
  ASSERT_EQ(MStreamWrite(s, &x, 1), 1);
  MStreamClose(s);
  EXPECT_EQ(Get(path), (std::vector<MByte>{1, 2, 3, 9}));
  // A missing file or a null path gives a null handle rather than creating anything.
  EXPECT_EQ(MStreamOpenFromFileS(Path("missing.bin").c_str(), MSTREAM_MODE_READ), nullptr);
  EXPECT_EQ(MStreamOpenFromFileS(nullptr, MSTREAM_MODE_READ), nullptr);
}

TEST_F(StreamFiles, CopyBetweenStreams) {
  const auto data = Pattern(50000, 13);
  struct Case {
    MLong ask;
    MLong copied;
  } cases[] = {{45000, 45000}, {100, 100}, {4096, 4096}, {4097, 4097}, {60000, 50000}, {0, 0}};
  // Asks up to the 50000 source bytes copy exactly that many, 60000 copies only the 50000 there
  // are, and 0 copies nothing.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ask);
    HMSTREAM src = MStreamOpenFromMemoryBlock(nullptr, 0);
    WriteInPieces(src, data, 9999);
    // Writing left the source position at 50000, so it is rewound before copying.
    MStreamSeek(src, MSTREAM_SEEK_BEGIN, 0);
    const std::string path = Path("copy.bin");
    // Each case reopens the same path in write mode; comparing against exactly the copied bytes
    // shows the longer contents of earlier cases are discarded.
    HMSTREAM dst = MStreamOpenFromFileS(path.c_str(), MSTREAM_MODE_WRITE);
    ASSERT_NE(dst, nullptr);
    EXPECT_EQ(MStreamCopy(src, dst, c.ask), c.copied);
    // The copy advances the source position by the number of bytes copied.
    EXPECT_EQ(MStreamTell(src), c.copied);
    MStreamClose(dst);
    MStreamClose(src);
    EXPECT_EQ(Get(path), std::vector<MByte>(data.begin(), data.begin() + c.copied));
  }
  // A full fixed destination ends the copy with the bytes it took.
  HMSTREAM src = MStreamOpenFromMemoryBlock(const_cast<MByte *>(data.data()), 50000);
  MByte small[5000];
  HMSTREAM dst = MStreamOpenFromMemoryBlock(small, sizeof(small));
  // The 5000-byte fixed destination is full after 5000 bytes, and the copy reports 5000 of the
  // 50000 asked.
  EXPECT_EQ(MStreamCopy(src, dst, 50000), 5000);
  EXPECT_EQ(memcmp(small, data.data(), 5000), 0);
  MStreamClose(dst);
  MStreamClose(src);
}

TEST_F(StreamFiles, HelpersOnNarrowPaths) {
  const std::string a = Path("a.bin"), b = Path("b.bin"), c = Path("c.bin");
  HMSTREAM s = MStreamFileCreateS(a.c_str());
  ASSERT_NE(s, nullptr);
  auto data = Pattern(3000);
  MStreamWrite(s, data.data(), 3000);
  MStreamClose(s);
  EXPECT_EQ(MStreamFileExistsS(a.c_str()), 1);
  EXPECT_EQ(MStreamFileGetSizeS(a.c_str()), 3000);
  EXPECT_EQ(MStreamFileMoveS(b.c_str(), a.c_str()), 1) << "destination first";
  EXPECT_FALSE(Exists(a));
  EXPECT_EQ(Get(b), data);
  EXPECT_EQ(MStreamFileRenameS(b.c_str(), c.c_str()), 1) << "old name first";
  EXPECT_FALSE(Exists(b));
  EXPECT_EQ(Get(c), data);
  EXPECT_EQ(MStreamFileDeleteS(c.c_str()), 1);
  EXPECT_EQ(MStreamFileExistsS(c.c_str()), 0);
  // A second delete returns 0, the size of a missing file is -1, and moving from b, already
  // renamed away, returns 0.
  EXPECT_EQ(MStreamFileDeleteS(c.c_str()), 0);
  EXPECT_EQ(MStreamFileGetSizeS(c.c_str()), -1);
  EXPECT_EQ(MStreamFileMoveS(b.c_str(), c.c_str()), 0);
}

TEST_F(StreamFiles, FileCopyHonoursFailIfExists) {
  const std::string src = Path("src.bin"), dst = Path("dst.bin"), fresh = Path("fresh.bin");
  const auto data = Pattern(5000, 2), old = Pattern(70, 3);
  Put(src, data);
  struct Case {
    bool dst_exists;
    MBool fail_if_exists;
    MBool result;
    bool replaced;
  } cases[] = {{true, 1, 0, false}, {true, 0, 1, true}, {false, 1, 1, true}, {false, 0, 1, true}};
  // Only an existing destination with fail_if_exists set is refused and keeps its 70 old bytes;
  // every other combination writes the 5000 source bytes, replacing or creating the file.
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dst_exists << c.fail_if_exists);
    // Removing dst first makes each case start from the state its dst_exists field names.
    remove(dst.c_str());
    if (c.dst_exists) Put(dst, old);
    EXPECT_EQ(MStreamFileCopyS(dst.c_str(), src.c_str(), c.fail_if_exists), c.result);
    EXPECT_EQ(Get(dst), c.replaced ? data : old);
  }
  EXPECT_EQ(MStreamFileCopyS(src.c_str(), src.c_str(), 0), 0) << "copying onto itself is refused";
  EXPECT_EQ(Get(src), data) << "and the source survives";
  EXPECT_EQ(MStreamFileCopyS(fresh.c_str(), Path("none.bin").c_str(), 0), 0);
  EXPECT_FALSE(Exists(fresh)) << "a missing source creates no destination";
}

TEST_F(StreamFiles, WidePathsAreConvertedForEveryHelper) {
  const std::string a = Path("wide_a.bin"), b = Path("wide_b.bin");
  const auto data = Pattern(2500, 4);
  // Wide keeps each byte as one unit, so these wide paths name the same files as a and b.
  auto wa = Wide(a), wb = Wide(b);
  HMSTREAM s = MStreamFileCreateW(wa.data());
  ASSERT_NE(s, nullptr);
  MStreamWrite(s, data.data(), 2500);
  MStreamClose(s);
  EXPECT_EQ(Get(a), data);
  EXPECT_EQ(MStreamFileExistsW(wa.data()), 1);
  s = MStreamOpenFromFileW(wa.data(), MSTREAM_MODE_READ);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(MStreamGetSize(s), 2500);
  MStreamClose(s);

  EXPECT_EQ(MStreamFileCopyW(wb.data(), wa.data(), 0), 1);
  EXPECT_EQ(Get(b), data);
  Put(b, {1});
  // With fail_if_exists set and b present, the copy fails and b keeps its single byte.
  EXPECT_EQ(MStreamFileCopyW(wb.data(), wa.data(), 1), 0);
  EXPECT_EQ(Get(b), std::vector<MByte>{1});
  EXPECT_EQ(MStreamFileDeleteW(wb.data()), 1);
  EXPECT_FALSE(Exists(b));
  EXPECT_EQ(MStreamFileDeleteW(wa.data()), 1);
  EXPECT_EQ(MStreamFileExistsW(wa.data()), 0);

  // Paths that cannot be given to the 8-bit calls unchanged are refused.
  Put(a, data);
  auto odd = Wide(a);
  // The final 'n' before the terminator becomes 0x0100 | 'n', whose low byte is still 'n', so
  // taking only low bytes would name a itself.
  odd[odd.size() - 2] = 0x0100 | 'n';
  EXPECT_EQ(MStreamOpenFromFileW(odd.data(), MSTREAM_MODE_READ), nullptr);
  EXPECT_EQ(MStreamFileDeleteW(odd.data()), 0);
  EXPECT_EQ(MStreamFileCreateW(odd.data()), nullptr);
  EXPECT_FALSE(Exists(Path("wide_a.bi?"))) << "no file under a substituted name";
  // A path 300 units longer than a is refused by Exists and Create.
  auto longer = Wide(a + std::string(300, 'x'));
  EXPECT_EQ(MStreamFileExistsW(longer.data()), 0);
  EXPECT_EQ(MStreamFileCreateW(longer.data()), nullptr);
  EXPECT_EQ(MStreamFileDeleteW(nullptr), 0);
  // a surviving shows that neither the altered nor the long path reached it.
  EXPECT_TRUE(Exists(a));
}

}  // namespace
