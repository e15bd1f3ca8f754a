// Search image toolkit of the outline search: grey images and integral images laid out in one
// block, the zoom of the caller's YUYV face region, the similarity resampling into level images,
// resizing, Haar features and the boosted look-up-table classifiers.
#include <climits>
#include <cstring>

#include "gvs_image_kernels.h"
#include "gvs_outline.h"
#include "mpbase.h"

namespace {

// Signed 32-bit sum of a rectangle [x0, x1) x [y0, y1) of an integral image (wrapping as the
// unsigned table does).
inline int32_t RectSum(MDWord *const *s, MLong x0, MLong y0, MLong x1, MLong y1) {
  // The table entry at (x, y) holds the sum over pixels [0, x) x [0, y), so a table is one row and
  // one column larger than its image and the four corners give the rectangle by inclusion and
  // exclusion.
  return static_cast<int32_t>(s[y1][x1] - s[y0][x1] - s[y1][x0] + s[y0][x0]);
}

inline MLong Clamp255(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<MLong>(v); }

// 65536 - w in 64 bits: a caller's weight may be any 32-bit value, whose complement may not fit.
inline int64_t Complement(MLong w) { return 65536 - static_cast<int64_t>(w); }

// floor(row * weight / 2^32) without overflow. A row's blend reaches 2^41 and a weight's
// complement 2^31 + 65536 when a caller passes any 32-bit weight, so the product may need 73
// bits; split the row at bit 16: both partial products fit in 64 bits, and floor division by 2^16
// twice is floor division by 2^32.
inline int64_t RowTimesWeightHigh(int64_t row, int64_t weight) {
  // Worked example: row 229376 (3 * 65536 + 32768) and weight 65536 give high 3 and low 32768, so
  // (196608 + 32768) >> 16 = 3, the same as floor(229376 * 65536 / 2^32) = floor(3.5).
  const int64_t high = row >> 16, low = row & 0xFFFF;
  return (high * weight + ((low * weight) >> 16)) >> 16;
}

// A row's blend times a weight on the mask's 8192 scale, wrapping at 64 bits: only the low 8
// bits of the product shifted down by 26 are kept, bits 26 to 33 of the product, and a wrapped
// product keeps every bit below 64.
inline int64_t MaskedRowTimesWeight(int64_t row, int64_t weight) {
  return static_cast<int64_t>(static_cast<uint64_t>(row) * static_cast<uint64_t>(weight));
}

// Inter's sample at a position inside the image, with its weights: the lower row by 65536 - fy
// (fy1), the upper by fy, the columns by 65536 - fx (fx1) and fx.
inline MLong InterAt(const ImageChar *image, int64_t x, int64_t y, int64_t fx1, int64_t fx, int64_t fy1, int64_t fy) {
  // Positions are 16.16 fixed point, but only their integer parts pick the 2 x 2 cell; the blend
  // uses the weights passed in, not the fraction of x or y. The caller must keep xi + 1 and yi + 1
  // inside the image, as Inter and gvs_affine_c do.
  const MLong xi = static_cast<MLong>(x >> 16), yi = static_cast<MLong>(y >> 16);
  const MByte *r0 = image->rows[yi], *r1 = image->rows[yi + 1];
  const int64_t T = fx1 * r0[xi] + fx * r0[xi + 1];
  const int64_t B = fx1 * r1[xi] + fx * r1[xi + 1];
  // Each row blend is on the 65536 scale and each weight too, so dividing by 2^32 returns a pixel
  // value. Example: both rows 100 and 200 with fx = fy = 32768 give T = B = 9830400, each term 75,
  // total 150. The two halves are floored separately.
  return Clamp255(RowTimesWeightHigh(B, fy1) + RowTimesWeightHigh(T, fy));
}

// Each chooser takes the first variant that returns non-null, widest first, and falls back to the
// portable C kernel; the choice is made once, at static initialisation.
GvsAffineFn ChooseAffine() {
  GvsAffineFn f = gvs_affine_avx512();
  if (f == nullptr) f = gvs_affine_tuned();
  return f != nullptr ? f : gvs_affine_c;
}
GvsIntegFn ChooseInteg() {
  const GvsIntegFn f = gvs_integ_tuned();
  return f != nullptr ? f : gvs_integ_c;
}
GvsFactorsFn ChooseFactors() {
  GvsFactorsFn f = gvs_factors_avx512();
  if (f == nullptr) f = gvs_factors_tuned();
  return f != nullptr ? f : gvs_factors_c;
}
const GvsAffineFn g_affine = ChooseAffine();
const GvsIntegFn g_integ = ChooseInteg();
const GvsFactorsFn g_factors = ChooseFactors();
GvsZoomFn ChooseZoom() {
  const GvsZoomFn f = gvs_zoom_tuned();
  return f != nullptr ? f : gvs_zoom_c;
}
const GvsZoomFn g_zoom = ChooseZoom();
GvsZoomPartFn ChooseZoomPart() {
  const GvsZoomPartFn f = gvs_zoom_part_tuned();
  return f != nullptr ? f : gvs_zoom_part_c;
}
const GvsZoomPartFn g_zoomPart = ChooseZoomPart();

}  // namespace

