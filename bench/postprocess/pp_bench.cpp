// The post-processor's conversions at 12 MP (4000 x 3000) beside libyuv: I420, NV21 and YUYV to and
// from 24-bit RGB (bytes B, G, R: libyuv's RGB24), 32-bit RGB (B, G, R, A: libyuv's ARGB) and
// 5-6-5 RGB, I420 scaled to RGB, I420 rotated by 90 degrees, and conversions that the peer does
// in more than one call (full-height chroma, RGB to YUV and two-plane copies turned, dithered
// 5-6-5 unscaled and shrunk, bilinear shrinking and enlarging, from two-plane YUV, from packed and
// planar 4:2:2, turned and turned by 180 degrees, the
// exact 2x zoom). Our side is MPProcess on a handle
// made as the codec framework makes them (split mode, level 0): on x86-64 the conversions the
// tuned twins serve run them (chosen at start-up), the others the portable kernels. libyuv runs with its
// SIMD paths masked off ("libyuv_c", its C rows) and with them ("libyuv_simd"). Before a row of ours
// is first timed, its call's result and every byte it writes are checked against the tests'
// per-pixel model of the same handle (tests/postprocess/pp_reference.cpp), about a second a row:
// a refused call, a byte that differs or an output of a few values makes the row an error, not a
// time.
//
// Run pinned to one core, ours and the peer taking turns, medians:
//   taskset -c 3 bench_postprocess --benchmark_repetitions=11 --benchmark_enable_random_interleaving=true
// The last lines give ours / libyuv with SIMD (median CPU times).
//
// Where the work differs: libyuv has no NV21 to 5-6-5 row, so its row reads the same bytes as NV12
// (same work, U and V exchanged); YUYV to 24-bit and 5-6-5 RGB are two libyuv passes through 32-bit
// RGB; from RGB, libyuv averages the chroma of each 2 x 2 (or 2 x 1) group where ours takes the
// group's first pixel, as the conversion's rules say; scaled rows are libyuv's scale, then its
// conversion (nearest both).
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ampostprocess.h"
#include "median_ratios.h"
#include "pp_reference.h"

