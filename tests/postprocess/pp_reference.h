// A small per-pixel model of the post-processor's conversions, written from the routines' rules
// (sampling start values, floor bilinear, chroma choice per block entry, dither carry, truncating
// stores) with its own format addressing and its own colour arithmetic. Tests run it beside the
// library over tables of cases and compare every byte of the destination buffers.
#ifndef SP_TESTS_PP_REFERENCE_H
#define SP_TESTS_PP_REFERENCE_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ampostprocess.h"

namespace ppref {

// An image of one colour id with its planes in owned buffers (plane pointers as the bitmap record
// sets them, two-plane chroma included).
struct Image {
  MDWord id = 0;
  MLong w = 0, h = 0;
  std::vector<uint8_t> buf[3];
  MLong pitch[3] = {0, 0, 0};
  MByte *plane[3] = {nullptr, nullptr, nullptr};
  std::vector<uint8_t> palette;
  void Alloc(MDWord id, MLong w, MLong h, uint8_t fill, std::mt19937 *rng = nullptr);
  MPVoid Palette() { return palette.empty() ? nullptr : palette.data(); }
};

// A parameter block: sampling (word 0), orientation, block mode, the extra words brightness,
// contrast, saturation, dither, level and fit (null: all 0), the source and destination offsets
// x, y (null: 0) and alpha.
MPPParams Params(MLong sampling, MLong orientation, MLong block, const MLong *extra, const MLong *offsets, MLong alpha);

// Converts `rect` (null: whole window) with the model of handle h's choices and writes into dst.
void Process(MPPHandle h, Image *dst, const MRECT *rect, const Image &src);

// Name of the routine a sub-handle runs (template or hand-written), for the routine-choice table.
std::string RoutineName(MPPHandle h, int sub);

} // namespace ppref

#endif
