// A stand-in feature base for measuring the outline search on its own: the 16 feature points are
// the default outline's points in the face box (no look at the pixels), so that the search starts
// from the box alone. Linked only into sp-outline-frombox, never into the library.
#include "gvs_outline.h"

extern "C" MRESULT ZMJB_FeatureDetect(MHandle, FeatureDetectImage *image, FeatureDetectFace *face,
                                      FeatureDetectCallback, MPVoid) {
  if (image == nullptr || face == nullptr || face->points == nullptr) return 2;
  const GvsRect r{face->left, face->top, face->right - face->left, face->bottom - face->top};
  GvsIPoint m[GVS_POINTS];
  Rect2Guess(&r, m, map_x, map_y);
  const int at[15] = {39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 4, 14, 9};
  for (int k = 0; k < 15; ++k) {
    face->points[2 * k] = m[at[k]].x;
    face->points[2 * k + 1] = m[at[k]].y;
  }
  face->points[30] = (m[67].x + m[70].x) / 2;
  face->points[31] = (m[67].y + m[70].y) / 2;
  return 0;
}
