// The PNG decoder's inflater against zlib: every block type, every window distance, resumed at
// arbitrary input and output boundaries.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "pngdec_inflate.h"

namespace {

std::vector<uint8_t> zcompress(const std::vector<uint8_t> &src, int level, int strategy, int mem = 8) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, mem, strategy), Z_OK);
  std::vector<uint8_t> out(deflateBound(&z, src.size()) + 64);
  z.next_in = const_cast<Bytef *>(src.data());
  z.avail_in = static_cast<uInt>(src.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Inflater {
  AmPngInflateState st{};
  std::vector<uint8_t> window = std::vector<uint8_t>(AM_INF_WINDOW_SIZE);
  Inflater() {
    st.window = window.data();
    st.wbits_limit = 15;
    Am_BitDecodeInit(&st);
  }
};

// Decodes `z` feeding `in_step` bytes at a time into output pieces of `out_step` bytes, as the
// row reader does. Returns the last result; `out` receives the data.
int inflate_all(const std::vector<uint8_t> &z, size_t expect, size_t in_step, size_t out_step,
                std::vector<uint8_t> &out) {
  Inflater f;
  out.assign(expect + out_step, 0);
  size_t in_pos = 0, out_pos = 0;
  int r = 0;
  std::vector<uint8_t> piece(in_step);
  for (int guard = 0; guard < 100000000; ++guard) {
    if (f.st.avail_in == 0 && in_pos < z.size()) {
      size_t n = std::min(in_step, z.size() - in_pos);
      memcpy(piece.data(), z.data() + in_pos, n);  // a fresh buffer each time, as from a stream
      in_pos += n;
      f.st.next_in = piece.data();
      f.st.avail_in = static_cast<uint32_t>(n);
    }
    if (f.st.avail_out == 0) {
      f.st.next_out = out.data() + out_pos;
      f.st.avail_out = static_cast<uint32_t>(out_step);
      out_pos += out_step;
    }
    r = Am_Png_Inflate(&f.st);
    if (r != 0) break;
  }
  out.resize(f.st.total_out);
  return r;
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed, int alphabet) {
  std::mt19937 g(seed);
  std::vector<uint8_t> v(n);
  for (auto &b : v) b = static_cast<uint8_t>(g() % alphabet);
  return v;
}

// Data whose matches reach every distance up to the 32 KB window: random runs copied from
// positions 1 .. 32768 bytes back, in turn.
std::vector<uint8_t> distance_sweep(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<uint8_t> v = random_bytes(40000, seed, 256);
  uint32_t dist = 1;
  while (v.size() < n) {
    size_t len = 3 + g() % 40;
    size_t from = v.size() - dist;
    for (size_t i = 0; i < len; ++i) v.push_back(v[from + i]);
    v.push_back(static_cast<uint8_t>(g()));
    dist = dist >= 32768 ? 1 : dist * 2 + (g() % 3);
    if (dist > 32768) dist = 32768;
  }
  return v;
}

std::vector<uint8_t> real_data() {
  std::ifstream f(std::string(SP_SOURCE_DIR) + "/codec/png_bmp/pngdec_inflate.cpp", std::ios::binary);
  std::vector<uint8_t> v((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // A few copies with small changes: long matches across the whole window.
  std::vector<uint8_t> all;
  for (int i = 0; i < 6; ++i) {
    all.insert(all.end(), v.begin(), v.end());
    all.push_back(static_cast<uint8_t>(i));
  }
  return all;
}

// Image-like data: smooth rows, as filtered PNG rows look.
std::vector<uint8_t> image_like(size_t w, size_t h, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<uint8_t> v;
  for (size_t y = 0; y < h; ++y) {
    v.push_back(static_cast<uint8_t>(y % 5));
    for (size_t x = 0; x < w * 3; ++x) v.push_back(static_cast<uint8_t>((x * 7 + y * 3) / 5 + (g() % 4)));
  }
  return v;
}

struct Case {
  const char *name;
  int level;
  int strategy;
};

const Case kCases[] = {
    {"stored", 0, Z_DEFAULT_STRATEGY},  {"fixed", 6, Z_FIXED},       {"dynamic_fast", 1, Z_DEFAULT_STRATEGY},
    {"dynamic", 6, Z_DEFAULT_STRATEGY}, {"dynamic_best", 9, Z_DEFAULT_STRATEGY},
    {"huffman_only", 6, Z_HUFFMAN_ONLY}, {"rle", 6, Z_RLE},          {"filtered", 6, Z_FILTERED},
};

TEST(InflateAgainstZlib, EveryBlockTypeAndDataKind) {
  std::vector<std::pair<const char *, std::vector<uint8_t>>> data = {
      {"random", random_bytes(200000, 1, 256)},
      {"small_alphabet", random_bytes(150000, 2, 5)},
      {"distances", distance_sweep(300000, 3)},
      {"real", real_data()},
      {"image", image_like(1001, 97, 4)},
      {"tiny", {42}},
      {"empty", {}},
  };
  const size_t steps[][2] = {{8192, 12001}, {1, 7}, {13, 301}, {100000, 1}, {7, 100000}};
  for (const auto &c : kCases) {
    for (const auto &[dname, src] : data) {
      auto z = zcompress(src, c.level, c.strategy);
      for (const auto &st : steps) {
        if (src.size() > 20000 && (st[0] == 1 || st[1] == 1)) continue;  // keep the run short
        std::vector<uint8_t> out;
        int r = inflate_all(z, src.size(), st[0], st[1], out);
        SCOPED_TRACE(std::string(c.name) + "/" + dname + " in " + std::to_string(st[0]) + " out " +
                     std::to_string(st[1]));
        ASSERT_EQ(r, 1);
        ASSERT_EQ(out.size(), src.size());
        ASSERT_TRUE(out == src);
      }
    }
  }
}

TEST(InflateAgainstZlib, SmallMemLevelsMakeManyBlocks) {
  auto src = distance_sweep(400000, 9);
  for (int mem = 1; mem <= 9; mem += 4) {
    auto z = zcompress(src, 9, Z_DEFAULT_STRATEGY, mem);
    std::vector<uint8_t> out;
    ASSERT_EQ(inflate_all(z, src.size(), 4096, 12001, out), 1) << mem;
    ASSERT_TRUE(out == src) << mem;
  }
}

TEST(InflateAgainstZlib, RandomStreamsMatchZlibVerdict) {
  // Mutated streams: whenever zlib decodes without error the inflater must give the same bytes;
  // when zlib reports corrupt data the inflater must not claim success with other data.
  std::mt19937 g(77);
  auto src = image_like(200, 60, 5);
  auto z0 = zcompress(src, 6, Z_DEFAULT_STRATEGY);
  for (int iter = 0; iter < 3000; ++iter) {
    auto z = z0;
    int flips = 1 + g() % 4;
    for (int i = 0; i < flips; ++i) z[2 + g() % (z.size() - 6)] ^= static_cast<uint8_t>(1u << (g() % 8));
    std::vector<uint8_t> ref(src.size() * 4 + 1000);
    uLongf rlen = ref.size();
    z_stream zs{};
    inflateInit(&zs);
    zs.next_in = z.data();
    zs.avail_in = static_cast<uInt>(z.size() - 4);  // without the trailer: its check is not ours
    zs.next_out = ref.data();
    zs.avail_out = static_cast<uInt>(rlen);
    int zr = inflate(&zs, Z_SYNC_FLUSH);
    size_t zout = zs.total_out;
    inflateEnd(&zs);
    std::vector<uint8_t> out;
    int r = inflate_all(z, ref.size(), 8192, ref.size(), out);
    // The Adler-32 trailer is not checked by design (chunk CRCs cover PNG image data).
    bool adler_only = zs.msg && std::string(zs.msg) == "incorrect data check";
    if (zr == Z_DATA_ERROR && !adler_only) {
      EXPECT_NE(r, 1) << iter << " " << (zs.msg ? zs.msg : "");
    } else if (!adler_only) {
      // zlib stopped at the trailer (which we cut off) or ran out of room: compare what it made.
      ASSERT_GE(out.size(), zout) << iter;
      ASSERT_EQ(0, memcmp(out.data(), ref.data(), zout)) << iter;
    }
  }
}

}  // namespace
