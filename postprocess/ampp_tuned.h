// Tuned twins of the portable template kernel for the frequent unscaled conversions between YUV
// (planar, two-plane and packed 4:2:2 with halved chroma) and packed RGB (24 and 32 bits with
// byte components, 16 bits with 5- and 6-bit components), in both directions, and of the copy
// from YUV chroma planes (halved across) into packed 4:2:2 that a decoded photograph takes into
// the working image.
//
// A twin serves the whole 2 x 2 blocks of an unscaled, unturned, unmirrored template call (and,
// from YUV, the one-pixel template's calls) and gives the bytes of the portable kernel (PPRunPlan):
// the chroma a block reads is that of its top-left pixel (one chroma row per block row when the
// chroma is halved vertically, the row's own otherwise), a pixel of the one-pixel template reads
// its own, and the chroma a block writes is computed from its top-left pixel (and, with
// full-height chroma, from the first pixel of its second row). The colour arithmetic is the
// table's, done in 16-bit lanes: a table word is two 16-bit halves, and the index of a clip table
// is the top 16 bits of a 32-bit sum shifted right, so the sums are formed as high half, low half
// and the carry between them. RGB to YUV uses the shift-and-add formulas of the destination
// standard, whose sums lie inside 0..65535 for every input.
//
// Scaled, turned or mirrored conversions from YUV (chroma halved across) to packed RGB in 2 x 2
// blocks with nearest sampling have a twin too, where the two pixels of each destination pair
// share their chroma, and so have those copies from YUV into planes of halved chroma that each
// block's first pixel alone stores chroma for (turned or mirrored I420 to I420): the samples of
// each destination row are gathered in destination order from the portable kernel's sampling grid,
// then converted by the same row kernel straight into the destination (or copied, the chroma of a
// block's first row into its chroma row). Such copies turned at unit scale from planes of bytes
// are transposes of the source's planes, done in square tiles of the instruction set.
//
// The work is split into row kernels (the conversion of a run of pixels whose count is a multiple
// of 64, the byte interleaves of two-plane and packed destinations) that each instruction set
// provides; a driver in portable code walks the rows, reads and writes the last part of a row
// that is not a whole multiple of 64 through scratch rows, and hands the portable kernel the calls
// that do not fit (a packed 4:2:2 side starting inside a pixel pair, chroma planes of a two-plane
// image that are not one plane).
#ifndef SP_AMPP_TUNED_H
#define SP_AMPP_TUNED_H

#include <cstdint>

#include "ampp_internal.h"

// Row kernels of one instruction set. n is a multiple of 64 in every call (of 16 for ditherRows).
struct PPTunedKernels {
  const char *name;
  // n pixels from Y[n] and their chroma (pixels 2i and 2i + 1 share chroma i) into packed RGB.
  // The chroma form: PP_TC_PLANES, U[n / 2] at c0 and V[n / 2] at c1; PP_TC_UV or PP_TC_VU, n / 2
  // byte pairs at c0, U or V first.
  void (*yuv2rgb)(const MByte *y, const MByte *c0, const MByte *c1, int chromaForm, MByte *dst, MLong n,
                  const PPTunedYuv2Rgb *k);
  // n pixels of packed 4:2:2 (luma first: Y c0 Y c1, else c0 Y c1 Y; c0 is V when vFirst) into
  // packed RGB.
  void (*yuyv2rgb)(const MByte *src, MByte *dst, MLong n, MBool lumaFirst, MBool vFirst, const PPTunedYuv2Rgb *k);
  // n packed RGB pixels into Y[n] and, when u is given, U[n / 2] and V[n / 2] from the even pixels.
  void (*rgb2yuv)(const MByte *src, MByte *y, MByte *u, MByte *v, MLong n, const PPTunedRgb2Yuv *k);
  // n byte pairs: dst[2i] = a[i], dst[2i + 1] = b[i].
  void (*join2)(const MByte *a, const MByte *b, MByte *dst, MLong n);
  // Y[n], c0[n / 2], c1[n / 2] into n pixels of packed 4:2:2 (luma first: Y c0 Y c1, else
  // c0 Y c1 Y).
  void (*join422)(const MByte *y, const MByte *c0, const MByte *c1, MByte *dst, MLong n, MBool lumaFirst);
  // Nearest samples along a row of bytes: out[i] = row[(x + i dx) >> 16] for i < n (any n, every
  // position a sample of the run, so readable); null where the driver's own loop serves.
  void (*gather)(const MByte *row, MLong x, MLong dx, MByte *out, MLong n);
  // A w x h block of bytes turned over its diagonal: dst[j dstPitch + i] = src[i srcPitch + j] for
  // i < h, j < w (any sizes; pitches may be negative).
  void (*transpose)(const MByte *src, MLong srcPitch, MByte *dst, MLong dstPitch, MLong w, MLong h);
  // n pixels from Y[n], U[n / 2] and V[n / 2] (pixels 2i and 2i + 1 sharing chroma i): the high
  // halves of their red, green and blue sums (16-bit) into out[0..2], in pixel order. Where uo and
  // vo are not null, pixel 2i takes u[i], v[i] and pixel 2i + 1 uo[i], vo[i]. Where y1 is not
  // null, a second row of luma with the same chroma goes into out1.
  void (*yuv2rgbSums)(const MByte *y, const MByte *y1, const MByte *u, const MByte *v, const MByte *uo,
                      const MByte *vo, MLong n, const PPTunedYuv2Rgb *k, uint16_t *const out[3],
                      uint16_t *const out1[3]);
  // A row pair of 2 x 2 blocks into 16-bit RGB with error carry, from the sums' high halves of
  // both rows (h[row][component], n of each); the carries go in and come out.
  void (*ditherRows)(const uint16_t *const h[2][3], MLong n, uint16_t carry[3], const PPTunedYuv2Rgb *k, MByte *out0,
                     MByte *out1);
  // Bilinear samples from the gathered neighbours of n pixels: a, b of the upper row (columns col
  // and col1), c, d of the lower; fx the low 16 bits of x + i dx, fy one fraction for the row.
  void (*bilinear)(const MByte *a, const MByte *b, const MByte *c, const MByte *d, MLong x, MLong dx, MLong fy,
                   MByte *out, MLong n);
  // The row gather planned once for rows read at the same positions: gatherPlan writes the plan
  // of out[i] = row[(x + i dx) >> 16], i < n, into plan (at most 128 + 3 n bytes), gatherPlanned
  // gathers a row by it. Null where the set has none (the row gather serves).
  void (*gatherPlan)(MLong x, MLong dx, MLong n, MByte *plan);
  void (*gatherPlanned)(const MByte *row, const MByte *plan, MByte *out);
};

