// Internal records of the pixel post-processor shared by the front end, the colour tables, the
// portable conversion kernels and the ARM code templates.
//
// Coordinates. A handle maps a destination window {dstX, dstY, dstW, dstH} onto a source window
// {srcX, srcY, srcW, srcH}. Conversion routines work in routine coordinates: the destination window
// turned back into the source's orientation (axes exchanged when the swap bit is set), with origin
// {routineX, routineY}. Routine pixel (u, v) samples the source at column position
// (u - routineX) * stepX + (srcX << 16) (16.16) and row position likewise, and lands on destination
// pixel DstOf(u, v): relative coordinates, exchanged under swap, then mirrored left-right and
// up-down inside the destination window. Destination plane p of pixel (X, Y) is at
// plane + (Y / vdiv) * pitch + offset + ((X ^ toggle) / hdiv) * step.
#ifndef SP_AMPP_INTERNAL_H
#define SP_AMPP_INTERNAL_H

#include <cstdint>

#include "ampostprocess.h"
#include "mpbase.h"

// Internal pixel codes.
enum : MLong {
  PP_CODE_RGB = 0x100,
  PP_CODE_GREY = 0x280,
  PP_CODE_I420 = 0x401,
  PP_CODE_NV21 = 0x70000002,
  PP_CODE_NV12 = 0x70000003,
  PP_CODE_YYUV = 0x70000008,
  PP_CODE_YYVU = 0x70000009
};

// Colour standards.
enum : MLong { PP_STD_601 = 0x10001, PP_STD_601_FULL = 0x10002, PP_STD_709 = 0x20001, PP_STD_709_FULL = 0x20002 };

// Internal description of an image descriptor (MMapPixel).
struct MPPPixelDesc {
  MLong lCode;
  MLong lWidth, lHeight;
  MLong lBitsOrStd; // RGB and palette: bits per pixel; YUV, grey, two-plane: colour standard
  MLong lW4[6];     // RGB: blue, green, red masks (words 4-6); YUV: h factors Y, U, V, v factors Y, U, V
  const MByte *pPalette;
};

MRESULT MMapPixel(MPPPixelDesc *pOut, const MPPImageDesc *pDesc);

// Rectangle and mask helpers of the front end ({left, top, right, bottom}, right and bottom
// exclusive). The mirrors reflect r inside window: top' = wt + wb - bottom, bottom' = wt + wb - top
// (left and right likewise); AdjustRect clamps each edge of r into bounds.
void RectCopy(MRECT *pDst, const MRECT *pSrc);
void MSwapRect(MRECT *pRect);
void FlipUpDownRect(const MRECT *pWindow, MRECT *pRect);
void MFlipLeftRightRect(const MRECT *pWindow, MRECT *pRect);
void AdjustRect(MRECT *pRect, const MRECT *pBounds);
// Number of set bits of a channel mask, and the index of its lowest set bit (0 for an empty mask).
MLong MGetMaskSize(MDWord dwMask);
MLong MGetMaskPos(MDWord dwMask);

// Side kinds.
enum PPKind { PP_KIND_RGB = 0, PP_KIND_PALETTE = 1, PP_KIND_YUV = 2, PP_KIND_GREY = 3 };

// One sample channel of a YUV side: Y, U or V, read from caller plane `plane`.
struct PPChannel {
  MLong plane;  // caller plane index 0..2
  MLong offset; // byte offset inside a sample group (packed layouts)
  MLong step;   // bytes per (subsampled) column
  MLong hdiv, vdiv;
};

// Everything the kernels need to know of one side.
struct PPSide {
  MPPPixelDesc pd;
  PPKind kind;
  MLong bpp;             // RGB and palette: bits per pixel
  MLong pos[3], size[3]; // RGB: bit position and width of red, green, blue
  MLong extraPos;        // 32-bit RGB: bit position of the fourth byte, else -1
  MLong nChannels;       // YUV: 3; grey 1
  PPChannel ch[3];       // YUV and grey: Y, U, V
  MLong lumaToggle;      // 1 for packed 4:2:2 layouts whose first luma byte is the second pixel
  MLong standard;        // YUV and grey: colour standard
  MLong planes;          // caller planes used
  MBool twoPlaneVFirst;  // V-first two-plane id (plane fix-up when plane 2 is null)
};