extern "C" {

// Bytes for the header, one row pointer per row and width * height packed pixels, matching the
// layout makeImageChar_buff builds. Example: 10 x 4 needs the header, four pointers and 40 bytes.
MLong gvs_image_char_bytes(MLong width, MLong height) {
  return static_cast<MLong>(sizeof(ImageChar) + sizeof(MByte *) * height + static_cast<size_t>(width) * height);
}

// Same layout with four bytes per entry; an integral image needs one more row and column than its
// grey image, so callers size it as (width + 1) x (height + 1).
MLong gvs_image_int_bytes(MLong width, MLong height) {
  return static_cast<MLong>(sizeof(ImageInt) + sizeof(MDWord *) * height + 4 * static_cast<size_t>(width) * height);
}

// The block must hold gvs_image_char_bytes(width, height); the row pointers follow the header and
// the pixels follow the pointers, rows packed at a stride of width. Pixels are left uncleared.
ImageChar *makeImageChar_buff(void *block, MLong width, MLong height) {
  auto *img = static_cast<ImageChar *>(block);
  img->width = width;
  img->height = height;
  img->rows = reinterpret_cast<MByte **>(img + 1);
  MByte *px = reinterpret_cast<MByte *>(img->rows + height);
  for (MLong y = 0; y < height; ++y) img->rows[y] = px + static_cast<size_t>(y) * width;
  return img;
}

ImageInt *makeImageInt_buff(void *block, MLong width, MLong height) {
  auto *img = static_cast<ImageInt *>(block);
  img->width = width;
  img->height = height;
  img->rows = reinterpret_cast<MDWord **>(img + 1);
  MDWord *px = reinterpret_cast<MDWord *>(img->rows + height);
  for (MLong y = 0; y < height; ++y) img->rows[y] = px + static_cast<size_t>(y) * width;
  return img;
}

// Returns 1 for a format other than the three handled, 0 otherwise; the image must be at least
// width x height.
MLong Buff2Img(const MByte *plane, MDWord format, MLong width, MLong height, MLong pitch, ImageChar *image) {
  if (format != 0x501 && format != 0x701 && format != 0x201) return 1;
  if (height < 1) return 0;
  for (MLong y = 0; y < height; ++y) {
    MByte *d = image->rows[y];
    if (format == 0x501) {
      // This format ignores pitch: rows are two bytes per pixel rounded up to a multiple of 4,
      // e.g. width 5 gives (10 + 3) & ~3 = 12 bytes.
      const MByte *s = plane + static_cast<size_t>(y) * ((2 * width + 3) & ~3);
      for (MLong x = 0; x < width; ++x) d[x] = s[2 * x];  // Y0 U Y1 V: the luma bytes
    } else if (format == 0x701) {
      std::memcpy(d, plane + static_cast<size_t>(y) * pitch, static_cast<size_t>(width));
    } else {
      const MByte *s = plane + static_cast<size_t>(y) * pitch;
      // The three byte weights sum to 1024, so the shift by 10 gives a weighted mean that stays
      // within 0 to 255.
      for (MLong x = 0; x < width; ++x) d[x] = static_cast<MByte>((117 * s[3 * x] + 601 * s[3 * x + 1] + 306 * s[3 * x + 2]) >> 10);
    }
  }
  return 0;
}

// Writes width bytes per row at the given pitch, which must be at least the image width.
void Img2Buff(const ImageChar *image, MByte *buffer, MLong pitch) {
  for (MLong y = 0; y < image->height; ++y)
    std::memcpy(buffer + static_cast<size_t>(y) * pitch, image->rows[y], static_cast<size_t>(image->width));
}

// Each grey value is written to all three bytes of its three-byte pixel.
void Img2BGR24Buff(const ImageChar *image, MByte *buffer, MLong pitch) {
  for (MLong y = 0; y < image->height; ++y) {
    MByte *d = buffer + static_cast<size_t>(y) * pitch;
    for (MLong x = 0; x < image->width; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = image->rows[y][x];
  }
}

void ZoomYUV422_gvs(MByte *dst, MLong unused0, MLong unused1, MLong srcPitch, MLong step, MLong spare, const MByte *src,
                    MLong dstWidth, MLong dstHeight) {
  // Forwards every argument to the kernel chosen at start-up; the two unused values and the spare
  // are passed along unchanged.
  g_zoom(dst, unused0, unused1, srcPitch, step, spare, src, dstWidth, dstHeight);
}

void gvs_zoom_c(MByte *dst, MLong, MLong, MLong srcPitch, MLong step, MLong, const MByte *src, MLong dstWidth,
                MLong dstHeight) {
  // The width is rounded down to a multiple of 4 (203 gives 200) and also used as the output
  // pitch, so output rows are packed at that width.
  const MLong cols = dstWidth & ~3;
  gvs_zoom_part_c(dst, cols, srcPitch, step, src, 0, cols, 0, dstHeight);
}

void gvs_zoom_part_c(MByte *dst, MLong dstPitch, MLong srcPitch, MLong step, const MByte *src, MLong x0, MLong x1,
                     MLong y0, MLong y1) {
  // step is the source distance per destination pixel with ten fraction bits; adding 512 rounds to
  // the nearest source pixel. Example: step 2048, column 3 gives (512 + 6144) >> 10 = 6, byte 12,
  // since each source pixel takes two bytes and the even byte is read.
  if (x1 <= x0) return;
  // The source byte of each destination column, once for all rows (a zoom is at most 800 wide).
  constexpr MLong kMaxCols = 1024;
  MLong at[kMaxCols];
  const bool table = x1 - x0 <= kMaxCols;
  for (MLong c = x0; table && c < x1; ++c) at[c - x0] = static_cast<MLong>(2 * ((512 + static_cast<int64_t>(c) * step) >> 10));
  for (MLong r = y0; r < y1; ++r) {
    const MByte *row = src + static_cast<size_t>(srcPitch) * ((512 + static_cast<int64_t>(r) * step) >> 10);
    MByte *d = dst + static_cast<size_t>(r) * dstPitch;
    // Spans wider than the table recompute the same index per pixel, so both branches write
    // identical output.
    if (table)
      for (MLong c = x0; c < x1; ++c) d[c] = row[at[c - x0]];
    else
      for (MLong c = x0; c < x1; ++c) d[c] = row[2 * ((512 + static_cast<int64_t>(c) * step) >> 10)];
  }
}

// These return the kernels chosen at start-up, so other units can call the same variants this file
// uses.
GvsAffineFn gvs_affine_kernel(void) { return g_affine; }
GvsIntegFn gvs_integ_kernel(void) { return g_integ; }
GvsFactorsFn gvs_factors_kernel(void) { return g_factors; }
GvsZoomFn gvs_zoom_kernel(void) { return g_zoom; }
GvsZoomPartFn gvs_zoom_part_kernel(void) { return g_zoomPart; }

void IntegImage(const ImageChar *image, ImageInt *sum, ImageInt *squareSum) { g_integ(image, sum, squareSum); }

// sum and squareSum must be at least (w + 1) x (h + 1); squareSum may be null, and then only sums
// are built.
void gvs_integ_c(const ImageChar *image, ImageInt *sum, ImageInt *squareSum) {
  const MLong w = image->width, h = image->height;
  // Row 0 and column 0 are the sums over no pixels: written here, so that the images' blocks need
  // no clearing beforehand.
  for (MLong x = 0; x <= w; ++x) {
    sum->rows[0][x] = 0;
    if (squareSum != nullptr) squareSum->rows[0][x] = 0;
  }
  for (MLong y = 1; y <= h; ++y) {
    sum->rows[y][0] = 0;
    if (squareSum != nullptr) squareSum->rows[y][0] = 0;
  }
  // Row by row: each entry is the one above plus the sum of its row so far, the same 32-bit sums
  // as column by column.
  for (MLong y = 1; y <= h; ++y) {
    const MByte *p = image->rows[y - 1];
    MDWord *s = sum->rows[y];
    // For the first pixel row the row above is row 0, all zeros, so skipping the read gives the
    // same value.
    const MDWord *above = y > 1 ? sum->rows[y - 1] : nullptr;
    MDWord run = 0;
    for (MLong x = 1; x <= w; ++x) {
      run += p[x - 1];
      s[x] = (above != nullptr ? above[x] : 0) + run;
    }
    if (squareSum == nullptr) continue;
    MDWord *q = squareSum->rows[y];
    const MDWord *aboveQ = y > 1 ? squareSum->rows[y - 1] : nullptr;
    MDWord run2 = 0;
    for (MLong x = 1; x <= w; ++x) {
      // Squares reach 65025 and the running sums wrap modulo 2^32; RectSum's difference is still
      // exact whenever the true rectangle sum fits in 32 signed bits.
      run2 += static_cast<MDWord>(p[x - 1]) * p[x - 1];
      q[x] = (aboveQ != nullptr ? aboveQ[x] : 0) + run2;
    }
  }
}

void configHaarFeatureBlocks(HaarFeature *feature, MLong type) {
  // Blocks across and down per type: 1 two side by side, 2 two stacked, 3 three side by side, 4 a
  // 2 x 2 grid, the splits HaarFeatureExtractor uses. Any other type leaves type 0, for which the
  // extractor returns 0, and the block counts untouched.
  static const MLong kBlocks[5][2] = {{0, 0}, {2, 1}, {1, 2}, {3, 1}, {2, 2}};
  if (type < 1 || type > 4) {
    feature->type = 0;
    return;
  }
  feature->type = type;
  feature->blocksX = kBlocks[type][0];
  feature->blocksY = kBlocks[type][1];
}

MLong HaarFeatureExtractor(const ImageInt *sum, const HaarFeature *f, MLong px, MLong py) {
  MDWord *const *s = sum->rows;
  // The feature's rectangle is offset from the window origin (px, py); X1 and Y1 are exclusive.
  const MLong X = px + f->x, Y = py + f->y, X1 = X + f->w, Y1 = Y + f->h;
  switch (f->type) {
    case 1: {
      // Left half minus right half; w >> 1 makes the left half the narrower one for an odd width.
      // Subtraction in uint32_t wraps instead of overflowing.
      const MLong m = X + (f->w >> 1);
      return static_cast<MLong>(static_cast<uint32_t>(RectSum(s, X, Y, m, Y1)) - static_cast<uint32_t>(RectSum(s, m, Y, X1, Y1)));
    }
    case 2: {
      const MLong m = Y + (f->h >> 1);
      return static_cast<MLong>(static_cast<uint32_t>(RectSum(s, X, Y, X1, m)) - static_cast<uint32_t>(RectSum(s, X, m, X1, Y1)));
    }
    case 3: {
      // 1365 / 4096 is about one third: for w = 12, a = X + 3 and b = X + 7, thirds of 3, 4 and 5
      // columns; the outer thirds add and the middle subtracts.
      const MLong a = X + ((f->w * 1365) >> 12), b = X + ((f->w * 1365) >> 11);
      return static_cast<MLong>(static_cast<uint32_t>(RectSum(s, X, Y, a, Y1)) - static_cast<uint32_t>(RectSum(s, a, Y, b, Y1)) +
                                static_cast<uint32_t>(RectSum(s, b, Y, X1, Y1)));
    }
    case 4: {
      // Diagonal quadrants: top-left plus bottom-right minus top-right and bottom-left.
      const MLong mx = X + (f->w >> 1), my = Y + (f->h >> 1);
      return static_cast<MLong>(static_cast<uint32_t>(RectSum(s, X, Y, mx, my)) + static_cast<uint32_t>(RectSum(s, mx, my, X1, Y1)) -
                                static_cast<uint32_t>(RectSum(s, mx, Y, X1, my)) - static_cast<uint32_t>(RectSum(s, X, my, mx, Y1)));
    }
    default:
      return 0;
  }
}

// Variance as mean of squares minus squared mean over the rectangle; inverseArea comes from the
// caller so a scan at one window size computes it once.
float InvDev_II_II2_puzzle(const ImageInt *sum, const ImageInt *squareSum, MLong x, MLong y, MLong w, MLong h,
                           float inverseArea) {
  const float s = static_cast<float>(RectSum(sum->rows, x, y, x + w, y + h));
  const float s2 = static_cast<float>(RectSum(squareSum->rows, x, y, x + w, y + h));
  const float mean = inverseArea * s;
  const float v = inverseArea * s2 - mean * mean;
  // A flat patch can come out slightly negative by rounding: it has no deviation.
  if (!(v > 0)) return 0;
  return FastSqrtInver(v);
}

// Takes the reciprocal of the area on each call, for callers without a precomputed one.
float InvDev_II_II2(const ImageInt *sum, const ImageInt *squareSum, MLong x, MLong y, MLong w, MLong h) {
  return InvDev_II_II2_puzzle(sum, squareSum, x, y, w, h, InvFloat(static_cast<float>(w * h)));
}

MLong gvs_patch_factor(const ImageInt *sum, const ImageInt *squareSum, MLong x, MLong y, MLong w, MLong h) {
  // The factor is on the 16.16 scale and saturates at INT32_MAX; a flat patch gives 0, so every
  // feature response in it is 0.
  const float k = InvDev_II_II2(sum, squareSum, x, y, w, h) * 65536.0f;
  return k >= 2147483647.0f ? INT32_MAX : static_cast<MLong>(k);
}

void gvs_factors_c(const ImageInt *sum, const ImageInt *squareSum, MLong x0, MLong y, MLong n, MLong w, MLong h,
                   MLong *k) {
  // n factors for windows one pixel apart along row y starting at x0; the chosen fast variant must
  // produce the same values.
  for (MLong i = 0; i < n; ++i) k[i] = gvs_patch_factor(sum, squareSum, x0 + i, y, w, h);
}

MLong gvs_response_bin(MInt64 r, MLong min, MLong max, MLong scale, MLong bins) {
  if (r >= max) return bins - 1;
  if (r <= min) return 0;
  // The product is taken in 64 bits: in 32 bits a response near the top of a wide range wraps.
  const int64_t b = (static_cast<int64_t>(scale) * (r - min)) >> 26;
  return b < 0 ? 0 : b >= bins ? bins - 1 : static_cast<MLong>(b);
}

void gvs_set_range(WeakLUTRT *weak, float lower, float upper) {
  // Bounds become 16.16 values to match responses, which are features times a 16.16 factor.
  weak->min = static_cast<MLong>(lower * 65536.0f);
  weak->max = static_cast<MLong>(upper * 65536.0f);
  const float d = upper - lower;
  // When upper is not above lower, max is at most min, so every response meets one of
  // gvs_response_bin's two range tests and the zero scale is never used.
  const float sc = d > 0 ? 32768.0f / d : 0.0f;
  weak->scale = sc >= 2147483647.0f ? INT32_MAX : static_cast<MLong>(sc);
}

MLong gvs_lut_list_bytes(MLong count, MLong bins) {
  // Each weak record is its struct plus bins two-byte table entries, rounded up to 8; the list
  // header and its pointer array are rounded up to 8 as well.
  const size_t weak = (sizeof(WeakLUTRT) + 2 * static_cast<size_t>(bins) + 7) & ~static_cast<size_t>(7);
  return static_cast<MLong>(((sizeof(LutListRT) + sizeof(WeakLUTRT *) * count + 7) & ~static_cast<size_t>(7)) +
                            weak * count);
}

// The block must hold gvs_lut_list_bytes(count, bins) with the same values; only the header is
// cleared, so ranges, features and tables must be filled in afterwards.
LutListRT *makeLutListRT_buff(void *block, MLong count, MLong bins, MLong patchWidth, MLong patchHeight) {
  auto *list = static_cast<LutListRT *>(block);
  std::memset(list, 0, sizeof *list);
  list->patchWidth = patchWidth;
  list->patchHeight = patchHeight;
  list->count = count;
  list->bins = bins;
  list->weaks = reinterpret_cast<WeakLUTRT **>(list + 1);
  const size_t weakBytes = (sizeof(WeakLUTRT) + 2 * static_cast<size_t>(bins) + 7) & ~static_cast<size_t>(7);
  MByte *p = static_cast<MByte *>(block) +
             ((sizeof(LutListRT) + sizeof(WeakLUTRT *) * count + 7) & ~static_cast<size_t>(7));
  for (MLong i = 0; i < count; ++i, p += weakBytes) {
    auto *w = reinterpret_cast<WeakLUTRT *>(p);
    list->weaks[i] = w;
    // Each weak points at its own embedded Haar feature, and its table starts right after the weak
    // struct, inside the size gvs_lut_list_bytes allots.
    w->feature = &w->haar;
    w->table = reinterpret_cast<MShort *>(w + 1);
  }
  return list;
}

MLong weakLUTRT(const WeakLUTRT *weak, MLong bins, const ImageInt *sum, MLong k, MLong x, MLong y) {
  const MLong f = HaarFeatureExtractor(sum, weak->feature, x, y);
  // The product is taken in 64 bits, since a 32-bit feature times a factor up to INT32_MAX
  // overflows 32 bits.
  const int64_t r = static_cast<int64_t>(f) * k;
  return weak->table[gvs_response_bin(r, weak->min, weak->max, weak->scale, bins)];
}

MLong RunLutListRT(const LutListRT *list, const ImageInt *sum, const ImageInt *squareSum, MLong x, MLong y, MLong w,
                   MLong h) {
  // One normalisation factor for the w x h window serves every weak; all weaks are summed with no
  // early exit.
  const MLong k = gvs_patch_factor(sum, squareSum, x, y, w, h);
  MLong total = 0;
  for (MLong i = 0; i < list->count; ++i) total += weakLUTRT(list->weaks[i], list->bins, sum, k, x, y);
  return total;
}

MLong RunLutListRT_puzzle(const LutListRT *list, const ImageInt *sum, const ImageInt *squareSum, MLong x, MLong y,
                          MLong w, MLong h, float inverseArea) {
  // Same as RunLutListRT but with the caller's reciprocal area, saturated the same way as
  // gvs_patch_factor.
  const float kf = InvDev_II_II2_puzzle(sum, squareSum, x, y, w, h, inverseArea) * 65536.0f;
  const MLong k = kf >= 2147483647.0f ? INT32_MAX : static_cast<MLong>(kf);
  MLong total = 0;
  for (MLong i = 0; i < list->count; ++i) total += weakLUTRT(list->weaks[i], list->bins, sum, k, x, y);
  return total;
}

MLong Inter(const ImageChar *image, MInt64 x, MInt64 y, MLong fx, MLong fy) {
  // Positions whose 2 x 2 cell would reach past the last column or row give 0, so x must be below
  // (width - 1) * 65536.
  if (x < 0 || x >= static_cast<int64_t>(image->width - 1) * 65536 || y < 0 ||
      y >= static_cast<int64_t>(image->height - 1) * 65536)
    return 0;
  return InterAt(image, x, y, Complement(fx), fx, Complement(fy), fy);
}

void gvs_affine_c(const ImageChar *source, ImageChar *destination, MInt64 A, MInt64 B, MInt64 C, MInt64 D, MLong fx,
                  MLong fy) {
  // A and B are the 16.16 source step per destination column; each destination row steps by (-B,
  // A), a rotation with scaling. Example: A = 65536, B = 0 copies the source shifted by (C, D); A
  // = 0, B = 65536 turns it a quarter turn.
  const int64_t xEnd = static_cast<int64_t>(source->width - 1) * 65536, yEnd = static_cast<int64_t>(source->height - 1) * 65536;
  int64_t rowX = C, rowY = D;
  for (MLong j = 0; j < destination->height; ++j) {
    int64_t x = rowX, y = rowY;
    MByte *d = destination->rows[j];
    // Inter's sample at every position, its weights formed once.
    for (MLong i = 0; i < destination->width; ++i, x += A, y += B)
      d[i] = static_cast<MByte>(x < 0 || x >= xEnd || y < 0 || y >= yEnd
                                    ? 0
                                    : InterAt(source, x, y, Complement(fx), fx, Complement(fy), fy));
    rowX -= B;
    rowY += A;
  }
}

void ImageAffine(const ImageChar *source, ImageChar *destination, const MInt64 *transform, const MLong *weights,
                 const ImageChar *mask) {
  // transform holds A, B and the start (C, D); only weights[2] and weights[3] are read, and every
  // pixel uses the same pair.
  const int64_t A = transform[0], B = transform[1];
  const MLong fx = weights[2], fy = weights[3];
  if (mask == nullptr) {
    g_affine(source, destination, A, B, transform[2], transform[3], fx, fy);
    return;
  }
  // With a mask, pixels whose mask byte is 0 are written as 0, and the weights are on an 8192
  // scale instead of 65536; the mask must cover the destination.
  const int64_t xEnd = static_cast<int64_t>(source->width - 1) * 65536, yEnd = static_cast<int64_t>(source->height - 1) * 65536;
  int64_t rowX = transform[2], rowY = transform[3];
  for (MLong j = 0; j < destination->height; ++j) {
    int64_t x = rowX, y = rowY;
    MByte *d = destination->rows[j];
    for (MLong i = 0; i < destination->width; ++i, x += A, y += B) {
      if (mask->rows[j][i] == 0 || x < 0 || x >= xEnd || y < 0 || y >= yEnd) {
        d[i] = 0;
        continue;
      }
      const MLong xi = static_cast<MLong>(x >> 16), yi = static_cast<MLong>(y >> 16);
      const MByte *r0 = source->rows[yi], *r1 = source->rows[yi + 1];
      const int64_t T = (8192 - static_cast<int64_t>(fx)) * r0[xi] + static_cast<int64_t>(fx) * r0[xi + 1];
      const int64_t Bt = (8192 - static_cast<int64_t>(fx)) * r1[xi] + static_cast<int64_t>(fx) * r1[xi + 1];
      // Blends and weights on the 8192 scale make each product 2^26 times a pixel value, so the
      // shift by 26 gives that share of the pixel.
      d[i] = static_cast<MByte>((MaskedRowTimesWeight(T, fy) >> 26) +
                                 (MaskedRowTimesWeight(Bt, 8192 - static_cast<int64_t>(fy)) >> 26));
    }
    rowX -= B;
    rowY += A;
  }
}

}  // extern "C"

namespace {

// One sample of a resize source or destination, as bytes or as 32-bit words holding 8-bit values.
struct Samples {
  const MByte *b8 = nullptr;
  const MDWord *b32 = nullptr;
  // at and set take x in samples, column * channels + channel, so interleaved channels are
  // addressed directly.
  MLong pitch = 0;  // in samples
  MLong at(MLong x, MLong y) const {
    return b8 != nullptr ? b8[static_cast<size_t>(y) * pitch + x] : static_cast<MLong>(b32[static_cast<size_t>(y) * pitch + x]);
  }
};

struct Out {
  MByte *b8 = nullptr;
  MDWord *b32 = nullptr;
  MLong pitch = 0;
  // Word output keeps only the low 8 bits of each value.
  void set(MLong x, MLong y, MLong v) {
    if (b8 != nullptr)
      b8[static_cast<size_t>(y) * pitch + x] = static_cast<MByte>(v);
    else
      b32[static_cast<size_t>(y) * pitch + x] = static_cast<MDWord>(v & 0xFF);
  }
};

}  // namespace

extern "C" MLong ResampleImage(MHandle mem, MLong srcWidth, MLong srcHeight, MLong srcPitch, MLong dstWidth,
                               MLong dstHeight, MLong dstPitch, const void *source, void *destination, MLong channels,
                               MLong sampleType) {
  // Returns -1 for an empty destination, a null buffer, bad sizes or a failed allocation, and 0
  // both on success and, writing nothing, for a sample type other than 1 or 4.
  if (dstWidth == 0 || dstHeight == 0) return -1;
  if (sampleType != 1 && sampleType != 4) return 0;
  if (source == nullptr || destination == nullptr) return -1;
  if (srcWidth < 1 || srcHeight < 1 || dstWidth < 0 || dstHeight < 0 || channels < 1) return -1;
  Samples in;
  Out out;
  in.pitch = srcPitch;
  out.pitch = dstPitch;
  if (sampleType == 1) {
    in.b8 = static_cast<const MByte *>(source);
    out.b8 = static_cast<MByte *>(destination);
  } else {
    in.b32 = static_cast<const MDWord *>(source);
    out.b32 = static_cast<MDWord *>(destination);
  }
  const MLong ch = channels;
  if (srcWidth == dstWidth && srcHeight == dstHeight) {
    for (MLong y = 0; y < dstHeight; ++y)
      for (MLong x = 0; x < dstWidth * ch; ++x) out.set(x, y, in.at(x, y));
    return 0;
  }
  // Bilinear is used when either side is not reduced, so a shrink on one axis with growth on the
  // other also takes this path.
  if (dstWidth >= srcWidth || dstHeight >= srcHeight) {
    // Bilinear, ten fraction bits, the horizontally filtered rows kept in two buffers.
    const MLong stepX = (srcWidth << 10) / dstWidth, stepY = (srcHeight << 10) / dstHeight;
    const size_t rowLen = static_cast<size_t>(dstWidth) * ch;
    // One allocation holds the column indices and, in its second half, their fractions.
    auto *xIdx = static_cast<MLong *>(MMemAlloc(mem, dstWidth * 8));
    auto *rowA = static_cast<int32_t *>(MMemAlloc(mem, static_cast<MLong>(rowLen * 4)));
    auto *rowB = static_cast<int32_t *>(MMemAlloc(mem, static_cast<MLong>(rowLen * 4)));
    if (xIdx == nullptr || rowA == nullptr || rowB == nullptr) {
      if (rowB) MMemFree(mem, rowB);
      if (rowA) MMemFree(mem, rowA);
      if (xIdx) MMemFree(mem, xIdx);
      return -1;
    }
    MLong *xFrac = xIdx + dstWidth;
    for (MLong c = 0; c < dstWidth; ++c) {
      // Maps pixel centres. With step 256, column 0 gives -384, clamped to index 0 with no
      // fraction; column 2 gives 128, index 0 at 128/1024 of the way to index 1. Past the last
      // pixel the index clamps with fraction 0, so i + 1 is never read out of range.
      const MLong p = stepX / 2 - 512 + c * stepX;
      MLong i = p >> 10, f = p & 1023;
      if (i < 0) i = 0, f = 0;
      if (i >= srcWidth - 1) i = srcWidth - 1, f = 0;
      xIdx[c] = i;
      xFrac[c] = f;
    }
    // Each filtered row is on a 1024 scale; the second sample is read only when the fraction is
    // nonzero.
    auto filter = [&](MLong sy, int32_t *row) {
      for (MLong c = 0; c < dstWidth; ++c)
        for (MLong k = 0; k < ch; ++k) {
          const MLong p0 = in.at(xIdx[c] * ch + k, sy);
          const MLong p1 = xFrac[c] > 0 ? in.at((xIdx[c] + 1) * ch + k, sy) : p0;
          row[c * ch + k] = (p0 << 10) + xFrac[c] * (p1 - p0);
        }
    };
    MLong haveA = -1, haveB = -1;  // source rows held by rowA and rowB
    for (MLong r = 0; r < dstHeight; ++r) {
      const MLong p = stepY / 2 - 512 + r * stepY;
      MLong i = p >> 10, f = p & 1023;
      if (i < 0) i = 0, f = 0;
      if (i > srcHeight - 1) i = srcHeight - 1, f = 0;
      const bool two = f > 0 && i < srcHeight - 1;
      // Consecutive destination rows often share source rows: when the needed top row is the one
      // held in rowB, the buffers are swapped instead of filtered again.
      if (haveA != i) {
        if (haveB == i) {
          int32_t *t = rowA;
          rowA = rowB;
          rowB = t;
          haveB = haveA;
          haveA = i;
        } else {
          filter(i, rowA);
          haveA = i;
        }
      }
      if (two && haveB != i + 1) {
        filter(i + 1, rowB);
        haveB = i + 1;
      }
      for (size_t x = 0; x < rowLen; ++x) {
        const int64_t h0 = rowA[x];
        // Both blends together give a 2^20 scale; adding 524288 (2^19) rounds to nearest before
        // the shift.
        const int64_t v = two ? ((h0 << 10) + 524288 + static_cast<int64_t>(f) * (rowB[x] - h0)) >> 20
                              : ((h0 << 10) + 524288) >> 20;
        out.set(static_cast<MLong>(x), r, Clamp255(v));
      }
    }
    MMemFree(mem, rowB);
    MMemFree(mem, rowA);
    MMemFree(mem, xIdx);
    return 0;
  }
  if (srcWidth % dstWidth == 0 && srcHeight % dstHeight == 0) {
    // An exact integer ratio gives a plain box mean, truncated; e.g. 640 x 480 to 320 x 240
    // averages each 2 x 2 block.
    const MLong kx = srcWidth / dstWidth, ky = srcHeight / dstHeight;
    for (MLong r = 0; r < dstHeight; ++r)
      for (MLong c = 0; c < dstWidth; ++c)
        for (MLong k = 0; k < ch; ++k) {
          MLong s = 0;
          for (MLong j = 0; j < ky; ++j)
            for (MLong i = 0; i < kx; ++i) s += in.at((c * kx + i) * ch + k, r * ky + j);
          out.set(c * ch + k, r, s / (kx * ky));
        }
    return 0;
  }
  // Area average: every source sample adds its overlap with each destination cell, in 1/1024 pixel.
  const MLong stepX = (srcWidth << 10) / dstWidth, stepY = (srcHeight << 10) / dstHeight;
  // Overlaps are in 1/1024 of a square pixel, so the cell area uses the same unit. Example: 300 to
  // 200 gives step 1536, area 2304; a uniform value v adds v * (1024 + 512 + 512 + 256) = 2304v,
  // and dividing returns v.
  const int64_t area = (static_cast<int64_t>(stepX) * stepY) >> 10;
  // One accumulator per destination sample of a row, cleared before each row.
  auto *acc = static_cast<int64_t *>(MMemAlloc(mem, dstWidth * ch * 8));
  if (acc == nullptr) return -1;
  for (MLong r = 0; r < dstHeight; ++r) {
    std::memset(acc, 0, static_cast<size_t>(dstWidth) * ch * 8);
    const int64_t y0 = static_cast<int64_t>(r) * stepY, y1 = y0 + stepY;
    for (MLong sy = static_cast<MLong>(y0 >> 10); sy < srcHeight && (static_cast<int64_t>(sy) << 10) < y1; ++sy) {
      const int64_t top = static_cast<int64_t>(sy) << 10;
      const int64_t wy = (top + 1024 < y1 ? top + 1024 : y1) - (top > y0 ? top : y0);
      if (wy <= 0) continue;
      for (MLong c = 0; c < dstWidth; ++c) {
        const int64_t x0 = static_cast<int64_t>(c) * stepX, x1 = x0 + stepX;
        for (MLong sx = static_cast<MLong>(x0 >> 10); sx < srcWidth && (static_cast<int64_t>(sx) << 10) < x1; ++sx) {
          const int64_t left = static_cast<int64_t>(sx) << 10;
          const int64_t wx = (left + 1024 < x1 ? left + 1024 : x1) - (left > x0 ? left : x0);
          if (wx <= 0) continue;
          for (MLong k = 0; k < ch; ++k) acc[c * ch + k] += (in.at(sx * ch + k, sy) * wx * wy) >> 10;
        }
      }
    }
    for (MLong x = 0; x < dstWidth * ch; ++x) out.set(x, r, area > 0 ? static_cast<MLong>(acc[x] / area) : 0);
  }
  MMemFree(mem, acc);
  return 0;
}
