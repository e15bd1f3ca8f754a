// A 12-megapixel photo-like JPEG (quality 90, 4:2:0) decoded to planes at 1/1, 1/2, 1/4 and 1/8,
// decoded to packed 24-bit B, G, R through the codec framework (MdBitmapLoad into a bitmap it
// allocates, or into one allocated before; the image decoder MIDec into one allocated before) and
// by the peer (tjDecompress2 into a buffer allocated for each decode, or into one allocated before),
// and encoded again at quality 90, 4:2:0, from planes and from packed RGB, side by side: this
// library's codec (rounding quantisation, the library's save mode), the peer with its SIMD code,
// and the peer with SIMD off (a second copy of the peer library loaded in its own namespace after
// JSIMD_FORCENONE=1 is set, so both peers run in one process). The test file is made by
// tests/codec/make_jpeg_cases.sh.
//
// Run pinned to one core, ours and the peers taking turns, medians:
//   taskset -c 3 bench_codec_jpeg --benchmark_repetitions=11 --benchmark_enable_random_interleaving=true
// The last lines give the ratios of the medians (CPU time). --photo FILE decodes (and encodes again)
// another 4:2:0 JPEG instead; --size_table also prints file sizes and PSNR against the peer's cjpeg
// (slow: it runs cjpeg and our encoder at many qualities).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ajljpeg.h"
#include "cjpeg_int.h"
#include "amcm.h"
#include "mcodec.h"
#include "median_ratios.h"
#include "photo_like.h"

