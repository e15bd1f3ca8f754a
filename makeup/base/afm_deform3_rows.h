// One run of the three-point mask warp's target row: every pixel of it samples four source pixels
// that lie inside the source, so the run needs no bound test. Positions are taken relative to the
// source's top-left pixel in 16.16 fixed point, modulo 2^32: every position of the run lies in
// [0, 2^31), so the wrapped sums equal the exact ones.
#ifndef SP_AFM_DEFORM3_ROWS_H
#define SP_AFM_DEFORM3_ROWS_H

#include <stdint.h>

#include "afm_base.h"

struct AfmDeformRun {
  const MByte *src;  // the source's top-left pixel
  MLong pitch;       // the source's pitch
  uint32_t rx, ry;   // the run's first source position
  uint32_t ax, ay;   // the position's step from one target pixel to the next
  MByte *dst;        // the run's first target pixel
  MLong n;           // pixels in the run
};

// How a sample joins the target byte: replaces it, keeps the larger, or is taken off it (held at 0).
enum AfmDeformJoin { kAfmJoinReplace = 0, kAfmJoinMax = 1, kAfmJoinSub = 2 };

// A tuned run: writes the first pixels of the run, a whole number of its groups, exactly as the
// portable run does, and returns how many it wrote (the caller writes the rest).
typedef MLong (*AfmDeformRunFn)(const AfmDeformRun *run, int join);

// The tuned run for this processor, chosen once, or null when there is none.
AfmDeformRunFn afmDeformRunTuned();

#endif