MRESULT PPSetupSide(PPSide *pSide, const MPPPixelDesc &pd);

// Conversion classes.
enum PPClass { PP_YUV2YUV = 0, PP_YUV2RGB = 1, PP_RGB2RGB = 2, PP_RGB2YUV = 3 };

// Colour tables (amhelper.cpp).
MLong MUL16x32_8Bit(MLong a, MLong b);
struct PPAdjust {
  MLong brightness, contrast, saturation; // already clamped to [-128, 128]
};
MLong MCMul(MLong k, MBool chroma, const PPAdjust &adj);
MLong MCAdd(MLong base, MLong chromaSum, const PPAdjust &adj);
// YUV-to-RGB table for a destination whose component widths are given (16-bit form when every
// width is 5 or 6 and the destination has 16 bits per pixel). Returns the size, 0 on failure.
struct PPYuv2RgbLayout {
  MLong size;        // 4352 or 3552
  MLong clipLen;     // bytes of clip tables at the start
  MLong offY, offU, offV; // byte offsets of the three word arrays
  MBool sixteen;     // clip tables hold final-width components
  MLong shift[3];    // index shift per component R, G, B (20, or 28 - width)
  MLong clipLo[3], clipHi[3]; // valid index range per component
  // The terms the three word arrays are made of (clip biases included in the constants):
  // T_Y[i] = 16 i yg; T_U[i] = (bc + 32768 + i ub) >> 12 | (i ug) >> 12; T_V[i] likewise with
  // rc, vr and gc, vg (each half the 16 bits from bit 12 up).
  MLong yg, ub, ug, vr, vg, rc, gc, bc;
};
MByte *PPBuildYuv2RgbTable(MLong srcStandard, const PPSide &dst, const PPAdjust &adj, PPYuv2RgbLayout *pLayout);
MByte *PPBuildYuv2YuvTable(MLong srcStandard, MLong dstStandard, const PPAdjust &adj);
extern const MLong MYUV2RGB601[8], MYCBCR2RGB601[8], MYUV2RGB709[8], MYCBCR2RGB709[8];
extern const MLong MRGB2YUV601_DSP[9], MRGB2YCBCR601_DSP[9], MRGB2YUV709_DSP[9], MRGB2YCBCR709_DSP[9];

// RGB to YUV with the destination standard's shift-and-add formulas (and the level-3 form).
void PPRgbToYuv(MLong standard, MBool dsp, MLong r, MLong g, MLong b, MLong *y, MLong *u, MLong *v);
// The shift-and-add formula of one output (Y, U or V) of a standard:
// min(k[0] r + k[1] g + k[2] b + off, max) >> shift.
struct PPRgbToYuvFormula {
  MLong k[3];
  MLong off, max, shift;
};
const PPRgbToYuvFormula *PPRgbToYuvFormulas(MLong standard); // Y, U, V

