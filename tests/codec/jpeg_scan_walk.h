// A strict walk over a baseline JPEG's entropy-coded data, written from the format alone (no
// code shared with the library's decoder): it decodes every Huffman symbol of every block the
// frame's geometry calls for, checks restart markers and the 1-bit padding before each marker,
// and reports where the data of the scan ends and what follows it. A file whose scan leaves
// bytes before the next marker (or runs short) is caught whatever a decoder's read-ahead hides.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jsw {

struct ScanEnd {
  std::string error;    // empty when the walk reached the end of the scan
  size_t end = 0;       // offset of the first byte after the scan's data (after its padding)
  int marker = -1;      // the marker code at `end` (0xD9 EOI, 0xFE COM, ...), -1 when none
  long blocks = 0;      // blocks decoded
};

namespace detail {

struct Huff {
  int bits[17] = {};
  std::vector<int> vals;
  int mincode[17] = {}, maxcode[18] = {}, valptr[17] = {};
  bool set = false;
  void Build() {
    int code = 0, k = 0;
    for (int l = 1; l <= 16; ++l) {
      valptr[l] = k;
      mincode[l] = code;
      code += bits[l];
      k += bits[l];
      maxcode[l] = bits[l] ? code - 1 : -1;
      code <<= 1;
    }
    maxcode[17] = 0x7FFFFFFF;
    set = true;
  }
};

struct Bits {
  const std::vector<uint8_t> &f;
  size_t pos;          // next byte to read
  int bit = 8;         // bits of `cur` already used
  uint8_t cur = 0;
  std::string error;
  int Get() {
    if (bit == 8) {
      if (pos >= f.size()) {
        error = "data ends inside the scan";
        return 0;
      }
      cur = f[pos];
      if (cur == 0xFF) {
        if (pos + 1 >= f.size() || f[pos + 1] != 0x00) {
          error = "a marker inside a block's data";
          return 0;
        }
        pos += 2;
      } else {
        pos += 1;
      }
      bit = 0;
    }
    return (cur >> (7 - bit++)) & 1;
  }
  int Receive(int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | Get();
    return v;
  }
  int Decode(const Huff &h) {
    int code = Get();
    for (int l = 1; l <= 16; ++l) {
      if (code <= h.maxcode[l] && h.bits[l]) return h.vals[static_cast<size_t>(h.valptr[l] + code - h.mincode[l])];
      code = (code << 1) | Get();
      if (!error.empty()) return 0;
    }
    error = "bits that are no code";
    return 0;
  }
  // The rest of the current byte must be 1-bits (the padding before a marker).
  bool PaddingIsOnes() {
    while (bit < 8)
      if (!((cur >> (7 - bit++)) & 1)) return false;
    return true;
  }
};

inline int Get16(const std::vector<uint8_t> &f, size_t p) { return f[p] << 8 | f[p + 1]; }

}  // namespace detail

