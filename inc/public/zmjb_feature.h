/* Facial-feature base: 4 to 16 feature points of one face (eye corners, points above the eyes,
 * mouth corners, top and bottom of the mouth, face sides, chin, nose) inside a face rectangle,
 * or with the face searched by the base itself.
 *
 * Points come back in image coordinates as (x, y) pairs of MLong, in the order of the mode:
 *
 *   mode 1: F0 F7 F8 F10            mode 5: F0 ... F11
 *   mode 2: mode 1, F15             mode 6: F0 ... F11, F15
 *   mode 3: mode 1, F12 F13 F14     mode 7: F0 ... F14
 *   mode 4: mode 3, F15             mode 8: F0 ... F15 (16 points, 128 bytes)
 *
 * In the upright face: F0 and F3 the outer and inner corner of the image-left eye, F4 and F7 the
 * inner and outer corner of the image-right eye, F1 F2 and F5 F6 two points above each eye, F8
 * and F10 the mouth corners, F9 and F11 the top and bottom of the mouth, F12 and F13 the left
 * and right face border near the mouth's height, F14 the chin, F15 the nose. */
#ifndef SP_ZMJB_FEATURE_H
#define SP_ZMJB_FEATURE_H

#include "sp_types.h"

SP_EXTERN_C_BEGIN

/* The caller's image: only the first plane is read (the luma plane of the planar formats). */
typedef struct FeatureDetectImage {
  MLong width;
  MLong height;
  MDWord format; /* 0x101, 0x105, 0x201, 0x204, 0x501-0x504, 0x601-0x603, 0x701, 0x801-0x803, 0xC01 */
  MLong pitch;   /* bytes per row of the first plane */
  MByte *plane;
} FeatureDetectImage;

/* One face: the rectangle (right and bottom the last column and row inside the face; a
 * rectangle reaching past the image is clipped to it), its orientation code (1 upright; 2, 3, 4
 * turned by 90, 270, 180 degrees; the rolled codes 5 to 12 by their nearest quarter turn), the
 * caller's point buffer and the mode. */
typedef struct FeatureDetectFace {
  MLong left;
  MLong top;
  MLong right;
  MLong bottom;
  MLong orientation;
  MLong *points;
  MLong mode; /* 1 to 8 */
} FeatureDetectFace;

/* Progress in percent, 0, the caller's parameter; a non-zero answer stops the search (result 6). */
typedef MLong (*FeatureDetectCallback)(MLong progress, MLong zero, MPVoid param);

/* Version record of the feature base: the three texts are held in place. */
typedef struct ZMJB_VersionInfo {
  MDWord codebase, major, minor, build;
  MChar version[20];
  MChar buildDate[24];
  MChar notice[48];
} ZMJB_VersionInfo;

/* The feature points of one face. 0 success; 2 invalid argument (null record, rectangle wholly
 * outside the image or under 20 x 20 pixels inside it, unsupported format, mode, or mode 8 on a
 * format other than 0x201, 0x501-0x504, 0x701, or a turned face in mode 8 on a format other
 * than 0x501-0x504); 4 out of memory; 6 stopped by the callback. All working memory comes from
 * hMem. */
SP_EXPORT MRESULT ZMJB_FeatureDetect(MHandle hMem, FeatureDetectImage *image, FeatureDetectFace *face,
                                     FeatureDetectCallback callback, MPVoid param);

/* Searches one upright face itself and finds its feature points: the face rectangle is written
 * into the face record (the orientation is not read). Formats 0x101, 0x105, 0x401, 0x402, 0x602,
 * 0x801 (16 bits per pixel) and 0x201, 0x204 (24). Without a face: default points from the
 * image's size and result 0. */
SP_EXPORT MRESULT ZMJB_FaceFeatureDetect(MHandle hMem, FeatureDetectImage *image, FeatureDetectFace *face,
                                         FeatureDetectCallback callback, MPVoid param);

SP_EXPORT const ZMJB_VersionInfo *Zarvent_Jolly_Base_GetVersion(void);

SP_EXTERN_C_END

#endif