// Arithmetic of the tuned twins (ampp_tuned.h), made once per sub-handle.
// Packed RGB layouts they take: 16 bits with components at any positions, and byte components in
// the orders B, G, R and R, G, B with or without a fourth byte after them.
enum PPTunedForm { PP_TF_16 = 0, PP_TF_BGR, PP_TF_RGB, PP_TF_BGRX, PP_TF_RGBX };
// Chroma rows the YUV-to-RGB row kernels read: two planes, or one of byte pairs.
enum PPTunedChroma { PP_TC_PLANES = 0, PP_TC_UV, PP_TC_VU };
inline int PPTunedFormBytes(int form) { return form == PP_TF_16 ? 2 : form <= PP_TF_RGB ? 3 : 4; }
// A half of a table word: the 16 bits from bit 12 up of c + x m (x the 8-bit sample), which are
// the high half of 16 c + x 16 m (mod 2^32): the multiplier and constant are kept times 16.
struct PPTunedTerm {
  uint32_t m, c;
  // m as 128 a + b (b in 0..127, a in 16 signed bits): b in the low and a in the high half, for a
  // 16-bit multiply-add of (x, x << 7); 0 where a does not fit (the 32-bit product serves).
  uint32_t madd;
};
struct PPTunedYuv2Rgb {
  uint16_t kl, kh;    // luma term Y * 16 * gain: multiplier halves
  // The halves of a U word, blue (high) and green share (low), and of a V word, red (high) and
  // green share (low); the low halves come xor 0x8000 (0x80000000 added to their constants), so
  // that a signed compare finds their carry and their sum is still the green sum's.
  PPTunedTerm ub, ugx, vr, vgx;
  int16_t shift[3];   // clip index = (int16) high half of the sum >> shift, per R, G, B
  int16_t bias[3];    // component = clamp(index - bias, 0, max)
  int16_t max[3];
  int32_t form;  // destination layout (PPTunedForm)
  int32_t pos[3]; // 5-6-5 forms: bit position of red, green and blue
  uint8_t alpha;  // the fourth byte of 4-byte forms
  uint16_t carryMask[3]; // error carry: the bits of a component's sum from bit 20 up that carry on
};
struct PPTunedRgb2Yuv {
  // Per output Y, U, V: the formula's weights, constant, limit and shift.
  int16_t k[3][3];
  uint16_t off[3], max[3];
  int16_t shift[3];
  int32_t form;           // source layout (PPTunedForm)
  int32_t pos[3], size[3]; // 16-bit form: bit position and width of red, green, blue
};
struct PPTunedPlan {
  MBool on;
  MBool toRgb;       // YUV to RGB, else RGB to YUV or (toPacked) YUV to YUV
  MLong chroma;      // YUV side: 0 chroma planes, 1 interleaved chroma plane, 2 packed 4:2:2
  MLong cvdiv;       // YUV side: chroma rows per image row divisor (1 or 2)
  MBool vFirst;      // interleaved or packed: V is the first chroma byte
  MBool lumaFirst;   // packed: Y c0 Y c1 (else c0 Y c1 Y)
  MBool pixel;       // the one-pixel template (YUV to RGB): every pixel reads its own chroma
  MBool toPacked;    // YUV with chroma planes to packed 4:2:2, samples copied (the fields above
                     // describe the packed side)
  MLong srcCvdiv;    // toPacked: the source's chroma rows divisor (1 or 2)
  MBool sampled;     // YUV to RGB of 2 x 2 blocks through tables of sample positions (scaled,
                     // turned or mirrored); the source's channels are addressed as they are
  int8_t chromaFrom[4]; // sampled, filtered: the block position (dx + 2 dy) whose chroma each position takes
  MBool copy;        // sampled: YUV copied into planes of halved chroma (else converted to RGB)
  MBool transposed;  // copy: turned at unit scale from planes of bytes, each plane transposed
  MBool rgbTurned;   // RGB to planar 4:2:0 turned at unit scale: converted unturned, then transposed
  MBool rowsTurned;  // YUV to RGB turned at unit scale, the blocks' chroma the unturned twin's:
                     // converted unturned, then the pixels turned
  MBool dither;      // I420 to 16-bit RGB with error carry (the hand-written routine's twin)
  MBool filtered;    // YUV (chroma halved across) to RGB of 2 x 2 blocks resized bilinearly, unturned
                     // or turned
  PPTunedYuv2Rgb y2r;
  PPTunedRgb2Yuv r2y;
};

