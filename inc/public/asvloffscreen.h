/* The image record handed between the host interface and the engines. */
#ifndef SP_ASVLOFFSCREEN_H
#define SP_ASVLOFFSCREEN_H

#include "sp_types.h"

SP_EXTERN_C_BEGIN

/* Pixel-array formats (ASVLFormatCode). */
#define ASVL_PAF_RGB16_B5G6R5 0x101
#define ASVL_PAF_RGB16_R5G6B5 0x105
#define ASVL_PAF_RGB24_B8G8R8 0x201
#define ASVL_PAF_RGB24_R8G8B8 0x204
#define ASVL_PAF_BGRA8888 0x302
#define ASVL_PAF_ARGB8888 0x304
#define ASVL_PAF_RGBA8888 0x305
#define ASVL_PAF_YUYV 0x501
#define ASVL_PAF_I420 0x601
#define ASVL_PAF_NV12 0x801
#define ASVL_PAF_NV21 0x802
#define ASVL_PAF_GRAY 0x701

typedef struct __tag_ASVL_OFFSCREEN {
  MDWord u32PixelArrayFormat;
  MLong i32Width;
  MLong i32Height;
  MByte *ppu8Plane[4];
  MLong pi32Pitch[4];
} ASVLOFFSCREEN, *LPASVLOFFSCREEN;

/* Face contour: 95 (x, y) points. */
#define SP_OUTLINE_POINTS 95

SP_EXTERN_C_END

#endif
