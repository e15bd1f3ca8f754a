// Fuzz target of the JPEG codec's call sequences. The input is a script and two streams: the
// decoder is created on the first stream and driven through row bands (each band in a buffer of
// exactly the rows it is granted), MCU reads in both modes, progress stops, scale changes, index
// building and DefaultScanlines on the second stream, in the order the script gives. The encoder
// then writes a small picture chosen by the script once by row feeds and once by MCU requests of
// the script's lengths, which must give the same bytes.
//
// Input: [script length L][L script bytes][split: 2 bytes][first stream][second stream]. The
// script holds the decoder's steps up to a byte 0xFF, then the encoder's picture and lengths.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ajljpeg.h"
#include "codec/jpeg_test_util.h"

namespace {

using jt::MemStream;
using jt::VecStream;

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "jpeg_sequence_fuzz: %s\n", what);
  std::abort();
}

// The script: bytes taken one at a time, 0 once it is used up.
struct Script {
  const uint8_t *p;
  size_t n, i = 0;
  uint8_t next() { return i < n ? p[i++] : 0; }
  bool more() const { return i < n; }
};

struct StopAfter {
  int left = 0;
};
MLong Progress(MLong, MPVoid user) {
  auto *s = static_cast<StopAfter *>(user);
  return --s->left == 0 ? 1 : 0;
}

// The decoder's geometry as its properties report it (all reads checked for sanity).
struct Geometry {
  MLong w = 0, h = 0, mcuH = 8, grid[2] = {0, 0}, ratio[2] = {1, 1}, sampling = 0, ncomp = 0, scale = 1;
  void read(MHandle h_) {
    MLong v[2] = {0, 0};
    ajlJpgDecoderGetProp(h_, AJL_DEC_PROP_SIZE, v, 8);
    w = v[0], h = v[1];
    ajlJpgDecoderGetProp(h_, AJL_DEC_PROP_MCU_SIZE, v, 8);
    mcuH = v[1] > 0 ? v[1] : 8;
    ajlJpgDecoderGetProp(h_, AJL_DEC_PROP_MCU_GRID, grid, 8);
    ajlJpgDecoderGetProp(h_, AJL_DEC_PROP_CHROMA_RATIO, ratio, 8);
    if (ratio[0] < 1) ratio[0] = 1;
    if (ratio[1] < 1) ratio[1] = 1;
    ajlJpgDecoderGetProp(h_, AJL_DEC_PROP_SAMPLING, &sampling, 4);
    ajlJpgDecoderGetProp(h_, AJL_DEC_PROP_COMPONENTS, &ncomp, 4);
    ajlJpgDecoderGetProp(h_, AJL_DEC_PROP_SCALE, &scale, 4);
    if (scale < 1) scale = 1;
  }
  int planes() const { return sampling == AJL_SAMPLING_GREY ? 1 : (ncomp < 3 ? static_cast<int>(ncomp) : 3); }
  long planeW(int c) const { return ((c ? (w + ratio[0] - 1) / ratio[0] : w) + scale - 1) / scale; }
  // Rows of plane c that image rows [0, rows) give.
  long rowsOf(int c, long rows) const { return ((c ? (rows + ratio[1] - 1) / ratio[1] : rows) + scale - 1) / scale; }
};

// One band into buffers of exactly the rows granted.
void Band(MHandle h, const Geometry &g, MLong *delivered, MLong lines) {
  const MLong left = g.h - *delivered;
  const MLong granted = lines < left ? lines : left;
  std::unique_ptr<MByte[]> buf[3];
  MByte *planes[3] = {};
  MLong pitches[3] = {};
  for (int c = 0; c < g.planes(); ++c) {
    const long rows = g.rowsOf(c, *delivered + granted) - g.rowsOf(c, *delivered);
    const long pw = g.planeW(c) > 0 ? g.planeW(c) : 1;
    buf[c].reset(new MByte[static_cast<size_t>(pw * (rows > 0 ? rows : 1))]);
    planes[c] = buf[c].get();
    pitches[c] = static_cast<MLong>(pw);
  }
  MLong asked = lines;
  const MRESULT r = ajlJpgDecoderScanlines(h, planes, pitches, 0, &asked);
  if (r != AJL_ERR_PARAM && asked >= 0) *delivered += asked;
}