// Templates (routine shapes) whose behaviour the portable kernels and the ARM generator share.
enum PPTemplate {
  PP_T_NONE = 0,
  PP_T_ANY2ANY = 1,        // one pixel per step, nearest or bilinear
  PP_T_ANY2ANY_STRETCH,    // 2x2 blocks, nearest or bilinear
  PP_T_ANY2ANY_FIX,        // unscaled 2x2 blocks
  PP_T_VIDEO_2X2,          // unscaled 2x2 video blocks (also the exact 2x zoom)
  PP_T_RGB_2X2_STRETCH,    // scaled 2x2 blocks into RGB, nearest
  PP_T_YUV_4X4_STRETCH     // scaled 4x4 blocks into YUV, nearest, one pass per plane
};

// Hand-written routines.
enum PPHandWritten {
  PP_H_NONE = 0,
  PP_H_YYUV_RGB565_NORESAMPLE,
  PP_H_I420_RGB565_NORESAMPLE,
  PP_H_I420_RGB565,
  PP_H_I420_NV21_NORESAMPLEROTATE,
  PP_H_RGB888_RGB565_DITHER_NORESAMPLE,
  PP_H_RGB888_RGB565_DITHER,
  PP_H_I420_BILINEAR,
  PP_H_I420_BILINEAR_90,
  PP_H_I420_BILINEAR_270,
  PP_H_I420_NV12_NORESAMPLE,
  PP_H_I420_NV12_RESAMPLE,
  PP_H_I420_NV12_RESAMPLE_90,
  PP_H_I420_NV12_RESAMPLE_270
};

// How a template walks its blocks, derived once per sub-handle.
struct PPPlan {
  PPTemplate tmpl;
  MLong bw, bh;        // block size in routine pixels (1, 2 or 4); exact 2x zoom: computed pixels
  MBool zoom2;         // every computed pixel fills a 2x2 destination block
  MBool bilinear;      // filtered sampling with the centred start
  MBool hclamp, vclamp;
  MBool perPlanePass;  // 4x4 template: chroma stored at block positions divisible by the divisors
  MLong order[16];     // entry visiting order inside a block (indices into row-major positions)
  MBool loadC[16];     // the entry loads its own chroma (else it reuses the last loaded)
  MBool storeC[16];    // the entry stores chroma
  MBool dither;        // 16-bit RGB destination with error carry
  MBool dsp;           // RGB to YUV through the Q14 multiply-accumulate form
};

struct MPPSubHandle;

// Per-call arguments of a routine: routine rectangle and the caller's planes and pitches.
struct PPCall {
  MLong x0, y0, x1, y1; // routine coordinates, x1 and y1 exclusive
  MByte *dst[3];
  MLong dstPitch[3];
  const MByte *src[3];
  MLong srcPitch[3];
};

typedef void (*PPRoutine)(const MPPSubHandle *sh, const PPCall *call);
// Generated routine: r0 the call record, r1 the sub-handle.
typedef void (*PPGenRoutine)(const PPCall *call, const MPPSubHandle *sh);

struct MPPSubHandle {
  MLong lRoutineKind;   // 1 hand-written, 0 template
  PPRoutine pfnRoutine; // portable routine (hand-written or the template's portable kernel)
  PPGenRoutine pfnGenerated; // generated code, when compiled and runnable
  MHandle hCode;        // code buffer of the generated routine
  MLong lLevel;         // word 2
  MLong lOrientation;   // word 1
  MLong lSampling;      // word 0
  MLong lBlock;         // block path after the front end's choices
  MBool bDither;        // word 5 (only kept for 16-bit RGB destinations)
  MBool bSwap, bMirrorLR, bMirrorUD;
  // Windows (after the aspect fit).
  MLong srcX, srcY, srcW, srcH;
  MLong dstX, dstY, dstW, dstH;
  MLong routineX, routineY; // destination window origin in routine coordinates
  MLong clip[4];            // source clip rectangle {l, t, r, b}
  MLong stepX, stepY;       // 16.16 source pixels per destination pixel
  MLong invX, invY;
  MBool bResample;
  MLong mapBounds[4];       // first and last routine column and row sampling inside the clip
  PPSide src, dst;
  PPClass cls;
  MBool bTableYuv;          // YUV-to-YUV through the lookup table
  MByte *pTable;            // conversion table (owned)
  MLong lTableSize;
  MByte *pPalette;          // a palette source's entries, copied at creation (owned)
  PPYuv2RgbLayout rgbLayout;
  MLong alpha;
  PPAdjust adj;             // brightness, contrast, saturation after clamping
  PPPlan plan;
  PPHandWritten hand;
  PPTemplate tmpl;
  MLong lCodeWords;         // size of the generated routine in words
  PPTunedPlan tuned;        // tuned twin of the template, when one serves it
};