namespace {

std::vector<unsigned char> g_file;

struct MemStream {
  const MByte *data;
  MLong size, pos;
};

MLong StreamIO(MLong op, MHandle h, MPVoid arg) {
  MemStream *s = static_cast<MemStream *>(h);
  if (op == AJL_STREAM_READ) {
    AjlJpgStreamRW *a = static_cast<AjlJpgStreamRW *>(arg);
    MLong n = s->size - s->pos;
    if (n > a->lCount) n = a->lCount;
    if (n <= 0) return 0;
    std::memcpy(a->pBuffer, s->data + s->pos, static_cast<size_t>(n));
    s->pos += n;
    return n;
  }
  if (op == AJL_STREAM_SEEK) {
    AjlJpgStreamSeekArg *a = static_cast<AjlJpgStreamSeekArg *>(arg);
    s->pos = static_cast<MLong>((a->lOrigin == 0 ? 0 : a->lOrigin == 1 ? s->size : s->pos) + a->lOffset);
    return 0;
  }
  if (op == AJL_STREAM_TELL) return s->pos;
  return 0;
}

// A decoder over the photo's bytes in ms; null when it refuses them.
MHandle CreateDecoder(MemStream *ms) {
  AjlJpgDecParam p = {};
  p.hStream = ms;
  p.pfnStreamIO = StreamIO;
  MHandle h = nullptr;
  return ajlJpgDecoderCreate(&h, &p) ? nullptr : h;
}

void BM_Ours(benchmark::State &state, int scale) {
  std::vector<MByte> y, cb, cr;
  for (auto _ : state) {
    MemStream ms = {g_file.data(), static_cast<MLong>(g_file.size()), 0};
    const MHandle h = CreateDecoder(&ms);
    if (!h) {
      state.SkipWithError("create failed");
      return;
    }
    MLong s = scale, size[2], mcu[2];
    ajlJpgDecoderSetProp(h, AJL_DEC_PROP_SCALE, &s, 4);
    ajlJpgDecoderGetProp(h, AJL_DEC_PROP_SIZE, size, 8);
    ajlJpgDecoderGetProp(h, AJL_DEC_PROP_MCU_SIZE, mcu, 8);
    MLong w = (size[0] + scale - 1) / scale, hh = (size[1] + scale - 1) / scale;
    MLong cw = (w + 1) / 2, ch = (hh + 1) / 2;
    y.resize(static_cast<size_t>(w * (hh + 16)));
    cb.resize(static_cast<size_t>(cw * (ch + 8)));
    cr.resize(cb.size());
    MLong row = 0;
    while (row < size[1]) {
      MByte *planes[3] = {y.data() + row / scale * w, cb.data() + row / 2 / scale * cw, cr.data() + row / 2 / scale * cw};
      MLong pitches[3] = {w, cw, cw};
      MLong lines = mcu[1] * 8;
      if (ajlJpgDecoderScanlines(h, planes, pitches, 0, &lines) || lines == 0) break;
      row += lines;
    }
    ajlJpgDecoderDestroy(h);
    benchmark::DoNotOptimize(y.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(g_file.size()));
}

// The entropy decoding alone: every MCU row's coefficients (ajlJpgDecoderReadMCUs mode 1, one
// row a call into one row's buffer), no transform; the Huffman decoding and the block clearing.
void BM_OursCoefficients(benchmark::State &state) {
  std::vector<int16_t> coef;
  for (auto _ : state) {
    MemStream ms = {g_file.data(), static_cast<MLong>(g_file.size()), 0};
    const MHandle h = CreateDecoder(&ms);
    if (!h) {
      state.SkipWithError("create failed");
      return;
    }
    MLong grid[2] = {0, 0}, blocks = 0;
    ajlJpgDecoderGetProp(h, AJL_DEC_PROP_MCU_GRID, grid, 8);
    ajlJpgDecoderGetProp(h, AJL_DEC_PROP_MCU_BLOCKS, &blocks, 4);
    const MLong pitch = grid[0] * blocks * 64;
    coef.resize(static_cast<size_t>(pitch));
    for (MLong row = 0; row < grid[1]; ++row) {
      AjlJpgMCUOutput out = {};
      out.ppPlane[0] = reinterpret_cast<MByte *>(coef.data());
      out.plPitch[0] = pitch;
      AjlJpgMCURequest q = {1, grid[0], 0, row, &out};
      if (ajlJpgDecoderReadMCUs(h, &q)) {
        state.SkipWithError("decoding failed");
        break;
      }
    }
    ajlJpgDecoderDestroy(h);
    benchmark::DoNotOptimize(coef.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(g_file.size()));
}

// Decoding to packed B, G, R through the codec framework: into a bitmap MdBitmapLoad allocates
// (fresh), into one allocated before (into), or through the image decoder into one allocated before.
enum BgrRoad { kLoadFresh, kLoadInto, kMIDecInto };
void BM_OursBgr(benchmark::State &state, BgrRoad road) {
  MHandle mgr = nullptr;
  AMCM_Create(nullptr, &mgr);
  MdUtilsRegisterCodecs(mgr);
  MBITMAP into{};
  for (auto _ : state) {
    HMSTREAM in = MStreamOpenFromMemoryBlock(g_file.data(), static_cast<MLong>(g_file.size()));
    MBITMAP bm{};
    bm.dwPixelArrayFormat = MCOLOR_BGR888;
    if (road != kLoadFresh && !into.pPlane[0]) {
      MDWord type = 0;
      MSIZE size = {0, 0};
      MdUtilsGetImgInfo(in, &type, &size, nullptr);
      into.lWidth = size.cx, into.lHeight = size.cy;
      into.dwPixelArrayFormat = MCOLOR_BGR888;
      if (MdBitmapAlloc(&into)) {
        state.SkipWithError("no memory");
        break;
      }
    }
    MRESULT r = 0;
    if (road == kMIDecInto) {
      MIDecRec *d = nullptr;
      r = MIDec_Create(mgr, in, MD_FILE_JPEG, &d);
      MDWord id = MCOLOR_BGR888;
      MLong size[2] = {into.lWidth, into.lHeight}, first = 0, lines = into.lHeight;
      if (!r) r = MIDec_SetProp(d, 3, &id, 4);
      if (!r) r = MIDec_SetProp(d, 0x1007, size, 8);
      if (!r) r = MIDec_Scanlines(d, into.pPlane, into.lPitch, &first, &lines);
      if (d) MIDec_Destroy(d);
    } else {
      if (road == kLoadInto) bm = into;
      r = MdBitmapLoad(mgr, in, MD_FILE_JPEG, &bm);
      if (road == kLoadFresh) MdBitmapFree(&bm);
    }
    MStreamClose(in);
    if (r) {
      state.SkipWithError("the framework failed");
      break;
    }
  }
  MdBitmapFree(&into);
  AMCM_Destroy(mgr);
}

typedef int (*EncFn)(tjhandle, const unsigned char **, int, const int *, int, int, unsigned char **, unsigned long *,
                     int, int);
typedef int (*EncRgbFn)(tjhandle, const unsigned char *, int, int, int, int, unsigned char **, unsigned long *, int,
                        int, int);
typedef int (*Dec2Fn)(tjhandle, const unsigned char *, unsigned long, unsigned char *, int, int, int, int, int);
typedef tjhandle (*InitFn)();
typedef int (*DecFn)(tjhandle, const unsigned char *, unsigned long, unsigned char **, int, int *, int, int);
typedef int (*DestroyFn)(tjhandle);
typedef int (*HeaderFn)(tjhandle, const unsigned char *, unsigned long, int *, int *, int *, int *);

struct Peer {
  InitFn init;
  DecFn dec;
  DestroyFn destroy;
  HeaderFn header;
  InitFn initCompress;
  EncFn encode;
  EncRgbFn encodeRgb;
  Dec2Fn decRgb;
  void (*free)(unsigned char *);
};
Peer g_peerSimd, g_peerPlain;

// Encoding the decoded planes of the photo again (4:2:0, quality 90) through a growing buffer.
struct VecOut {
  std::vector<MByte> bytes;
};
MLong VecWrite(MLong op, MHandle h, MPVoid arg) {
  VecOut *v = static_cast<VecOut *>(h);
  if (op == AJL_STREAM_WRITE) {
    AjlJpgStreamRW *a = static_cast<AjlJpgStreamRW *>(arg);
    const MByte *p = static_cast<const MByte *>(a->pBuffer);
    v->bytes.insert(v->bytes.end(), p, p + a->lCount);
    return a->lCount;
  }
  if (op == AJL_STREAM_TELL) return static_cast<MLong>(v->bytes.size());
  return 0;
}

struct Planes {
  MLong w = 0, h = 0;
  std::vector<MByte> y, cb, cr, rgb;
};
Planes g_planes;

// False for a photo whose chroma is not 4:2:0 (the planes' sizes and the encoder rows assume
// it): a 4:2:2 file, such as the full-size save writes, needs re-encoding (cjpeg -sample 2x2).
bool DecodePlanes() {
  MemStream ms = {g_file.data(), static_cast<MLong>(g_file.size()), 0};
  AjlJpgDecParam p = {};
  p.hStream = &ms;
  p.pfnStreamIO = StreamIO;
  MHandle h = nullptr;
  if (ajlJpgDecoderCreate(&h, &p)) return false;
  MLong size[2], sampling = -1;
  ajlJpgDecoderGetProp(h, AJL_DEC_PROP_SIZE, size, 8);
  if (ajlJpgDecoderGetProp(h, AJL_DEC_PROP_SAMPLING, &sampling, 4) || sampling != AJL_SAMPLING_420) {
    ajlJpgDecoderDestroy(h);
    return false;
  }
  Planes &o = g_planes;
  o.w = size[0];
  o.h = size[1];
  MLong cw = (o.w + 1) / 2, ch = (o.h + 1) / 2;
  o.y.resize(static_cast<size_t>(o.w * (o.h + 16)));
  o.cb.resize(static_cast<size_t>(cw * (ch + 8)));
  o.cr.resize(o.cb.size());
  MByte *planes[3] = {o.y.data(), o.cb.data(), o.cr.data()};
  MLong pitches[3] = {o.w, cw, cw}, lines = o.h;
  ajlJpgDecoderScanlines(h, planes, pitches, 0, &lines);
  ajlJpgDecoderDestroy(h);
  // The same photo as packed RGB, decoded by the peer.
  o.rgb.resize(static_cast<size_t>(3 * o.w * o.h));
  tjhandle t = g_peerSimd.init();
  if (g_peerSimd.decRgb(t, g_file.data(), g_file.size(), o.rgb.data(), static_cast<int>(o.w), 0,
                        static_cast<int>(o.h), TJPF_RGB, 0))
    std::fprintf(stderr, "the peer could not decode the photo to RGB\n");
  g_peerSimd.destroy(t);
  return true;
}

// Our encoder at quality 90, rounding quantisation, from the decoded planes (4:2:0) or from
// packed RGB.
void BM_OursEncode(benchmark::State &state, bool rgb) {
  Planes &o = g_planes;
  MLong cw = (o.w + 1) / 2;
  for (auto _ : state) {
    VecOut out;
    out.bytes.reserve(g_file.size() * 2);
    AjlJpgEncParam p = {};
    p.hStream = &out;
    p.lWidth = o.w;
    p.lHeight = o.h;
    p.lLayout = rgb ? AJL_ENC_LAYOUT_RGB888 : AJL_ENC_LAYOUT_YUV420P;
    p.lSampling = 0;
    p.lOutBufSize = 65536;
    p.pfnStreamIO = VecWrite;
    MHandle e = nullptr;
    if (ajlJpgEncoderCreate(&e, &p)) {
      state.SkipWithError("create failed");
      return;
    }
    MLong q = 90, mode = 1;
    ajlJpgEncoderSetProp(e, AJL_ENC_PROP_QUALITY, &q, 4);
    ajlJpgEncoderSetProp(e, AJL_ENC_PROP_QUALITY_MODE, &mode, 4);
    MByte *planes[3] = {o.y.data(), o.cb.data(), o.cr.data()};
    MLong pitches[3] = {o.w, cw, cw}, first = 0, rows = o.h;
    if (rgb) {
      planes[0] = o.rgb.data();
      planes[1] = planes[2] = nullptr;
      pitches[0] = 3 * o.w;
      pitches[1] = pitches[2] = 0;
    }
    if (ajlJpgEncoderScanlines(e, planes, pitches, &first, &rows) || ajlJpgEncoderDestroy(e)) {
      state.SkipWithError("encode failed");
      return;
    }
    benchmark::DoNotOptimize(out.bytes.data());
  }
}

// The block coder alone: every 16th whole block of the photo (Y, then Cb and Cr; about 18,000,
// 2.2 MB of coefficients, so that they come from the caches as the encoder's one block does)
// transformed and quantised once with the quality-90 tables of the rounding mode, then coded by
// each kernel set into a buffer large enough that nothing is flushed.
struct CoefBlocks {
  std::vector<int16_t> coef;  // 64 per block, natural order
  std::vector<uint8_t> table; // 0 luma, 1 chroma
  uint16_t qmul[2][64], qbias[2][64];
  int32_t dq[2][64];  // the decoder's 1/1 tables of the same quantisers
};
CoefBlocks g_blocks;

void MakeCoefBlocks() {
  const Planes &o = g_planes;
  static JpgEncoder e;  // large: kept off the stack
  e.ncomp = 3;
  e.comp[1].tq = e.comp[2].tq = 1;
  JpgSetQuality(&e, 90);
  const MLong cw = (o.w + 1) / 2, ch = (o.h + 1) / 2;
  const struct {
    const MByte *p;
    MLong w, h;
    int t;
  } kPlanes[3] = {{o.y.data(), o.w, o.h, 0}, {o.cb.data(), cw, ch, 1}, {o.cr.data(), cw, ch, 1}};
  for (const auto &pl : kPlanes)
    for (MLong y = 0; y + 8 <= pl.h; y += 8)
      for (MLong x = 8 * ((y / 8) % 16); x + 8 <= pl.w; x += 8 * 16) {
        g_blocks.coef.resize(g_blocks.coef.size() + 64);
        jpg_enc_portable.fdctq(g_blocks.coef.data() + g_blocks.coef.size() - 64, pl.p + y * pl.w + x, 1, pl.w,
                               e.qmul[pl.t], e.qbias[pl.t], MTrue);
        g_blocks.table.push_back(static_cast<uint8_t>(pl.t));
      }
  std::memcpy(g_blocks.qmul, e.qmul, sizeof(g_blocks.qmul));
  std::memcpy(g_blocks.qbias, e.qbias, sizeof(g_blocks.qbias));
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < 64; ++i) g_blocks.dq[t][i] = static_cast<int32_t>(e.quant[t][i]) * jpg_idct_scale_tbl[0][i];
}

// The decoder's 8 x 8 inverse transform alone over the same blocks (a block without AC terms
// costs these kernels as much as any other), each copied first into a scratch block (the kernels
// clear their input: the copy is the same work for every kernel), the samples written into one
// 8 x 8 tile.
void BM_Idct8(benchmark::State &state, JpgIdctFastFn f) {
  alignas(32) int16_t tmp[64];
  alignas(32) MByte out[64];
  const size_t n = g_blocks.table.size();
  for (auto _ : state) {
    for (size_t b = 0; b < n; ++b) {
      std::memcpy(tmp, g_blocks.coef.data() + 64 * b, sizeof(tmp));
      f(out, tmp, 8, g_blocks.dq[g_blocks.table[b]]);
      benchmark::DoNotOptimize(out);
    }
  }
}

// The same blocks two at a time through a paired kernel (two blocks of one table; a block whose
// neighbour has the other table goes through the single kernel).
void BM_Idct8Pair(benchmark::State &state, JpgIdct8PairFn pair, JpgIdctFastFn single) {
  alignas(32) int16_t tmp[2][64];
  alignas(32) MByte out[2][64];
  const size_t n = g_blocks.table.size();
  for (auto _ : state) {
    for (size_t b = 0; b < n; b += 2) {
      const int16_t *c = g_blocks.coef.data() + 64 * b;
      if (b + 1 < n && g_blocks.table[b] == g_blocks.table[b + 1]) {
        std::memcpy(tmp, c, sizeof(tmp));
        pair(out[0], 8, out[1], 8, tmp[0], tmp[1], g_blocks.dq[g_blocks.table[b]]);
      } else {
        for (size_t i = b; i < n && i < b + 2; ++i) {
          std::memcpy(tmp[0], g_blocks.coef.data() + 64 * i, sizeof(tmp[0]));
          single(out[0], tmp[0], 8, g_blocks.dq[g_blocks.table[i]]);
        }
      }
      benchmark::DoNotOptimize(out);
    }
  }
}

// The forward transform with quantisation alone, over the blocks of a band of 128 rows of the
// photo's luma (about half a megabyte: from the caches, as the encoder's prefetched rows come).
void BM_Fdctq(benchmark::State &state, const JpgEncKernels *k) {
  alignas(32) int16_t out[64];
  const Planes &o = g_planes;
  const MLong rows = o.h < 128 ? o.h : 128;
  for (auto _ : state) {
    for (MLong y = 0; y + 8 <= rows; y += 8)
      for (MLong x = 0; x + 8 <= o.w; x += 8) {
        k->fdctq(out, o.y.data() + y * o.w + x, 1, o.w, g_blocks.qmul[0], g_blocks.qbias[0], MTrue);
        benchmark::DoNotOptimize(out);
      }
  }
}

// The transform of the first 128 rows of the photo laid out as packed 4:2:2 lines (Y0 Cb Y1 Cr,
// the save's working image): each 16-pixel MCU's two luma blocks and its Cb and Cr blocks, as
// four single blocks (byte steps 2 and 4) or as two pairs.
// form: 0 one block a call, 1 pairs, 2 pairs written in zig-zag order (as the encoder takes them),
// 3 the luma pair and the chroma pair in one call, in zig-zag order.
void BM_FdctqPacked(benchmark::State &state, const JpgEncKernels *k, int form) {
  const Planes &o = g_planes;
  const MLong rows = o.h < 128 ? o.h : 128, w = o.w & ~MLong(15), cw = (o.w + 1) / 2, pitch = 2 * w;
  static std::vector<MByte> lines;
  lines.assign(static_cast<size_t>(pitch * rows), 0);
  for (MLong y = 0; y < rows; ++y)
    for (MLong x = 0; x < w; x += 2) {
      MByte *g = &lines[static_cast<size_t>(y * pitch + 2 * x)];
      const size_t c = static_cast<size_t>((y / 2) * cw + x / 2);
      g[0] = o.y[static_cast<size_t>(y * o.w + x)], g[2] = o.y[static_cast<size_t>(y * o.w + x + 1)];
      g[1] = o.cb[c], g[3] = o.cr[c];
    }
  alignas(32) int16_t out[4][64];
  const uint16_t *ml = g_blocks.qmul[0], *bl = g_blocks.qbias[0], *mc = g_blocks.qmul[1], *bc = g_blocks.qbias[1];
  for (auto _ : state) {
    for (MLong y = 0; y + 8 <= rows; y += 8)
      for (MLong x = 0; x < w; x += 16) {
        const MByte *g = lines.data() + y * pitch + 2 * x;
        if (form == 3) {
          const JpgPairSpan l{g, pitch, 0, 16, 2, ml, bl, ml, bl, MTrue}, c{g, pitch, 1, 3, 4, mc, bc, mc, bc, MTrue};
          k->fdctqQuadZ(out[0], &l, &c);
        } else if (form != 0) {
          const JpgFdctqPairFn pair = form == 2 ? k->fdctqPairZ : k->fdctqPair;
          pair(out[0], out[1], g, pitch, 0, 16, 2, ml, bl, ml, bl, MTrue);
          pair(out[2], out[3], g, pitch, 1, 3, 4, mc, bc, mc, bc, MTrue);
        } else {
          k->fdctq(out[0], g, 2, pitch, ml, bl, MTrue);
          k->fdctq(out[1], g + 16, 2, pitch, ml, bl, MTrue);
          k->fdctq(out[2], g + 1, 4, pitch, mc, bc, MTrue);
          k->fdctq(out[3], g + 3, 4, pitch, mc, bc, MTrue);
        }
        benchmark::DoNotOptimize(out);
      }
  }
}

// The standard luminance and chrominance Huffman tables into the writer; false (and the benchmark
// skipped) when one cannot be built.
bool MakeStandardTables(benchmark::State &state, JpgEncBitWriter *bw) {
  const struct {
    const uint8_t *bits, *vals;
    int n;
  } kTables[4] = {{jpg_bits_dc_luminance, jpg_val_dc_luminance, 12},
                  {jpg_bits_ac_luminance, jpg_val_ac_luminance, 162},
                  {jpg_bits_dc_chrominance, jpg_val_dc_chrominance, 12},
                  {jpg_bits_ac_chrominance, jpg_val_ac_chrominance, 162}};
  for (int t = 0; t < 4; ++t) {
    JpgHuffSpec spec = {};
    std::memcpy(spec.bits, kTables[t].bits, 17);
    std::memcpy(spec.vals, kTables[t].vals, static_cast<size_t>(kTables[t].n));
    if (t & 1 ? JpgEncMakeAcTable(&spec, bw, t / 2) : JpgEncMakeCodeTable(&spec, bw->dc[t / 2], 12)) {
      state.SkipWithError("table");
      return false;
    }
  }
  return true;
}

// The writer at the start of buf (nblocks * 64 bytes and the slack) with nothing pending, and
// both components' DC predictions at 0: each iteration codes the same blocks afresh.
void Restart(JpgEncBitWriter *bw, std::vector<MByte> *buf, size_t nblocks, JpgEncComponent comp[2]) {
  bw->buf = bw->wp = buf->data();
  bw->size = bw->room = static_cast<MLong>(nblocks * 64);
  bw->acc = 0;
  bw->nbits = 0;
  comp[0].pred = comp[1].pred = 0;
}

void BM_BlockCoder(benchmark::State &state, const JpgEncKernels *k) {
  static JpgEncBitWriter bw;
  if (!MakeStandardTables(state, &bw)) return;
  const size_t nblocks = g_blocks.table.size();
  std::vector<MByte> buf(nblocks * 64 + JPG_ENC_SLACK);
  JpgEncComponent comp[2] = {};
  comp[1].td = comp[1].ta = 1;
  for (auto _ : state) {
    Restart(&bw, &buf, nblocks, comp);
    for (size_t b = 0; b < nblocks; ++b)
      if (k->block(&bw, g_blocks.coef.data() + 64 * b, &comp[g_blocks.table[b]])) {
        state.SkipWithError("block coder failed");
        return;
      }
    benchmark::DoNotOptimize(bw.wp);
  }
  state.counters["bytes"] = static_cast<double>(bw.wp - buf.data());
}

// The same blocks in zig-zag order through the run coder four at a time, as the encoder codes a
// packed 4:2:2 MCU from the paired transform (each block with its own table's component).
void BM_BlockCoderZ(benchmark::State &state, const JpgEncKernels *k) {
  static JpgEncBitWriter bw;
  if (!MakeStandardTables(state, &bw)) return;
  const size_t nblocks = g_blocks.table.size() & ~static_cast<size_t>(3);
  std::vector<int16_t> zz(64 * nblocks);
  for (size_t i = 0; i < zz.size(); ++i) zz[i] = g_blocks.coef[(i & ~size_t{63}) + jpg_natural_order[i & 63]];
  std::vector<MByte> buf(nblocks * 64 + JPG_ENC_SLACK);
  JpgEncComponent comp[2] = {};
  comp[1].td = comp[1].ta = 1;
  std::vector<JpgEncComponent *> comps(nblocks);
  for (size_t b = 0; b < nblocks; ++b) comps[b] = &comp[g_blocks.table[b]];
  for (auto _ : state) {
    Restart(&bw, &buf, nblocks, comp);
    for (size_t b = 0; b < nblocks; b += 4)
      if (k->blocksZ(&bw, zz.data() + 64 * b, comps.data() + b, 4)) {
        state.SkipWithError("block coder failed");
        return;
      }
    benchmark::DoNotOptimize(bw.wp);
  }
  state.counters["bytes"] = static_cast<double>(bw.wp - buf.data());
}

void BM_Peer(benchmark::State &state, const Peer *peer, int scale) {
  tjhandle t = peer->init();
  int w, h, ss, cs;
  peer->header(t, g_file.data(), g_file.size(), &w, &h, &ss, &cs);
  int sw = (w + scale - 1) / scale, sh = (h + scale - 1) / scale;
  std::vector<unsigned char> y(static_cast<size_t>((sw + 64) * (sh + 64))), u(y.size() / 2), v(y.size() / 2);
  unsigned char *pl[3] = {y.data(), u.data(), v.data()};
  for (auto _ : state) {
    if (peer->dec(t, g_file.data(), g_file.size(), pl, sw, nullptr, sh, 0)) {
      state.SkipWithError("peer decode failed");
      break;
    }
    benchmark::DoNotOptimize(y.data());
  }
  peer->destroy(t);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(g_file.size()));
}

// The peer's decode to packed B, G, R into a buffer allocated for each decode (its pages come
// fresh, as a new bitmap's do) or into one allocated before.
void BM_PeerBgr(benchmark::State &state, const Peer *peer, bool fresh) {
  if (!peer->decRgb) {
    state.SkipWithError("no tjDecompress2 in the peer library");
    return;
  }
  tjhandle t = peer->init();
  int w, h, ss, cs;
  peer->header(t, g_file.data(), g_file.size(), &w, &h, &ss, &cs);
  const size_t bytes = static_cast<size_t>(w) * h * 3;
  std::unique_ptr<unsigned char[]> into(fresh ? nullptr : new unsigned char[bytes]);
  for (auto _ : state) {
    std::unique_ptr<unsigned char[]> out(fresh ? new unsigned char[bytes] : nullptr);
    if (peer->decRgb(t, g_file.data(), g_file.size(), fresh ? out.get() : into.get(), w, 0, h, TJPF_BGR, 0)) {
      state.SkipWithError("peer decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.get());
  }
  peer->destroy(t);
}

void BM_PeerEncode(benchmark::State &state, const Peer *peer, bool rgb) {
  if (!peer->initCompress || !peer->encode || !peer->encodeRgb || !peer->free) {
    state.SkipWithError("no encoder in the peer library");
    return;
  }
  Planes &o = g_planes;
  tjhandle t = peer->initCompress();
  MLong cw = (o.w + 1) / 2;
  const unsigned char *src[3] = {o.y.data(), o.cb.data(), o.cr.data()};
  int strides[3] = {static_cast<int>(o.w), static_cast<int>(cw), static_cast<int>(cw)};
  for (auto _ : state) {
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    const int w = static_cast<int>(o.w), h = static_cast<int>(o.h);
    const int r = rgb ? peer->encodeRgb(t, o.rgb.data(), w, 3 * w, h, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0)
                      : peer->encode(t, src, w, strides, h, TJSAMP_420, &jpeg, &size, 90, 0);
    if (r) {
      state.SkipWithError("peer encode failed");
      break;
    }
    peer->free(jpeg);
  }
  peer->destroy(t);
}

bool LoadPeer(void *lib, Peer *p) {
  if (!lib) return false;
  p->init = reinterpret_cast<InitFn>(dlsym(lib, "tjInitDecompress"));
  p->dec = reinterpret_cast<DecFn>(dlsym(lib, "tjDecompressToYUVPlanes"));
  p->destroy = reinterpret_cast<DestroyFn>(dlsym(lib, "tjDestroy"));
  p->header = reinterpret_cast<HeaderFn>(dlsym(lib, "tjDecompressHeader3"));
  p->initCompress = reinterpret_cast<InitFn>(dlsym(lib, "tjInitCompress"));
  p->encode = reinterpret_cast<EncFn>(dlsym(lib, "tjCompressFromYUVPlanes"));
  p->encodeRgb = reinterpret_cast<EncRgbFn>(dlsym(lib, "tjCompress2"));
  p->decRgb = reinterpret_cast<Dec2Fn>(dlsym(lib, "tjDecompress2"));
  p->free = reinterpret_cast<void (*)(unsigned char *)>(dlsym(lib, "tjFree"));
  return p->init && p->dec && p->destroy && p->header;
}

// ---- Size and PSNR against the peer's cjpeg ----

struct Rgb {
  std::string name;
  long w = 0, h = 0;
  std::vector<uint8_t> px;
};

bool ReadPpm(const std::string &path, Rgb *img) {
  std::ifstream in(path, std::ios::binary);
  auto token = [&in]() {  // skips white space and comment lines
    std::string t;
    while (in >> t && t[0] == '#') std::getline(in, t);
    return t;
  };
  std::string magic = token();
  img->w = std::atol(token().c_str());
  img->h = std::atol(token().c_str());
  const int maxval = std::atoi(token().c_str());
  in.get();
  if (magic != "P6" || maxval != 255 || img->w < 1 || img->h < 1) return false;
  img->px.resize(static_cast<size_t>(3 * img->w * img->h));
  in.read(reinterpret_cast<char *>(img->px.data()), static_cast<std::streamsize>(img->px.size()));
  return static_cast<bool>(in);
}

void WritePpm(const std::string &path, const Rgb &img) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << img.w << " " << img.h << "\n255\n";
  out.write(reinterpret_cast<const char *>(img.px.data()), static_cast<std::streamsize>(img.px.size()));
}

// Our encoder on packed RGB, rounding quantisation (the library's save mode).
std::vector<MByte> OursRgb(const Rgb &img, int quality, int sampling) {
  VecOut out;
  AjlJpgEncParam p = {};
  p.hStream = &out;
  p.lWidth = img.w;
  p.lHeight = img.h;
  p.lLayout = AJL_ENC_LAYOUT_RGB888;
  p.lSampling = sampling;
  p.lOutBufSize = 65536;
  p.pfnStreamIO = VecWrite;
  MHandle e = nullptr;
  if (ajlJpgEncoderCreate(&e, &p)) return {};
  MLong q = quality, mode = 1;
  ajlJpgEncoderSetProp(e, AJL_ENC_PROP_QUALITY, &q, 4);
  ajlJpgEncoderSetProp(e, AJL_ENC_PROP_QUALITY_MODE, &mode, 4);
  MByte *planes[3] = {const_cast<MByte *>(img.px.data()), nullptr, nullptr};
  MLong pitches[3] = {static_cast<MLong>(3 * img.w), 0, 0}, first = 0, rows = static_cast<MLong>(img.h);
  MRESULT r = ajlJpgEncoderScanlines(e, planes, pitches, &first, &rows);
  if (ajlJpgEncoderDestroy(e) || r) return {};
  return out.bytes;
}

// PSNR of a JPEG file against the image, decoded by the peer (accurate transform, RGB).
double PeerPsnr(const std::vector<MByte> &f, const Rgb &img) {
  const Dec2Fn dec2 = g_peerSimd.decRgb;
  if (!dec2 || f.empty()) return 0;
  std::vector<uint8_t> rgb(img.px.size());
  tjhandle t = g_peerSimd.init();
  dec2(t, f.data(), f.size(), rgb.data(), static_cast<int>(img.w), 0, static_cast<int>(img.h), TJPF_RGB,
       TJFLAG_ACCURATEDCT);  // our trailer draws a warning; the pixels are complete
  g_peerSimd.destroy(t);
  return pl::Psnr(img.px.data(), rgb.data(), rgb.size());
}

// Prints, per image, sampling and quality: cjpeg's size and PSNR, ours at the same quality, and
// our size at cjpeg's PSNR (interpolated in log size between our qualities around it).
void SizePsnrTable(const std::string &dir) {
  std::vector<Rgb> images;
  for (const char *name : {"grace_hopper.jpg", "mona_lisa.jpg", "astronaut.png"}) {
    Rgb img;
    img.name = name;
    std::string ppm = dir + "/sample.ppm";
    // The JPEG samples are scaled to 2/3 first: re-encoding on the 8 x 8 grid they were coded
    // on reproduces their old coefficients, which makes PSNR jump around one quality.
    const std::string scale = std::string(name).find(".jpg") != std::string::npos ? " -resize 66.667%" : "";
    std::string cmd =
        "convert " + std::string(SP_SOURCE_DIR) + "/samples/" + name + scale + " -depth 8 " + ppm + " 2>/dev/null";
    if (std::system(cmd.c_str()) == 0 && ReadPpm(ppm, &img)) images.push_back(std::move(img));
  }
  for (uint32_t seed : {1u, 2u, 3u}) {
    Rgb img;
    img.name = "photo_like_" + std::to_string(seed);
    img.w = 1024, img.h = 768;
    img.px = pl::PhotoLike(img.w, img.h, seed);
    images.push_back(std::move(img));
  }
  std::printf("\nSize and PSNR (RGB, decoded by the peer), ours against cjpeg at the same quality and sampling\n");
  std::printf("%-16s %-5s %3s | %9s %7s | %9s %7s | %13s %7s\n", "image", "samp", "Q", "cjpeg B", "dB", "ours B",
              "dB", "ours@equal dB", "ratio");
  double worst = 0;
  for (const Rgb &img : images) {
    const std::string ppm = dir + "/src.ppm", jpg = dir + "/peer.jpg";
    WritePpm(ppm, img);
    for (int sampling : {0, 1, 3})
      for (int q : {75, 90, 95}) {
        const char *sf = sampling == 0 ? "2x2" : sampling == 1 ? "2x1" : "1x1";
        std::string cmd = "cjpeg -quality " + std::to_string(q) + " -sample " + sf + " -outfile " + jpg + " " + ppm;
        if (std::system(cmd.c_str()) != 0) continue;
        std::ifstream in(jpg, std::ios::binary);
        std::vector<MByte> peer((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const double pp = PeerPsnr(peer, img);
        std::vector<MByte> ours = OursRgb(img, q, sampling);
        const double op = PeerPsnr(ours, img);
        // Our curve around the peer's PSNR.
        double sLo = 0, pLo = 0, sHi = 0, pHi = 0;
        for (int k = q - 8; k <= q + 8 && k <= 100; ++k) {
          std::vector<MByte> f = OursRgb(img, k, sampling);
          const double p = PeerPsnr(f, img), sz = static_cast<double>(f.size());
          if (p <= pp && (sLo == 0 || p > pLo)) sLo = sz, pLo = p;
          if (p >= pp && (sHi == 0 || p < pHi)) sHi = sz, pHi = p;
        }
        double at = 0;
        if (sLo > 0 && sHi > 0)
          at = pHi > pLo ? std::exp(std::log(sLo) + (std::log(sHi) - std::log(sLo)) * (pp - pLo) / (pHi - pLo)) : sLo;
        const double ratio = at > 0 ? at / static_cast<double>(peer.size()) : 0;
        if (ratio > worst) worst = ratio;
        std::printf("%-16s %-5s %3d | %9zu %7.2f | %9zu %7.2f | %13.0f %+6.2f%%\n", img.name.c_str(),
                    sampling == 0 ? "4:2:0" : sampling == 1 ? "4:2:2" : "4:4:4", q, peer.size(), pp, ours.size(), op, at,
                    100 * (ratio - 1));
      }
  }
  std::printf("largest size difference at equal PSNR: %+.2f%%\n\n", 100 * (worst - 1));
}

}  // namespace

int main(int argc, char **argv) {
  bool sizeTable = false;
  std::string photo;
  for (int i = 1; i < argc;) {
    const bool table = std::strcmp(argv[i], "--size_table") == 0;
    const bool file = std::strcmp(argv[i], "--photo") == 0 && i + 1 < argc;
    if (!table && !file) {
      ++i;
      continue;
    }
    if (table) sizeTable = true;
    if (file) photo = argv[i + 1];
    const int n = file ? 2 : 1;
    for (int k = i; k + n < argc; ++k) argv[k] = argv[k + n];
    argc -= n;
  }
  std::string dir = (std::filesystem::temp_directory_path() / "sp_jpeg_cases").string();
  std::string cmd = std::string(SP_SOURCE_DIR) + "/tests/codec/make_jpeg_cases.sh " + dir + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "cannot make the test photo (cjpeg, ImageMagick)\n");
    return 1;
  }
  std::ifstream in(photo.empty() ? dir + "/photo12mp.jpg" : photo, std::ios::binary);
  g_file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // The SIMD copy sets up its SIMD support at its first decode, before the variable is set.
  if (!LoadPeer(dlopen("libturbojpeg.so.0", RTLD_NOW), &g_peerSimd)) return 1;
  {
    tjhandle t = g_peerSimd.init();
    std::vector<unsigned char> tmp(4100 * 3100 * 2);
    unsigned char *pl[3] = {tmp.data(), tmp.data() + 4100 * 3100, tmp.data() + 4100 * 3100 * 3 / 2};
    g_peerSimd.dec(t, g_file.data(), g_file.size(), pl, 0, nullptr, 0, 0);
    g_peerSimd.destroy(t);
  }
  setenv("JSIMD_FORCENONE", "1", 1);
  bool plain = LoadPeer(dlmopen(LM_ID_NEWLM, "libturbojpeg.so.0", RTLD_NOW), &g_peerPlain);
  for (int scale : {1, 2, 4, 8}) {
    std::string sfx = "/scale_1_" + std::to_string(scale);
    benchmark::RegisterBenchmark(("Decode12MP/ours" + sfx).c_str(), BM_Ours, scale)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Decode12MP/peer_simd" + sfx).c_str(), BM_Peer, &g_peerSimd, scale)
        ->Unit(benchmark::kMillisecond);
    if (plain)
      benchmark::RegisterBenchmark(("Decode12MP/peer_nosimd" + sfx).c_str(), BM_Peer, &g_peerPlain, scale)
          ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("Decode12MP/ours/coefficients", BM_OursCoefficients)->Unit(benchmark::kMillisecond);
  const struct {
    const char *name;
    BgrRoad road;
  } kRoads[] = {{"ours_load_fresh", kLoadFresh}, {"ours_load_into", kLoadInto}, {"ours_midec_into", kMIDecInto}};
  for (const auto &road : kRoads)
    benchmark::RegisterBenchmark((std::string("DecodeBGR12MP/") + road.name).c_str(), BM_OursBgr, road.road)
        ->Unit(benchmark::kMillisecond);
  for (bool fresh : {true, false}) {
    const std::string sfx = fresh ? "_fresh" : "_into";
    benchmark::RegisterBenchmark(("DecodeBGR12MP/peer_simd" + sfx).c_str(), BM_PeerBgr, &g_peerSimd, fresh)
        ->Unit(benchmark::kMillisecond);
    if (plain)
      benchmark::RegisterBenchmark(("DecodeBGR12MP/peer_nosimd" + sfx).c_str(), BM_PeerBgr, &g_peerPlain, fresh)
          ->Unit(benchmark::kMillisecond);
  }
  if (sizeTable) {
    // Its own scratch folder: files left in the cases folder would join the decoder's tests.
    const std::string scratch = (std::filesystem::temp_directory_path() / "sp_jpeg_enc_bench").string();
    std::filesystem::create_directories(scratch);
    SizePsnrTable(scratch);
    std::filesystem::remove_all(scratch);
  }
  if (!DecodePlanes()) {
    std::fprintf(stderr, "the photo cannot be decoded, or its chroma is not 4:2:0\n");
    return 1;
  }
  for (bool rgb : {false, true}) {
    const std::string n = std::string("Encode12MP/") + (rgb ? "rgb" : "planes");
    benchmark::RegisterBenchmark((n + "/ours").c_str(), BM_OursEncode, rgb)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((n + "/peer_simd").c_str(), BM_PeerEncode, &g_peerSimd, rgb)
        ->Unit(benchmark::kMillisecond);
    if (plain)
      benchmark::RegisterBenchmark((n + "/peer_nosimd").c_str(), BM_PeerEncode, &g_peerPlain, rgb)
          ->Unit(benchmark::kMillisecond);
  }
  MakeCoefBlocks();
  benchmark::RegisterBenchmark("BlockCoder12MP/portable", BM_BlockCoder, &jpg_enc_portable)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BlockCoderZ12MP/portable", BM_BlockCoderZ, &jpg_enc_portable)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Fdctq12MP/portable", BM_Fdctq, &jpg_enc_portable)->Unit(benchmark::kMicrosecond);
  if (const JpgEncKernels *k = JpgEncKernelsAvx2()) {
    benchmark::RegisterBenchmark("BlockCoder12MP/avx2", BM_BlockCoder, k)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BlockCoderZ12MP/avx2", BM_BlockCoderZ, k)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Fdctq12MP/avx2", BM_Fdctq, k)->Unit(benchmark::kMicrosecond);
  }
  if (const JpgEncKernels *k = JpgEncKernelsAvx512()) {
    benchmark::RegisterBenchmark("BlockCoder12MP/avx512", BM_BlockCoder, k)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BlockCoderZ12MP/avx512", BM_BlockCoderZ, k)->Unit(benchmark::kMicrosecond);
  }
  // The 1/1 inverse transforms: the table split into whole part and six low bits (any table the
  // lanes take) and the one-product form (tables within JPG_DQ_NARROW_MAX, the photo's).
  for (int t = 0; t < 2; ++t)
    if (!JpgDecNarrowDequant(g_blocks.dq[t])) std::fprintf(stderr, "the quality-90 table %d is not narrow\n", t);
  benchmark::RegisterBenchmark("Idct8_12MP/portable_split", BM_Idct8, JpgDQIDCT8Fast)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Idct8_12MP/portable_narrow", BM_Idct8, JpgDQIDCT8Narrow)->Unit(benchmark::kMicrosecond);
  if (JpgIdct8FastAvx2() && JpgIdct8NarrowAvx2()) {
    benchmark::RegisterBenchmark("Idct8_12MP/avx2_split", BM_Idct8, JpgIdct8FastAvx2())->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Idct8_12MP/avx2_narrow", BM_Idct8, JpgIdct8NarrowAvx2())->Unit(benchmark::kMicrosecond);
  if (JpgIdct8PairNarrowAvx512() != nullptr && JpgIdct8NarrowAvx2() != nullptr) {
    benchmark::RegisterBenchmark("Idct8_12MP/avx512_pair_split", BM_Idct8Pair, JpgIdct8PairAvx512(), JpgIdct8FastAvx2())
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Idct8_12MP/avx512_pair_narrow", BM_Idct8Pair, JpgIdct8PairNarrowAvx512(),
                                 JpgIdct8NarrowAvx2())
        ->Unit(benchmark::kMicrosecond);
  }
  }
  for (const JpgEncKernels *k : {&jpg_enc_portable, JpgEncKernelsAvx2(), JpgEncKernelsAvx512()})
    for (int form : {0, 1, 2, 3})
      if (k && (form < 3 || k->fdctqQuadZ))
        benchmark::RegisterBenchmark(("FdctqPacked422/" + std::string(k->name) +
                                      (form == 0   ? "_single"
                                       : form == 1 ? "_paired"
                                       : form == 2 ? "_paired_zigzag"
                                                   : "_two_pairs_zigzag"))
                                         .c_str(),
                                     BM_FdctqPacked, k, form)
            ->Unit(benchmark::kMicrosecond);
  spbench::MedianRatios reporter;
  for (const char *s : {"1", "2", "4", "8"}) {
    const std::string sfx = std::string("/scale_1_") + s;
    reporter.Add("decode 1/" + std::string(s) + " ours / peer SIMD", "Decode12MP/ours" + sfx, "Decode12MP/peer_simd" + sfx);
    reporter.Add("decode 1/" + std::string(s) + " ours / peer no SIMD", "Decode12MP/ours" + sfx,
                 "Decode12MP/peer_nosimd" + sfx);
  }
  for (const char *s : {"2", "4", "8"}) {
    reporter.Add("decode ours 1/" + std::string(s) + " / ours 1/1", std::string("Decode12MP/ours/scale_1_") + s,
                 "Decode12MP/ours/scale_1_1");
    reporter.Add("decode peer SIMD 1/" + std::string(s) + " / its 1/1", std::string("Decode12MP/peer_simd/scale_1_") + s,
                 "Decode12MP/peer_simd/scale_1_1");
  }
  reporter.Add("decode to BGR, fresh bitmap, ours / peer SIMD", "DecodeBGR12MP/ours_load_fresh",
               "DecodeBGR12MP/peer_simd_fresh");
  reporter.Add("decode to BGR, into a bitmap, ours / peer SIMD", "DecodeBGR12MP/ours_load_into",
               "DecodeBGR12MP/peer_simd_into");
  reporter.Add("decode to BGR, MIDec into a bitmap, ours / peer SIMD", "DecodeBGR12MP/ours_midec_into",
               "DecodeBGR12MP/peer_simd_into");
  reporter.Add("decode to BGR, into a bitmap, ours / peer no SIMD", "DecodeBGR12MP/ours_load_into",
               "DecodeBGR12MP/peer_nosimd_into");
  for (const char *in : {"planes", "rgb"}) {
    const std::string n = std::string("Encode12MP/") + in;
    reporter.Add("encode from " + std::string(in) + " ours / peer SIMD", n + "/ours", n + "/peer_simd");
    reporter.Add("encode from " + std::string(in) + " ours / peer no SIMD", n + "/ours", n + "/peer_nosimd");
  }
  reporter.Add("1/1 inverse transform, portable, narrow / split", "Idct8_12MP/portable_narrow", "Idct8_12MP/portable_split");
  reporter.Add("1/1 inverse transform, AVX2, narrow / split", "Idct8_12MP/avx2_narrow", "Idct8_12MP/avx2_split");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