void ReadMCUs(MHandle h, const Geometry &g, Script &s) {
  if (g.grid[0] < 1 || g.grid[1] < 1) return;
  const MLong mode = 1 + s.next() % 2;
  const MLong col = s.next() % g.grid[0], row = s.next() % g.grid[1];
  MLong count = 1 + s.next() % (2 * g.grid[0]);
  const int64_t total = static_cast<int64_t>(g.grid[0]) * g.grid[1];
  if (row * g.grid[0] + col + count > total) count = static_cast<MLong>(total - (row * g.grid[0] + col));
  const MLong rows = (col + count + g.grid[0] - 1) / g.grid[0];
  AjlJpgMCUOutput out = {};
  std::vector<MByte> store[3];
  if (mode == 1) {
    MLong blocks = 0;
    ajlJpgDecoderGetProp(h, AJL_DEC_PROP_MCU_BLOCKS, &blocks, 4);
    const int64_t pitch = static_cast<int64_t>(g.grid[0]) * blocks * 64;
    if (blocks < 1 || pitch * rows > (1 << 22)) return;
    store[0].resize(static_cast<size_t>(pitch * rows * 2));
    out.ppPlane[0] = store[0].data();
    out.plPitch[0] = static_cast<MLong>(pitch);
    out.plCapacity[0] = static_cast<MLong>(store[0].size());
  } else {
    for (int c = 0; c < g.planes(); ++c) {
      const long y0 = g.rowsOf(c, row * g.mcuH), y1 = g.rowsOf(c, (row + rows) * g.mcuH);
      store[c].resize(static_cast<size_t>(g.planeW(c) * (y1 - y0 + 1)));
      out.ppPlane[c] = store[c].data();
      out.plPitch[c] = static_cast<MLong>(g.planeW(c));
      out.plCapacity[c] = static_cast<MLong>(store[c].size());
    }
  }
  AjlJpgMCURequest q = {mode, count, col, row, &out};
  ajlJpgDecoderReadMCUs(h, &q);
}

void Decode(const uint8_t *a, size_t na, const uint8_t *b, size_t nb, Script &s) {
  MemStream first{a, static_cast<MLong>(na), 0};
  AjlJpgDecParam p = {};
  p.hStream = &first;
  p.pfnStreamIO = jt::MemStreamIO;
  p.lReadBufSize = 64 + s.next();
  p.lIndexInterval = s.next() % 4;
  MHandle h = nullptr;
  if (ajlJpgDecoderCreate(&h, &p) != 0) return;
  Geometry g;
  g.read(h);
  // Keep the work bounded.
  if (static_cast<int64_t>(g.w) * g.h > (1 << 20)) {
    ajlJpgDecoderDestroy(h);
    return;
  }
  StopAfter stop;
  MLong delivered = 0;
  // The second stream lives as long as the decoder: once taken, the decoder reads on in it.
  MemStream second{b, static_cast<MLong>(nb), 0};
  for (int op = 0; op < 24 && s.more(); ++op) {
    const uint8_t code = s.next();
    if (code == 0xFF) break;  // the rest of the script is the encoder's
    switch (code % 8) {
      case 0:
      case 1:
        Band(h, g, &delivered, g.mcuH * (1 + s.next() % 3));
        break;
      case 2:
        ReadMCUs(h, g, s);
        break;
      case 3: {
        stop.left = s.next() % 4;
        AjlJpgProgress cb = {stop.left ? Progress : nullptr, &stop};
        ajlJpgDecoderSetProp(h, AJL_DEC_PROP_PROGRESS, &cb, sizeof cb);
        break;
      }
      case 4: {
        // Another stream with the tables held: generous planes, since its frame is not known.
        second.pos = 0;
        const MLong pitch = 4096;
        std::vector<MByte> pl[3];
        MByte *planes[3];
        MLong pitches[3] = {pitch, pitch, pitch}, lines = 8 * (1 + s.next() % 4);
        for (int c = 0; c < 3; ++c) pl[c].resize(static_cast<size_t>(pitch * lines)), planes[c] = pl[c].data();
        ajlJpgDecoderDefaultScanlines(h, planes, pitches, 0, &lines, &second);
        g.read(h);
        if (static_cast<int64_t>(g.w) * g.h > (1 << 20)) {
          ajlJpgDecoderDestroy(h);
          return;
        }
        break;
      }
      case 5: {
        MLong scale = 1L << (s.next() % 4);
        ajlJpgDecoderSetProp(h, AJL_DEC_PROP_SCALE, &scale, 4);
        g.read(h);
        break;
      }
      case 6: {
        MLong bytes = 64 * s.next();
        ajlJpgDecoderSetProp(h, AJL_DEC_PROP_INDEX_MEMORY, &bytes, 4);
        MLong dummy = 0;
        ajlJpgDecoderGetProp(h, AJL_DEC_PROP_BUILD_INDEX, &dummy, 4);
        break;
      }
      default:
        g.read(h);
        break;
    }
  }
  ajlJpgDecoderDestroy(h);
}