// Sub-handle i (0..2) of a handle, or null.
const MPPSubHandle *PPSubHandleOf(MPPHandle h, int i);

// Portable template kernels (ampp_ccode_any2any.cpp).
MRESULT PPPlanTemplate(MPPSubHandle *sh, PPTemplate tmpl);
void PPRunTemplate(const MPPSubHandle *sh, const PPCall *call);
void PPRunPlan(const MPPSubHandle *sh, const PPPlan &plan, const PPCall *call);
// Hand-written routines (ampp_handwritten.cpp).
PPRoutine PPHandWrittenRoutine(PPHandWritten which);

// A twin that turns the whole rectangle in tiles of its own (RGB into planes, YUV into RGB
// unscaled or bilinear, plane transposes) takes the block cores of all the rotated bands of destination rectangle r in one
// call, which reads the source along whole rows instead of strips one band wide; only where the
// bands' cores tile one grid of blocks (every band but the last in routine order a whole number of
// blocks wide), so that the blocks, and with them the bytes, are the bands' own. Gives that call's
// rectangle (its planes and pitches kept from *all), or false where the bands go one by one.
MBool PPTurnedCoreInOne(const MPPSubHandle *sh, const MRECT &r, MLong band, PPCall *all);

// Destination pixel of routine pixel (u, v).
inline void PPDstOf(const MPPSubHandle *sh, MLong u, MLong v, MLong *x, MLong *y) {
  MLong a = u - sh->routineX, b = v - sh->routineY;
  if (sh->bSwap) {
    MLong t = a;
    a = b;
    b = t;
  }
  if (sh->bMirrorLR) a = sh->dstW - 1 - a;
  if (sh->bMirrorUD) b = sh->dstH - 1 - b;
  *x = sh->dstX + a;
  *y = sh->dstY + b;
}

// Address of channel c of a side at pixel (x, y) of that side.
inline MByte *PPAddr(const PPSide &s, MByte *const planes[3], const MLong pitches[3], int c, MLong x, MLong y) {
  const PPChannel &ch = s.ch[c];
  MLong col = c == 0 ? (x ^ s.lumaToggle) : x / ch.hdiv;
  return planes[ch.plane] + (y / ch.vdiv) * pitches[ch.plane] + ch.offset + col * ch.step;
}

// Code generation (ARM templates, amdyncode.cpp). Returns 0, -1 (no code memory), -2 (lock
// failed) or 1 when the template does not generate this case, or its pages cannot be made
// executable (the portable kernel then serves it). On hosts that cannot run A32 code the routine
// is still generated into ordinary memory when `words` is given (for checking).
MRESULT PPCompileTemplate(MPPSubHandle *sh);

// The code-buffer calls the compiler makes (the platform's, unless a test puts others in to make a
// buffer fail).
struct PPCodeBufferCalls {
  MHandle (*alloc)(MDWord bytes);
  MPVoid (*lock)(MHandle code, MDWord bytes);
  MRESULT (*unlock)(MHandle code);  // written: turned executable, or an error
  void (*release)(MHandle code);
};
extern PPCodeBufferCalls g_ppCodeBuffer;
MLong PPGenerateWords(const MPPSubHandle *sh, uint32_t *words, MLong capacity);

#endif