namespace {

constexpr int kW = 4000, kH = 3000;

// An image of one layout in owned planes.
struct Image {
  std::vector<uint8_t> buf[3];
  MByte *p[3] = {nullptr, nullptr, nullptr};
  MLong pitch[3] = {0, 0, 0};
};

enum Layout { I420, NV21, YUYV, RGB24, BGRA, RGB565, I422 };

MDWord IdOf(Layout l) {
  switch (l) {
    case I420: return 0x50000811;
    case NV21: return 0x70000002;
    case YUYV: return 0x50000010;
    case I422: return 0x50000810;
    case RGB24: return 0x16000777;
    case BGRA: return 0x37000777;
    default: return 0x15000454;
  }
}

const char *NameOf(Layout l) {
  static const char *const kNames[] = {"I420", "NV21", "YUYV", "RGB24", "BGRA", "RGB565", "I422"};
  return kNames[l];
}

Image Make(Layout l, int w, int h, std::mt19937 *rng) {
  Image im;
  auto plane = [&](int i, int pitch, int rows) {
    im.buf[i].resize(static_cast<size_t>(pitch) * rows);
    if (rng)
      for (auto &b : im.buf[i]) b = static_cast<uint8_t>((*rng)());
    im.p[i] = im.buf[i].data();
    im.pitch[i] = pitch;
  };
  switch (l) {
    case I420:
      plane(0, w, h), plane(1, w / 2, h / 2), plane(2, w / 2, h / 2);
      break;
    case NV21:
      plane(0, w, h), plane(1, w, h / 2);
      // The bitmap record's view: plane 1 at the first U byte, plane 2 at the first V byte.
      im.p[2] = im.p[1], im.p[1] = im.p[1] + 1, im.pitch[2] = im.pitch[1];
      break;
    case I422: plane(0, w, h), plane(1, w / 2, h), plane(2, w / 2, h); break;
    case YUYV: plane(0, 2 * w, h); break;
    case RGB24: plane(0, 3 * w, h); break;
    case BGRA: plane(0, 4 * w, h); break;
    case RGB565: plane(0, 2 * w, h); break;
  }
  return im;
}

MPPHandle Handle(MDWord dst, int dw, int dh, MDWord src, int sw, int sh, MLong orientation = 0, MLong sampling = 1,
                 MLong dither = 0) {
  MPPImageDesc dd = {dst, dw, dh, nullptr}, sd = {src, sw, sh, nullptr};
  MPPParams p;
  std::memset(&p, 0, sizeof(p));
  p.lWord[MPP_PARAM_SAMPLING] = sampling; // 1 nearest, as libyuv's kFilterNone; 2 bilinear
  p.lWord[MPP_PARAM_ORIENTATION] = orientation;
  p.lWord[MPP_PARAM_DITHER] = dither;
  p.lWord[MPP_PARAM_BLOCK] = MPP_BLOCK_SPLIT;
  p.lWord[MPP_PARAM_ALPHA] = 255;
  MPPHandle h = nullptr;
  MPPCreate(&dd, &sd, &p, &h);
  return h;
}

// A copy of an image in buffers of its own, its plane pointers at the same offsets.
Image Clone(const Image &im) {
  Image c;
  for (int i = 0; i < 3; ++i) {
    c.buf[i] = im.buf[i];
    c.pitch[i] = im.pitch[i];
    for (int b = 0; b < 3 && im.p[i]; ++b)
      if (!im.buf[b].empty() && im.p[i] >= im.buf[b].data() && im.p[i] < im.buf[b].data() + im.buf[b].size())
        c.p[i] = c.buf[b].data() + (im.p[i] - im.buf[b].data());
  }
  return c;
}

// The tests' per-pixel model's view of an image (its planes stay where they are).
ppref::Image ModelView(const Image &im, Layout l) {
  ppref::Image v;
  v.id = IdOf(l);
  for (int i = 0; i < 3; ++i) v.plane[i] = im.p[i], v.pitch[i] = im.pitch[i];
  return v;
}

// Ours is checked once per conversion, before it is timed: the call's result, then every byte of
// its destination against the tests' per-pixel model of the same handle, both destinations filled
// alike beforehand, and the output neither left as filled nor one value repeated. Returns what is
// wrong, or an empty string.
std::string Check(MPPHandle h, Image &dst, Image &src, Layout from, Layout to) {
  constexpr uint8_t kFill = 0xCD;
  for (auto &b : dst.buf) std::fill(b.begin(), b.end(), kFill);
  Image want = Clone(dst);
  if (const MRESULT r = MPProcess(h, dst.p, nullptr, dst.pitch, src.p, src.pitch))
    return "MPProcess refused the call (" + std::to_string(r) + ")";
  ppref::Image modelDst = ModelView(want, to);
  try {
    ppref::Process(h, &modelDst, nullptr, ModelView(src, from));
  } catch (const std::exception &e) {
    return std::string("the model has no reference: ") + e.what();
  }
  for (int i = 0; i < 3; ++i)
    if (dst.buf[i] != want.buf[i]) {
      const auto at = std::mismatch(dst.buf[i].begin(), dst.buf[i].end(), want.buf[i].begin()).first;
      return "plane " + std::to_string(i) + " differs from the model at byte " +
             std::to_string(at - dst.buf[i].begin());
    }
  bool seen[256] = {};
  int values = 0;
  for (uint8_t b : dst.buf[0]) values += !seen[b], seen[b] = true;
  if (values < 64) return "the output holds " + std::to_string(values) + " byte values";
  return "";
}

// key names the conversion; repetitions of a row build the same handle again and take the first
// check's verdict.
void RunOurs(benchmark::State &state, const std::string &key, MPPHandle h, Image &dst, Image &src, Layout from,
             Layout to) {
  if (!h) {
    state.SkipWithError("MPPCreate failed");
    return;
  }
  static std::map<std::string, std::string> verdicts;
  auto v = verdicts.find(key);
  if (v == verdicts.end()) v = verdicts.emplace(key, Check(h, dst, src, from, to)).first;
  if (!v->second.empty()) {
    state.SkipWithError(v->second.c_str());
    MPPDestroy(h);
    return;
  }
  for (auto _ : state) {
    if (MPProcess(h, dst.p, nullptr, dst.pitch, src.p, src.pitch)) {
      state.SkipWithError("MPProcess refused the call");
      break;
    }
    benchmark::DoNotOptimize(dst.p[0][0]);
  }
  MPPDestroy(h);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
}

std::mt19937 g_rng(5);

// One unscaled conversion: ours, and the peer's call on the same images.
typedef std::function<void(Image &src, Image &dst)> PeerFn;

void Ours(benchmark::State &state, Layout from, Layout to) {
  Image src = Make(from, kW, kH, &g_rng), dst = Make(to, kW, kH, nullptr);
  RunOurs(state, std::string(NameOf(from)) + "To" + NameOf(to), Handle(IdOf(to), kW, kH, IdOf(from), kW, kH), dst, src,
          from, to);
}

void SetPeer(bool simd) { libyuv::MaskCpuFlags(simd ? -1 : 1); }

void Peer(benchmark::State &state, bool simd, Layout from, Layout to, const PeerFn &fn) {
  Image src = Make(from, kW, kH, &g_rng), dst = Make(to, kW, kH, nullptr);
  SetPeer(simd);
  for (auto _ : state) {
    fn(src, dst);
    benchmark::DoNotOptimize(dst.p[0][0]);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
}

// Planes of the peer's calls.
const uint8_t *Y(Image &i) { return i.p[0]; }
int YP(Image &i) { return static_cast<int>(i.pitch[0]); }
const uint8_t *VU(Image &i) { return i.p[2]; } // NV21's interleaved chroma, V first

struct Conversion {
  Layout from, to;
  PeerFn peer;
};

std::vector<Conversion> Conversions() {
  using namespace libyuv;
  const int w = kW, h = kH;
  return {
      {I420, RGB24, [=](Image &s, Image &d) { I420ToRGB24(Y(s), YP(s), s.p[1], w / 2, s.p[2], w / 2, d.p[0], YP(d), w, h); }},
      {I420, BGRA, [=](Image &s, Image &d) { I420ToARGB(Y(s), YP(s), s.p[1], w / 2, s.p[2], w / 2, d.p[0], YP(d), w, h); }},
      {I420, RGB565, [=](Image &s, Image &d) { I420ToRGB565(Y(s), YP(s), s.p[1], w / 2, s.p[2], w / 2, d.p[0], YP(d), w, h); }},
      {NV21, RGB24, [=](Image &s, Image &d) { NV21ToRGB24(Y(s), YP(s), VU(s), w, d.p[0], YP(d), w, h); }},
      {NV21, BGRA, [=](Image &s, Image &d) { NV21ToARGB(Y(s), YP(s), VU(s), w, d.p[0], YP(d), w, h); }},
      {NV21, RGB565, [=](Image &s, Image &d) { NV12ToRGB565(Y(s), YP(s), VU(s), w, d.p[0], YP(d), w, h); }},
      {YUYV, BGRA, [=](Image &s, Image &d) { YUY2ToARGB(Y(s), YP(s), d.p[0], YP(d), w, h); }},
      {YUYV, RGB24,
       [=](Image &s, Image &d) {
         static std::vector<uint8_t> mid(static_cast<size_t>(4) * w * h);
         YUY2ToARGB(Y(s), YP(s), mid.data(), 4 * w, w, h);
         ARGBToRGB24(mid.data(), 4 * w, d.p[0], YP(d), w, h);
       }},
      {YUYV, RGB565,
       [=](Image &s, Image &d) {
         static std::vector<uint8_t> mid(static_cast<size_t>(4) * w * h);
         YUY2ToARGB(Y(s), YP(s), mid.data(), 4 * w, w, h);
         ARGBToRGB565(mid.data(), 4 * w, d.p[0], YP(d), w, h);
       }},
      {RGB24, I420, [=](Image &s, Image &d) { RGB24ToI420(Y(s), YP(s), d.p[0], w, d.p[1], w / 2, d.p[2], w / 2, w, h); }},
      {BGRA, I420, [=](Image &s, Image &d) { ARGBToI420(Y(s), YP(s), d.p[0], w, d.p[1], w / 2, d.p[2], w / 2, w, h); }},
      {RGB565, I420, [=](Image &s, Image &d) { RGB565ToI420(Y(s), YP(s), d.p[0], w, d.p[1], w / 2, d.p[2], w / 2, w, h); }},
      {BGRA, NV21, [=](Image &s, Image &d) { ARGBToNV21(Y(s), YP(s), d.p[0], w, d.p[2], w, w, h); }},
      {BGRA, YUYV, [=](Image &s, Image &d) { ARGBToYUY2(Y(s), YP(s), d.p[0], YP(d), w, h); }},
      // The copy a decoded photograph takes into the working image.
      {I420, YUYV,
       [=](Image &s, Image &d) { I420ToYUY2(Y(s), YP(s), s.p[1], w / 2, s.p[2], w / 2, d.p[0], YP(d), w, h); }},
  };
}

// ---- Scaled: 4000 x 3000 I420 to 3000 x 2250 RGB (nearest); libyuv scales, then converts ----
constexpr int kSW = 3000, kSH = 2250;
void ScaledOurs(benchmark::State &state, Layout to) {
  Image src = Make(I420, kW, kH, &g_rng), dst = Make(to, kSW, kSH, nullptr);
  RunOurs(state, std::string("I420To") + NameOf(to) + "Scaled", Handle(IdOf(to), kSW, kSH, IdOf(I420), kW, kH), dst,
          src, I420, to);
}
void ScaledPeer(benchmark::State &state, bool simd, Layout to) {
  Image src = Make(I420, kW, kH, &g_rng), mid = Make(I420, kSW, kSH, nullptr), dst = Make(to, kSW, kSH, nullptr);
  SetPeer(simd);
  for (auto _ : state) {
    libyuv::I420Scale(src.p[0], kW, src.p[1], kW / 2, src.p[2], kW / 2, kW, kH, mid.p[0], kSW, mid.p[1], kSW / 2,
                      mid.p[2], kSW / 2, kSW, kSH, libyuv::kFilterNone);
    if (to == RGB565)
      libyuv::I420ToRGB565(mid.p[0], kSW, mid.p[1], kSW / 2, mid.p[2], kSW / 2, dst.p[0], dst.pitch[0], kSW, kSH);
    else
      libyuv::I420ToRGB24(mid.p[0], kSW, mid.p[1], kSW / 2, mid.p[2], kSW / 2, dst.p[0], dst.pitch[0], kSW, kSH);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
}

// ---- I420 rotated by 90 degrees, and to 5-6-5 rotated (libyuv: rotate, then convert) ----
void RotateOurs(benchmark::State &state, Layout to) {
  Image src = Make(I420, kW, kH, &g_rng), dst = Make(to, kH, kW, nullptr);
  RunOurs(state, std::string("I420To") + NameOf(to) + "Rotate90",
          Handle(IdOf(to), kH, kW, IdOf(I420), kW, kH, MPP_ROTATE_90), dst, src, I420, to);
}
void RotatePeer(benchmark::State &state, bool simd, Layout to) {
  Image src = Make(I420, kW, kH, &g_rng), mid = Make(I420, kH, kW, nullptr), dst = Make(to, kH, kW, nullptr);
  Image &rot = to == I420 ? dst : mid;
  SetPeer(simd);
  for (auto _ : state) {
    libyuv::I420Rotate(src.p[0], kW, src.p[1], kW / 2, src.p[2], kW / 2, rot.p[0], kH, rot.p[1], kH / 2, rot.p[2],
                       kH / 2, kW, kH, libyuv::kRotate90);
    if (to == RGB565)
      libyuv::I420ToRGB565(mid.p[0], kH, mid.p[1], kH / 2, mid.p[2], kH / 2, dst.p[0], dst.pitch[0], kH, kW);
    benchmark::DoNotOptimize(dst.p[0][0]);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
}

// ---- Conversions the peer takes more than one call for (some through tuned twins, the others
// through the portable kernels): ours in one call, the peer
// in the calls it takes for the same output (through an intermediate image where it has no single
// call). Source and destination sizes are given; items are 12 MP either way. ----
struct Other {
  const char *name;
  Layout from, to;
  int sw, sh, dw, dh;
  MLong orientation, sampling, dither;
  Layout mid; // the peer's intermediate layout, at the size `midW` x `midH`
  int midW, midH;
  std::function<void(Image &s, Image &m, Image &d)> peer;
};

// The peer's three planar steps from a 12 MP source s: scale (bilinear) into the 3000 x 2250
// image m, turn m into t (by `mode`), convert t into 24-bit RGB d.
template <class Scale, class Turn, class Convert>
void ScaleTurnConvert(Scale scale, Turn turn, Convert convert, Image &s, Image &m, Image &t, Image &d,
                      libyuv::RotationMode mode) {
  const int tw = mode == libyuv::kRotate180 ? kSW : kSH, th = mode == libyuv::kRotate180 ? kSH : kSW;
  scale(s.p[0], kW, s.p[1], kW / 2, s.p[2], kW / 2, kW, kH, m.p[0], kSW, m.p[1], kSW / 2, m.p[2], kSW / 2, kSW, kSH,
        libyuv::kFilterBilinear);
  turn(m.p[0], kSW, m.p[1], kSW / 2, m.p[2], kSW / 2, t.p[0], tw, t.p[1], tw / 2, t.p[2], tw / 2, kSW, kSH, mode);
  convert(t.p[0], tw, t.p[1], tw / 2, t.p[2], tw / 2, d.p[0], YP(d), tw, th);
}

std::vector<Other> Others() {
  using namespace libyuv;
  const int w = kW, h = kH;
  return {
      // Full-height chroma turned: libyuv converts, then turns the 32-bit pixels.
      {"YUYVToBGRARotate90", YUYV, BGRA, w, h, h, w, MPP_ROTATE_90, 1, 0, BGRA, w, h,
       [=](Image &s, Image &m, Image &d) {
         YUY2ToARGB(Y(s), YP(s), m.p[0], YP(m), w, h);
         ARGBRotate(m.p[0], YP(m), d.p[0], YP(d), w, h, kRotate90);
       }},
      // RGB to YUV turned: libyuv converts, then turns the planes.
      {"BGRAToI420Rotate90", BGRA, I420, w, h, h, w, MPP_ROTATE_90, 1, 0, I420, w, h,
       [=](Image &s, Image &m, Image &d) {
         ARGBToI420(Y(s), YP(s), m.p[0], w, m.p[1], w / 2, m.p[2], w / 2, w, h);
         I420Rotate(m.p[0], w, m.p[1], w / 2, m.p[2], w / 2, d.p[0], h, d.p[1], h / 2, d.p[2], h / 2, w, h, kRotate90);
       }},
      // A copy into two-plane YUV turned: libyuv turns the planes, then interleaves the chroma.
      {"I420ToNV21Rotate90", I420, NV21, w, h, h, w, MPP_ROTATE_90, 1, 0, I420, h, w,
       [=](Image &s, Image &m, Image &d) {
         I420Rotate(s.p[0], w, s.p[1], w / 2, s.p[2], w / 2, m.p[0], h, m.p[1], h / 2, m.p[2], h / 2, w, h, kRotate90);
         I420ToNV21(m.p[0], h, m.p[1], h / 2, m.p[2], h / 2, d.p[0], h, d.p[2], h, h, w);
       }},
      // Dithered 5-6-5: libyuv adds a fixed 4 x 4 pattern, ours carries each pixel's error on.
      {"I420ToRGB565Dither", I420, RGB565, w, h, w, h, 0, 1, 1, I420, 2, 2,
       [=](Image &s, Image &, Image &d) {
         I420ToRGB565Dither(s.p[0], w, s.p[1], w / 2, s.p[2], w / 2, d.p[0], YP(d), nullptr, w, h);
       }},
      // Bilinear shrinking to 3000 x 2250: libyuv scales (bilinear), then converts.
      {"I420ToRGB24ScaledBilinear", I420, RGB24, w, h, kSW, kSH, 0, 2, 0, I420, kSW, kSH,
       [=](Image &s, Image &m, Image &d) {
         I420Scale(s.p[0], w, s.p[1], w / 2, s.p[2], w / 2, w, h, m.p[0], kSW, m.p[1], kSW / 2, m.p[2], kSW / 2, kSW,
                   kSH, kFilterBilinear);
         I420ToRGB24(m.p[0], kSW, m.p[1], kSW / 2, m.p[2], kSW / 2, d.p[0], YP(d), kSW, kSH);
       }},
      // Bilinear enlarging of 2000 x 1500 to 4000 x 3000: libyuv scales (bilinear), then converts.
      {"I420ToRGB24EnlargedBilinear", I420, RGB24, w / 2, h / 2, w, h, 0, 2, 0, I420, w, h,
       [=](Image &s, Image &m, Image &d) {
         I420Scale(s.p[0], w / 2, s.p[1], w / 4, s.p[2], w / 4, w / 2, h / 2, m.p[0], w, m.p[1], w / 2, m.p[2], w / 2, w,
                   h, kFilterBilinear);
         I420ToRGB24(m.p[0], w, m.p[1], w / 2, m.p[2], w / 2, d.p[0], YP(d), w, h);
       }},
      // Bilinear shrinking of two-plane YUV: libyuv scales the planes (its NV12 scale: the same work,
      // U and V exchanged), then converts.
      {"NV21ToRGB24ScaledBilinear", NV21, RGB24, w, h, kSW, kSH, 0, 2, 0, NV21, kSW, kSH,
       [=](Image &s, Image &m, Image &d) {
         NV12Scale(Y(s), YP(s), VU(s), w, w, h, m.p[0], kSW, m.p[2], kSW, kSW, kSH, kFilterBilinear);
         NV21ToRGB24(m.p[0], kSW, m.p[2], kSW, d.p[0], YP(d), kSW, kSH);
       }},
      // Bilinear shrinking turned by 90 degrees: libyuv scales, turns, then converts.
      {"I420ToRGB24ScaledBilinearRotate90", I420, RGB24, w, h, kSH, kSW, MPP_ROTATE_90, 2, 0, I420, kSW, kSH,
       [=](Image &s, Image &m, Image &d) {
         static std::vector<uint8_t> turned(static_cast<size_t>(kSW) * kSH * 3 / 2);
         uint8_t *ty = turned.data(), *tu = ty + kSW * kSH, *tv = tu + kSW * kSH / 4;
         I420Scale(s.p[0], w, s.p[1], w / 2, s.p[2], w / 2, w, h, m.p[0], kSW, m.p[1], kSW / 2, m.p[2], kSW / 2, kSW,
                   kSH, kFilterBilinear);
         I420Rotate(m.p[0], kSW, m.p[1], kSW / 2, m.p[2], kSW / 2, ty, kSH, tu, kSH / 2, tv, kSH / 2, kSW, kSH,
                    kRotate90);
         I420ToRGB24(ty, kSH, tu, kSH / 2, tv, kSH / 2, d.p[0], YP(d), kSH, kSW);
       }},
      // Bilinear shrinking of packed 4:2:2: libyuv splits the pairs into planes, scales them
      // (bilinear), then converts.
      {"YUYVToRGB24ScaledBilinear", YUYV, RGB24, w, h, kSW, kSH, 0, 2, 0, I422, w, h,
       [=](Image &s, Image &m, Image &d) {
         static Image scaled = Make(I422, kSW, kSH, nullptr);
         YUY2ToI422(Y(s), YP(s), m.p[0], w, m.p[1], w / 2, m.p[2], w / 2, w, h);
         I422Scale(m.p[0], w, m.p[1], w / 2, m.p[2], w / 2, w, h, scaled.p[0], kSW, scaled.p[1], kSW / 2, scaled.p[2],
                   kSW / 2, kSW, kSH, kFilterBilinear);
         I422ToRGB24(scaled.p[0], kSW, scaled.p[1], kSW / 2, scaled.p[2], kSW / 2, d.p[0], YP(d), kSW, kSH);
       }},
      // Bilinear shrinking turned by 180 degrees (both mirrors, no turn): libyuv scales, turns,
      // then converts.
      {"I420ToRGB24ScaledBilinearRotate180", I420, RGB24, w, h, kSW, kSH, 6, 2, 0, I420, kSW, kSH,
       [=](Image &s, Image &m, Image &d) {
         static Image turned = Make(I420, kSW, kSH, nullptr);
         ScaleTurnConvert(I420Scale, I420Rotate, I420ToRGB24, s, m, turned, d, kRotate180);
       }},
      // Bilinear shrinking of planar 4:2:2 turned by 90 degrees: libyuv scales, turns (its 4:2:2
      // turn gives 4:2:2 of the turned size), then converts.
      {"I422ToRGB24ScaledBilinearRotate90", I422, RGB24, w, h, kSH, kSW, MPP_ROTATE_90, 2, 0, I422, kSW, kSH,
       [=](Image &s, Image &m, Image &d) {
         static Image turned = Make(I422, kSH, kSW, nullptr);
         ScaleTurnConvert(I422Scale, I422Rotate, I422ToRGB24, s, m, turned, d, kRotate90);
       }},
      // Dithered 5-6-5 shrunk to 3000 x 2250 (nearest): libyuv scales, then adds its fixed pattern.
      {"I420ToRGB565DitherScaled", I420, RGB565, w, h, kSW, kSH, 0, 1, 1, I420, kSW, kSH,
       [=](Image &s, Image &m, Image &d) {
         I420Scale(s.p[0], w, s.p[1], w / 2, s.p[2], w / 2, w, h, m.p[0], kSW, m.p[1], kSW / 2, m.p[2], kSW / 2, kSW,
                   kSH, kFilterNone);
         I420ToRGB565Dither(m.p[0], kSW, m.p[1], kSW / 2, m.p[2], kSW / 2, d.p[0], YP(d), nullptr, kSW, kSH);
       }},
      // The exact 2x zoom of 2000 x 1500: libyuv scales (nearest), then converts.
      {"I420ToRGB24Zoom2", I420, RGB24, w / 2, h / 2, w, h, 0, 1, 0, I420, w, h,
       [=](Image &s, Image &m, Image &d) {
         I420Scale(s.p[0], w / 2, s.p[1], w / 4, s.p[2], w / 4, w / 2, h / 2, m.p[0], w, m.p[1], w / 2, m.p[2], w / 2, w,
                   h, kFilterNone);
         I420ToRGB24(m.p[0], w, m.p[1], w / 2, m.p[2], w / 2, d.p[0], YP(d), w, h);
       }},
  };
}

void OtherOurs(benchmark::State &state, const Other &o) {
  Image src = Make(o.from, o.sw, o.sh, &g_rng), dst = Make(o.to, o.dw, o.dh, nullptr);
  RunOurs(state, o.name, Handle(IdOf(o.to), o.dw, o.dh, IdOf(o.from), o.sw, o.sh, o.orientation, o.sampling, o.dither),
          dst, src, o.from, o.to);
}
void OtherPeer(benchmark::State &state, bool simd, const Other &o) {
  Image src = Make(o.from, o.sw, o.sh, &g_rng), mid = Make(o.mid, o.midW, o.midH, nullptr),
        dst = Make(o.to, o.dw, o.dh, nullptr);
  SetPeer(simd);
  for (auto _ : state) {
    o.peer(src, mid, dst);
    benchmark::DoNotOptimize(dst.p[0][0]);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kW) * kH);
}

} // namespace

int main(int argc, char **argv) {
  spbench::MedianRatios reporter;
  auto add = [&](const std::string &name, auto ours, auto peer) {
    benchmark::RegisterBenchmark((name + "/ours").c_str(), ours)->Unit(benchmark::kMillisecond);
    for (bool simd : {false, true})
      benchmark::RegisterBenchmark((name + (simd ? "/libyuv_simd" : "/libyuv_c")).c_str(),
                                   [peer, simd](benchmark::State &s) { peer(s, simd); })
          ->Unit(benchmark::kMillisecond);
    reporter.Add(name + " ours / libyuv SIMD", name + "/ours", name + "/libyuv_simd");
  };
  for (const Conversion &c : Conversions()) {
    const std::string name = std::string(NameOf(c.from)) + "To" + NameOf(c.to);
    add(name, [c](benchmark::State &s) { Ours(s, c.from, c.to); },
        [c](benchmark::State &s, bool simd) { Peer(s, simd, c.from, c.to, c.peer); });
  }
  for (Layout to : {RGB565, RGB24})
    add(std::string("I420To") + NameOf(to) + "Scaled", [to](benchmark::State &s) { ScaledOurs(s, to); },
        [to](benchmark::State &s, bool simd) { ScaledPeer(s, simd, to); });
  for (Layout to : {I420, RGB565})
    add(std::string("I420To") + NameOf(to) + "Rotate90", [to](benchmark::State &s) { RotateOurs(s, to); },
        [to](benchmark::State &s, bool simd) { RotatePeer(s, simd, to); });
  for (const Other &o : Others())
    add(o.name, [o](benchmark::State &s) { OtherOurs(s, o); },
        [o](benchmark::State &s, bool simd) { OtherPeer(s, simd, o); });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