// A small picture encoded by row feeds and by MCU requests must give the same bytes.
void Encode(Script &s) {
  static const MLong kLayouts[] = {0, 1, 2, 3, 4};
  const MLong layout = kLayouts[s.next() % 5];
  const MLong w = 1 + s.next() % 72, h = 1 + s.next() % 72, restart = s.next() % 4;
  const long cw = (w + 1) / 2, ch = (h + 1) / 2;
  const long pw[3] = {w, layout == 1 || layout == 2 ? cw : w, layout == 1 || layout == 2 ? cw : w};
  const long ph[3] = {h, layout == 1 || layout == 3 ? ch : h, layout == 1 || layout == 3 ? ch : h};
  const int n = layout == 0 ? 1 : 3;
  std::vector<MByte> pl[3];
  const uint8_t seed = s.next();
  for (int c = 0; c < n; ++c) {
    pl[c].resize(static_cast<size_t>(pw[c] * ph[c]));
    for (size_t i = 0; i < pl[c].size(); ++i) pl[c][i] = static_cast<MByte>((i * (seed | 1) + c * 77) >> (seed % 3));
  }
  std::vector<uint8_t> lengths;
  while (s.more() && lengths.size() < 16) lengths.push_back(1 + s.next() % 12);
  if (lengths.empty()) lengths.push_back(1);
  VecStream out[2];
  for (int way = 0; way < 2; ++way) {
    AjlJpgEncParam p = {};
    p.hStream = &out[way];
    p.pfnStreamIO = jt::VecStreamIO;
    p.lWidth = w;
    p.lHeight = h;
    p.lLayout = layout;
    MHandle e = nullptr;
    if (ajlJpgEncoderCreate(&e, &p) != 0) return;
    MLong rs = restart;
    ajlJpgEncoderSetProp(e, AJL_ENC_PROP_RESTART, &rs, 4);
    MLong pitches[3] = {static_cast<MLong>(pw[0]), static_cast<MLong>(pw[1]), static_cast<MLong>(pw[2])};
    if (way == 0) {
      MByte *planes[3] = {pl[0].data(), n > 1 ? pl[1].data() : nullptr, n > 1 ? pl[2].data() : nullptr};
      MLong firstRow = 0, rows = h;
      if (ajlJpgEncoderScanlines(e, planes, pitches, &firstRow, &rows) != 0) Fail("the row feed was refused");
    } else {
      MLong mcuW = 0, mcuH = 0;
      switch (layout) {
        case 0: case 4: mcuW = mcuH = 8; break;
        case 1: mcuW = mcuH = 16; break;
        case 2: mcuW = 16, mcuH = 8; break;
        default: mcuW = 8, mcuH = 16; break;
      }
      const MLong cols = (w + mcuW - 1) / mcuW, rows = (h + mcuH - 1) / mcuH;
      MLong col = 0, row = 0, left = cols * rows;
      for (size_t k = 0; left > 0; ++k) {
        const MLong count = lengths[k % lengths.size()] < left ? lengths[k % lengths.size()] : left;
        MByte *at[3] = {};
        for (int c = 0; c < n; ++c) {
          const long sx = pw[c] == w ? 1 : 2, sy = ph[c] == h ? 1 : 2;
          at[c] = pl[c].data() + (row * mcuH / sy) * pw[c] + col * mcuW / sx;
        }
        AjlJpgEncMCUData data = {at, pitches};
        JpgEncMCURequest r = {2, count, col, row, &data};
        if (ajlJpgEncoderWriteMCUs(e, &r) != 0 || r.lCount != 0) Fail("an MCU request was refused");
        col = r.lColumn, row = r.lRow;
        left -= count;
      }
    }
    if (ajlJpgEncoderDestroy(e) != 0) Fail("the trailer was not written");
  }
  if (out[0].data != out[1].data) Fail("MCU requests encoded other bytes than the row feed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3 || size > (1 << 18)) return 0;
  const size_t L = data[0] < size - 1 ? data[0] : size - 1;
  Script script{data + 1, L};
  size_t rest = size - 1 - L;
  const uint8_t *streams = data + 1 + L;
  size_t split = 0;
  if (rest >= 2) {
    split = (static_cast<size_t>(streams[0]) << 8 | streams[1]);
    streams += 2;
    rest -= 2;
  }
  if (split > rest) split = rest;
  Decode(streams, rest - split, streams + (rest - split), split, script);
  Encode(script);
  return 0;
}
