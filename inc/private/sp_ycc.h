/* Full-range YCbCr (BT.601, JFIF) to RGB for one pixel in 16.16 fixed point, rounded to nearest.
 * Zero chroma (Cb = Cr = 128) leaves every component equal to the luma, so that a neutral grey
 * stays neutral and converts back to chroma 128. */
#ifndef SP_YCC_H
#define SP_YCC_H

#include "sp_types.h"

static inline MByte sp_clamp_byte(MLong v) { return (MByte)(v < 0 ? 0 : (v > 255 ? 255 : v)); }

/* cb and cr are centred: the stored chroma byte minus 128. */
static inline void sp_ycc_to_rgb(MLong y, MLong cb, MLong cr, MByte *r, MByte *g, MByte *b) {
  *r = sp_clamp_byte(y + ((91881 * cr + 32768) >> 16));
  *g = sp_clamp_byte(y + ((32768 - 22554 * cb - 46802 * cr) >> 16));
  *b = sp_clamp_byte(y + ((116130 * cb + 32768) >> 16));
}

#endif