// The kernel sets this processor runs, best first (null-terminated), and the set chosen at
// start-up (null where there is none).
const PPTunedKernels *const *PPTunedKernelSets();
extern const PPTunedKernels *const pp_tuned_kernels;
const PPTunedKernels *PPTunedKernelsSse2();
const PPTunedKernels *PPTunedKernelsAvx2();
// The AVX2 set with AVX-512 kernels for the dither twin, the bilinear rows, 4-byte RGB and, with
// AVX-512VBMI, the gathers and YUV into every packed RGB form (ampp_tuned_avx512.cpp).
const PPTunedKernels *PPTunedKernelsAvx512();
const PPTunedKernels *PPTunedKernelsNeon();

// Sub-handle set-up: whether a twin serves this sub-handle, with its arithmetic. Called after the
// template is planned.
void PPSetupTuned(MPPSubHandle *sh);
// Whether the one-pixel sub-handle of a split handle gives, over a whole rectangle, the bytes of its
// split into the block sub-handle's core and the strips around it: YUV to RGB twins whose core
// blocks start on even source columns (and rows, with halved chroma rows), where a block's chroma
// is every one of its pixels' own.
MBool PPTunedWholeRect(const MPPSubHandle *pixel, const MPPSubHandle *block, const MRECT &core);
// Converts the whole blocks of a call with the given kernels (the sub-handle must have a twin);
// calls it cannot serve go to the portable kernel.
void PPRunTuned(const MPPSubHandle *sh, const PPCall *call, const PPTunedKernels *k);
// Nearest samples along a row of bytes with the kernels' gather where they have one:
// out[i] = row[(x + i dx) >> 16] for i < n.
void PPTunedGather(const PPTunedKernels *k, const MByte *row, MLong x, MLong dx, MByte *out, MLong n);
// The twin of the hand-written I420 to 16-bit RGB routine with error carry and of the one-pixel
// template with error carry, unturned (ampp_tuned_dither.cpp): whether it serves the sub-handle
// (its arithmetic set up in *t), and the conversion of a call (the routine's unscaled calls
// starting on an odd source column go to the routine itself).
MBool PPSetupTunedDither(const MPPSubHandle *sh, PPTunedPlan *t);
// The twins' YUV-to-RGB arithmetic of a sub-handle's table (false where the clamps cannot give
// the clip table's bytes).
MBool PPTunedSetupYuv2Rgb(const MPPSubHandle *sh, PPTunedYuv2Rgb *k);
void PPRunTunedDither(const MPPSubHandle *sh, const PPCall *call, const PPTunedKernels *k);

#endif
