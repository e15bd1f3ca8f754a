// Decoding 12-megapixel PNGs of every colour type, this decoder against libpng with zlib, both
// writing the same 8-bit rows:
//   palette (8-bit indices) to R, G, B        grey to grey and to R, G, B
//   grey with alpha to B, G, R, A              R, G, B as it is
//   R, G, B, A to B, G, R, A                   16-bit R, G, B to 8-bit R, G, B
//   interlaced (Adam7) R, G, B to R, G, B
// The pictures are photograph-like (smooth shading, edges and fine noise), written by libpng
// with its default compression and adaptive filtering.
//
// Run pinned to one core, the two decoders taking turns, medians:
//   taskset -c 3 bench_png_decode --benchmark_repetitions=11 --benchmark_enable_random_interleaving=true
// The last lines give ours / libpng for each colour type.
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "amcpng.h"
#include "median_ratios.h"
#include "mstream.h"

namespace {

// Builds one synthetic 4000 x 3000 PNG per kKinds entry in memory with libpng, then registers two
// benchmarks per kind that decode those same bytes row by row into a preallocated buffer: one
// through the AMC_PNG decoder, one through libpng with transforms chosen to give the same layout.
// The encoded files live in g_files at the kind's index and are built in main before any benchmark
// runs. Every iteration creates and destroys its decoder, so setup is part of the timed work. A
// MedianRatios reporter pairs each kind's two names for the ratio lines.
constexpr uint32_t kW = 4000, kH = 3000;

// One case: how the PNG is written (colorType, depth, interlaced) and what both decoders must
// produce; outBpp sizes the output rows and also picks libpng's transforms in libpng().
struct Kind {
  const char *name;
  int colorType, depth;
  bool interlaced;
  MDWord ourCode;   // our output colour
  uint32_t outBpp;  // output bytes per pixel
};

const Kind kKinds[] = {
    {"palette", PNG_COLOR_TYPE_PALETTE, 8, false, AMC_PNG_OUT_RGB24, 3},
    {"grey", PNG_COLOR_TYPE_GRAY, 8, false, AMC_PNG_OUT_SOURCE, 1},
    {"grey_to_rgb", PNG_COLOR_TYPE_GRAY, 8, false, AMC_PNG_OUT_RGB24, 3},
    {"grey_alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, AMC_PNG_OUT_BGRA32, 4},
    {"rgb", PNG_COLOR_TYPE_RGB, 8, false, AMC_PNG_OUT_RGB24, 3},
    {"rgba", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, AMC_PNG_OUT_BGRA32, 4},
    {"rgb16", PNG_COLOR_TYPE_RGB, 16, false, AMC_PNG_OUT_RGB24, 3},
    {"adam7_rgb", PNG_COLOR_TYPE_RGB, 8, true, AMC_PNG_OUT_RGB24, 3},
};

struct Buffer {
  std::vector<uint8_t> bytes;
};

// libpng's write callback: appends each chunk of encoded bytes to the Buffer given as the io
// pointer. Flushing has nothing to do because the output stays in memory.
void write_fn(png_structp p, png_bytep d, png_size_t n) {
  auto *b = static_cast<Buffer *>(png_get_io_ptr(p));
  b->bytes.insert(b->bytes.end(), d, d + n);
}
void flush_fn(png_structp) {}

std::vector<uint8_t> make_png(const Kind &k) {
  // Samples per source pixel: 1 for palette indices and grey, 2 for grey with alpha, 3 for RGB, 4
  // for RGB with alpha.
  const int channels = k.colorType == PNG_COLOR_TYPE_PALETTE || k.colorType == PNG_COLOR_TYPE_GRAY ? 1
                       : k.colorType == PNG_COLOR_TYPE_GRAY_ALPHA                                    ? 2
                       : k.colorType == PNG_COLOR_TYPE_RGB                                           ? 3
                                                                                                     : 4;
  const size_t bytes = k.depth / 8;
  std::vector<uint8_t> px(size_t(kW) * kH * channels * bytes);
  // Fixed seed, so every run encodes identical pictures and both decoders see the same bytes.
  std::mt19937 g(42);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const double fx = x / double(kW), fy = y / double(kH);
      // Smooth shading in 0.15..0.85; at x = y = 0 the product is 0, so shade is 0.5 and red
      // starts near 115.
      const double shade = 0.5 + 0.35 * std::sin(fx * 9.0 + fy * 4.0) * std::cos(fy * 7.0 - fx * 2.0);
      // Blocks of 250 x 180 pixels whose block indices sum to a multiple of 5 get extra red and
      // half alpha, giving hard edges.
      const bool edge = ((x / 250) + (y / 180)) % 5 == 0;
      // Noise n lies in -4..4.
      const int n = static_cast<int>(g() % 9) - 4;
      const int r = std::clamp(int(shade * 230 + (edge ? 20 : 0)) + n, 0, 255);
      const int gg = std::clamp(int(shade * 180 + fx * 40) + n, 0, 255);
      const int b = std::clamp(int((1 - shade) * 160 + fy * 60) + n / 2, 0, 255);
      const int a = edge ? 128 + n : 255;
      int v[4];
      switch (k.colorType) {
        // Each channel is quantised to 0..5 by dividing by 43 (255 / 43 = 5), so the index is
        // 0..215 and matches the 216-entry palette built below.
        case PNG_COLOR_TYPE_PALETTE: v[0] = (r / 43) * 36 + (gg / 43) * 6 + b / 43; break;  // 6 x 6 x 6 cube
        // The weights sum to 256, so the shift gives a weighted average within 0..255.
        case PNG_COLOR_TYPE_GRAY: v[0] = (77 * r + 150 * gg + 29 * b) >> 8; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: v[0] = (77 * r + 150 * gg + 29 * b) >> 8, v[1] = a; break;
        default: v[0] = r, v[1] = gg, v[2] = b, v[3] = a; break;
      }
      uint8_t *p = &px[(size_t(y) * kW + x) * channels * bytes];
      for (int c = 0; c < channels; ++c) {
        if (bytes == 2) {
          // Samples are stored high byte first, as PNG requires. v * 257 maps 255 to 65535, and
          // the added 0..63 varies the low bytes.
          const int w16 = v[c] * 257 + static_cast<int>(g() % 64);  // low bytes carry noise
          p[2 * c] = static_cast<uint8_t>(std::min(w16, 65535) >> 8);
          p[2 * c + 1] = static_cast<uint8_t>(w16);
        } else {
          p[c] = static_cast<uint8_t>(v[c]);
        }
      }
    }
  }
  Buffer out;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  // libpng long-jumps here on any error; the benchmark cannot run without its file, so it aborts.
  if (setjmp(png_jmpbuf(p))) std::abort();
  png_set_write_fn(p, &out, write_fn, flush_fn);
  png_set_IHDR(p, info, kW, kH, k.depth, k.colorType, k.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (k.colorType == PNG_COLOR_TYPE_PALETTE) {
    // Six levels per channel, each level times 51; for example index 215 gives (255, 255, 255).
    png_color pal[216];
    for (int i = 0; i < 216; ++i)
      pal[i] = {static_cast<png_byte>((i / 36) * 51), static_cast<png_byte>((i / 6 % 6) * 51),
                static_cast<png_byte>((i % 6) * 51)};
    png_set_PLTE(p, info, pal, 216);
  }
  png_write_info(p, info);
  const size_t stride = size_t(kW) * channels * bytes;
  std::vector<png_bytep> rows(kH);
  // Full rows are handed over even for Adam7, because png_write_image does the interlacing itself.
  for (uint32_t y = 0; y < kH; ++y) rows[y] = &px[y * stride];
  png_write_image(p, rows.data());
  png_write_end(p, info);
  png_destroy_write_struct(&p, &info);
  return out.bytes;
}

// One encoded file per kKinds entry, at the same index.
std::vector<std::vector<uint8_t>> g_files;

// Allocator callbacks passed to the decoder through AmcPngCreateParam.
MPVoid heap_alloc(MDWord n) { return std::malloc(n); }
void heap_free(MPVoid p) { std::free(p); }

// Each iteration opens a stream over the file, creates a decoder, sets the output colour, reads
// the pass count, and then asks for every row once per pass. Row y lands at y * kW * outBpp in
// out, just as in libpng().
void ours(benchmark::State &state, int kind) {
  const Kind &k = kKinds[kind];
  const std::vector<uint8_t> &file = g_files[static_cast<size_t>(kind)];
  std::vector<uint8_t> out(size_t(kW) * kH * k.outBpp);
  for (auto _ : state) {
    HMSTREAM s = MStreamOpenFromMemoryBlock(const_cast<uint8_t *>(file.data()), static_cast<MLong>(file.size()));
    AmcPngCreateParam p{s, heap_alloc, heap_free};
    MHandle h = nullptr;
    if (AMC_PNG_DecoderCreate(&h, &p) != 0) {
      state.SkipWithError("create failed");
      break;
    }
    MDWord code = k.ourCode, passes = 1;
    AMC_PNG_DecoderSetProp(h, AMC_PNG_PROP_OUT_COLOR, &code, 4);
    AMC_PNG_DecoderGetProp(h, AMC_PNG_PROP_PASSES, &passes, 4);
    for (MDWord pass = 0; pass < passes; ++pass)
      for (uint32_t y = 0; y < kH; ++y) {
        MByte *row = out.data() + size_t(y) * kW * k.outBpp;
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
  // kIsRate divides the total by the elapsed time, giving megapixels per second.
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(state.iterations()) * kW * kH / 1e6, benchmark::Counter::kIsRate);
}

// Read cursor over one encoded file for libpng's read callback.
struct Reader {
  const std::vector<uint8_t> *d;
  size_t pos;
};
void read_fn(png_structp p, png_bytep out, png_size_t n) {
  auto *r = static_cast<Reader *>(png_get_io_ptr(p));
  // Reading past the end raises a libpng error, which jumps back to the setjmp in libpng() and
  // aborts.
  if (r->pos + n > r->d->size()) png_error(p, "short");
  std::memcpy(out, r->d->data() + r->pos, n);
  r->pos += n;
}

void libpng(benchmark::State &state, int kind) {
  const Kind &k = kKinds[kind];
  const std::vector<uint8_t> &file = g_files[static_cast<size_t>(kind)];
  std::vector<uint8_t> out(size_t(kW) * kH * k.outBpp);
  for (auto _ : state) {
    png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    if (setjmp(png_jmpbuf(p))) std::abort();
    Reader r{&file, 0};
    png_set_read_fn(p, &r, read_fn);
    png_read_info(p, info);
    // These transforms make libpng write the same layout as ours: palette expanded, 16-bit
    // stripped to 8, grey widened to RGB only for 3- or 4-byte outputs, and red and blue swapped
    // for the B, G, R, A outputs.
    if (k.colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(p);
    if (k.depth == 16) png_set_strip_16(p);
    if ((k.colorType & PNG_COLOR_MASK_COLOR) == 0 && k.outBpp >= 3) png_set_gray_to_rgb(p);
    if (k.outBpp == 4) png_set_bgr(p);
    // This returns 7 for Adam7 and 1 otherwise; reading every row on each pass fills out with
    // complete rows.
    const int passes = png_set_interlace_handling(p);
    png_read_update_info(p, info);
    for (int pass = 0; pass < passes; ++pass)
      for (uint32_t y = 0; y < kH; ++y) png_read_row(p, out.data() + size_t(y) * kW * k.outBpp, nullptr);
    png_read_end(p, nullptr);
    png_destroy_read_struct(&p, &info, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(state.iterations()) * kW * kH / 1e6, benchmark::Counter::kIsRate);
}

}  // namespace

// All files are generated before Initialize, so encoding is never timed. The names registered as
// ours/ and libpng/ must match the pair that reporter.Add is given.
int main(int argc, char **argv) {
  spbench::MedianRatios reporter;
  for (int i = 0; i < static_cast<int>(sizeof kKinds / sizeof kKinds[0]); ++i) {
    g_files.push_back(make_png(kKinds[i]));
    const std::string n = std::string(kKinds[i].name) + "_12mp";
    benchmark::RegisterBenchmark(("ours/" + n).c_str(), ours, i)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("libpng/" + n).c_str(), libpng, i)->Unit(benchmark::kMillisecond);
    reporter.Add(std::string(kKinds[i].name) + " ours / libpng", "ours/" + n, "libpng/" + n);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