// Walks the first scan of a baseline (SOF0) file.
inline ScanEnd WalkFirstScan(const std::vector<uint8_t> &f) {
  using namespace detail;
  ScanEnd r;
  Huff dc[4], ac[4];
  int ncomp = 0, id[4] = {}, hs[4] = {}, vs[4] = {}, tdc[4] = {}, tac[4] = {};
  long width = 0, height = 0, restart = 0;
  size_t p = 2;
  if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8) return r.error = "no SOI", r;
  for (;;) {
    if (p + 4 > f.size() || f[p] != 0xFF) return r.error = "header segment expected", r;
    const int m = f[p + 1];
    const size_t len = static_cast<size_t>(Get16(f, p + 2));
    if (len < 2 || p + 2 + len > f.size()) return r.error = "segment beyond the file", r;
    const size_t s = p + 4, e = p + 2 + len;
    if (m == 0xC4) {
      for (size_t q = s; q < e;) {
        Huff &h = (f[q] >> 4) ? ac[f[q] & 3] : dc[f[q] & 3];
        int n = 0;
        for (int l = 1; l <= 16; ++l) n += h.bits[l] = f[q + static_cast<size_t>(l)];
        h.vals.assign(f.begin() + static_cast<long>(q + 17), f.begin() + static_cast<long>(q + 17 + static_cast<size_t>(n)));
        h.Build();
        q += 17 + static_cast<size_t>(n);
      }
    } else if (m == 0xC0) {
      height = Get16(f, s + 1);
      width = Get16(f, s + 3);
      ncomp = f[s + 5];
      if (ncomp < 1 || ncomp > 4) return r.error = "component count", r;
      for (int c = 0; c < ncomp; ++c) {
        id[c] = f[s + 6 + 3 * static_cast<size_t>(c)];
        hs[c] = f[s + 7 + 3 * static_cast<size_t>(c)] >> 4;
        vs[c] = f[s + 7 + 3 * static_cast<size_t>(c)] & 15;
      }
    } else if (m == 0xDD) {
      restart = Get16(f, s);
    } else if (m == 0xDA) {
      const int n = f[s];
      if (n != ncomp) return r.error = "scan does not hold every component", r;
      for (int k = 0; k < n; ++k) {
        const int cid = f[s + 1 + 2 * static_cast<size_t>(k)], sel = f[s + 2 + 2 * static_cast<size_t>(k)];
        if (cid != id[k]) return r.error = "scan component order", r;
        tdc[k] = sel >> 4 & 3;
        tac[k] = sel & 3;
        if (!dc[tdc[k]].set || !ac[tac[k]].set) return r.error = "scan table missing", r;
      }
      p = e;
      break;
    }
    p = e;
  }
  if (width < 1 || height < 1) return r.error = "no frame size", r;
  int hmax = 1, vmax = 1;
  for (int c = 0; c < ncomp; ++c) hmax = std::max(hmax, hs[c]), vmax = std::max(vmax, vs[c]);
  // One component: its blocks in raster order, each its own MCU; otherwise interleaved MCUs.
  const long mcusX = ncomp == 1 ? (width + 7) / 8 : (width + 8 * hmax - 1) / (8 * hmax);
  const long mcusY = ncomp == 1 ? (height + 7) / 8 : (height + 8 * vmax - 1) / (8 * vmax);
  const long mcus = mcusX * mcusY;
  Bits b{f, p, 8, 0, {}};
  int rst = 0;
  for (long mcu = 0; mcu < mcus; ++mcu) {
    if (restart && mcu > 0 && mcu % restart == 0) {
      if (!b.PaddingIsOnes()) return r.error = "padding before a restart marker is not 1-bits", r;
      if (b.pos + 2 > f.size() || f[b.pos] != 0xFF || f[b.pos + 1] != 0xD0 + rst)
        return r.error = "restart marker expected at MCU " + std::to_string(mcu), r;
      b.pos += 2;
      b.bit = 8;
      rst = (rst + 1) & 7;
    }
    for (int c = 0; c < ncomp; ++c) {
      const int nb = ncomp == 1 ? 1 : hs[c] * vs[c];
      for (int k = 0; k < nb; ++k) {
        const int t = b.Decode(dc[tdc[c]]);
        b.Receive(t);
        for (int i = 1; i < 64;) {
          const int rs = b.Decode(ac[tac[c]]);
          if (!b.error.empty()) break;
          if (rs == 0) break;
          i += (rs >> 4) + 1;
          b.Receive(rs & 15);
          if (i > 64) b.error = "run past the block";
        }
        if (!b.error.empty()) return r.error = b.error + " at MCU " + std::to_string(mcu), r;
        ++r.blocks;
      }
    }
  }
  if (!b.PaddingIsOnes()) return r.error = "padding after the last MCU is not 1-bits", r;
  r.end = b.pos;
  if (b.pos + 2 <= f.size() && f[b.pos] == 0xFF && f[b.pos + 1] != 0x00 && f[b.pos + 1] != 0xFF)
    r.marker = f[b.pos + 1];
  return r;
}

}  // namespace jsw
