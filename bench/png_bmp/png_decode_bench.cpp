// Decoding a 12-megapixel RGB PNG and an RGBA PNG: this decoder against libpng with zlib, both
// writing 8-bit rows (RGB, and B, G, R, A for the alpha image).
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "amcpng.h"
#include "mstream.h"

namespace {

constexpr uint32_t kW = 4000, kH = 3000;

struct Buffer {
  std::vector<uint8_t> bytes;
};

void write_fn(png_structp p, png_bytep d, png_size_t n) {
  auto *b = static_cast<Buffer *>(png_get_io_ptr(p));
  b->bytes.insert(b->bytes.end(), d, d + n);
}
void flush_fn(png_structp) {}

// A photograph-like picture: smooth shading, edges and fine noise, encoded by libpng with its
// default compression and adaptive filtering.
std::vector<uint8_t> make_png(bool alpha) {
  const uint32_t ch = alpha ? 4 : 3;
  std::vector<uint8_t> px(size_t(kW) * kH * ch);
  std::mt19937 g(42);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      double fx = x / double(kW), fy = y / double(kH);
      double shade = 0.5 + 0.35 * std::sin(fx * 9.0 + fy * 4.0) * std::cos(fy * 7.0 - fx * 2.0);
      bool edge = ((x / 250) + (y / 180)) % 5 == 0;
      uint8_t *p = &px[(size_t(y) * kW + x) * ch];
      int n = static_cast<int>(g() % 9) - 4;
      p[0] = static_cast<uint8_t>(std::clamp(int(shade * 230 + (edge ? 20 : 0)) + n, 0, 255));
      p[1] = static_cast<uint8_t>(std::clamp(int(shade * 180 + fx * 40) + n, 0, 255));
      p[2] = static_cast<uint8_t>(std::clamp(int((1 - shade) * 160 + fy * 60) + n / 2, 0, 255));
      if (alpha) p[3] = static_cast<uint8_t>(edge ? 128 + n : 255);
    }
  }
  Buffer out;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  if (setjmp(png_jmpbuf(p))) std::abort();
  png_set_write_fn(p, &out, write_fn, flush_fn);
  png_set_IHDR(p, info, kW, kH, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(p, info);
  for (uint32_t y = 0; y < kH; ++y) png_write_row(p, &px[size_t(y) * kW * ch]);
  png_write_end(p, info);
  png_destroy_write_struct(&p, &info);
  return out.bytes;
}

const std::vector<uint8_t> &png_file(bool alpha) {
  static const std::vector<uint8_t> rgb = make_png(false);
  static const std::vector<uint8_t> rgba = make_png(true);
  return alpha ? rgba : rgb;
}

MPVoid heap_alloc(MDWord n) { return std::malloc(n); }
void heap_free(MPVoid p) { std::free(p); }

void ours(benchmark::State &state, bool alpha) {
  std::vector<uint8_t> file = png_file(alpha);
  const uint32_t bpp = alpha ? 4 : 3;
  std::vector<uint8_t> out(size_t(kW) * kH * bpp);
  for (auto _ : state) {
    HMSTREAM s = MStreamOpenFromMemoryBlock(file.data(), static_cast<MLong>(file.size()));
    AmcPngCreateParam p{s, heap_alloc, heap_free};
    MHandle h = nullptr;
    if (AMC_PNG_DecoderCreate(&h, &p) != 0) state.SkipWithError("create failed");
    MDWord code = alpha ? AMC_PNG_OUT_BGRA32 : AMC_PNG_OUT_RGB24;
    AMC_PNG_DecoderSetProp(h, AMC_PNG_PROP_OUT_COLOR, &code, 4);
    for (uint32_t y = 0; y < kH; ++y) {
      MByte *row = out.data() + size_t(y) * kW * bpp;
      MLong idx = static_cast<MLong>(y);
      if (AMC_PNG_DecoderScanline(h, &row, nullptr, &idx) != 0) {
        state.SkipWithError("row failed");
        break;
      }
    }
    AMC_PNG_DecoderDestroy(&h);
    MStreamClose(s);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * bpp);
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(state.iterations()) * kW * kH / 1e6, benchmark::Counter::kIsRate);
}

struct Reader {
  const std::vector<uint8_t> *d;
  size_t pos;
};
void read_fn(png_structp p, png_bytep out, png_size_t n) {
  auto *r = static_cast<Reader *>(png_get_io_ptr(p));
  if (r->pos + n > r->d->size()) png_error(p, "short");
  std::memcpy(out, r->d->data() + r->pos, n);
  r->pos += n;
}

void libpng(benchmark::State &state, bool alpha) {
  const std::vector<uint8_t> &file = png_file(alpha);
  const uint32_t bpp = alpha ? 4 : 3;
  std::vector<uint8_t> out(size_t(kW) * kH * bpp);
  for (auto _ : state) {
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    if (setjmp(png_jmpbuf(p))) std::abort();
    Reader r{&file, 0};
    png_set_read_fn(p, &r, read_fn);
    png_read_info(p, info);
    if (alpha) png_set_bgr(p);
    png_read_update_info(p, info);
    for (uint32_t y = 0; y < kH; ++y) png_read_row(p, out.data() + size_t(y) * kW * bpp, nullptr);
    png_read_end(p, nullptr);
    png_destroy_read_struct(&p, &info, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * bpp);
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(state.iterations()) * kW * kH / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(ours, rgb_12mp, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(libpng, rgb_12mp, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, rgba_12mp, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(libpng, rgba_12mp, true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
