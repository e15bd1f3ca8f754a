// The face and feature path: the base searches one upright face itself (the image shrunk to
// about 160 pixels, skin-coloured pixels marked, the face stump cascade run over them), then
// finds its feature points as the feature search does and, for the modes that ask for them, the
// face border on a copy of the region around the face.
#include <algorithm>
#include <cstring>

#include "fb_feature.h"

namespace {

constexpr float kSearchSide = 160.0f;

MLong path_bits(MDWord f) {
  switch (f) {
    case 0x101: case 0x105: case 0x401: case 0x402: case 0x602: case 0x801: return 16;
    case 0x201: case 0x204: return 24;
    default: return 0;
  }
}

inline bool is_rgb(MLong f) { return f == 0x101 || f == 0x105 || f == 0x201 || f == 0x204; }

// How the crop and the border read this path's formats: RGB as it is, the packed 16-bit luma
// and chroma layouts with the luma at the even bytes as 0x501, the swapped one as it is.
MLong read_format(MLong f) { return is_rgb(f) || f == FB_FORMAT_PACKED_SWAPPED ? f : 0x501; }

// Skin colour of a source pixel: RGB pixels with red above green less 10 and blue not above red;
// luma and chroma pixels by the two chroma bytes of their pixel pair.
bool skin(const AfImage *img, MLong f, MLong x, MLong y) {
  if (is_rgb(f)) {
    MLong b, g, r;
    fb_bgr_pixel(img, f, x, y, &b, &g, &r);
    return !(b > r || r < g - 10);
  }
  const MByte *row = img->imageData + MInt64(y) * img->widthStep;
  const MLong c1 = row[4 * (x / 2) + 1], c2 = row[4 * (x / 2) + 3];
  return 1773 * c1 <= 1403 * c2 + 47360 && 573 * c1 + 1403 * c2 >= 252980;
}

bool stop_requested(FeatureDetectCallback cb, MPVoid param, MLong percent) {
  return cb != nullptr && cb(percent, 0, param) != 0;
}

}  // namespace

extern "C" {

void fb_face_search_size(MLong w, MLong h, MLong *dw, MLong *dh, float *s) {
  *s = w < 160 && h < 160 ? 1.0f : float(w > h ? w : h) / kSearchSide;
  *dw = MLong(w / *s + 0.5);
  *dh = MLong(h / *s + 0.5);
}

MRESULT afDetectFaceAndFeature(MHandle hMem, const FbModels *models, const MByte *plane, MLong width, MLong height,
                               MLong bpp, MLong pitch, MLong format, MLong *faceRect, MLong *points,
                               FeatureDetectCallback cb, MPVoid param, MLong percent) {
  const AfImage src = {AF_IMAGE_TAG, width, height, AF_DEPTH_8U, bpp / 8, pitch, const_cast<MByte *>(plane)};
  const MLong rf = read_format(format);
  MLong dw, dh;
  float s;
  fb_face_search_size(width, height, &dw, &dh, &s);
  const MLong k = MLong(s * 1024);
  AfImage *det = JOLLYBASE_ecl_afCreateImage(dw, dh, AF_DEPTH_8U, 1, hMem);
  AfImage *mask = JOLLYBASE_ecl_afCreateImage(dw / 2 > 0 ? dw / 2 : 1, dh / 2 > 0 ? dh / 2 : 1, AF_DEPTH_8U, 1, hMem);
  FbHaarCascade *cascade = nullptr;
  if (det == nullptr || mask == nullptr || models->face == nullptr ||
      zmjb_LoadHidCascade(hMem, models->face, models->faceBytes, &cascade) != MOK) {
    afReleaseImage(&mask, hMem);
    afReleaseImage(&det, hMem);
    return MERR_NO_MEMORY;
  }
  auto src_at = [&](MLong i, MLong limit) { const MLong v = (512 + i * k) >> 10; return v < limit ? v : limit - 1; };
  for (MLong j = 0; j < dh; j++)
    for (MLong i = 0; i < dw; i++)
      det->imageData[MInt64(j) * det->widthStep + i] = MByte(fb_grey_pixel(&src, rf, src_at(i, width), src_at(j, height)));
  for (MLong j = 0; j < mask->height; j++)
    for (MLong i = 0; i < mask->width; i++)
      mask->imageData[MInt64(j) * mask->widthStep + i] = skin(&src, format, src_at(2 * i, width), src_at(2 * j, height));
  MLong rects[8] = {};
  const MLong found = DetectObject(hMem, det, mask, cascade, rects, 0, cb, param, percent);
  zmjb_afReleaseHidHaarClassifierCascade(&cascade, hMem);
  afReleaseImage(&mask, hMem);
  afReleaseImage(&det, hMem);

  if (found <= 0) {
    if (stop_requested(cb, param, percent)) return MERR_CANCELLED;
    std::memset(points, 0, sizeof(MLong) * 2 * FB_POINTS);
    points[0] = width / 4, points[1] = height / 4;
    points[14] = width - width / 4, points[15] = height / 4;
    points[16] = width / 8 + width / 4, points[17] = height / 2 + height / 8;
    points[20] = width / 8 + width / 2, points[21] = height / 2 + height / 8;
    return MOK;
  }
  for (int i = 0; i < 4; i++) faceRect[i] = std::min(MLong(rects[i] * s), (i % 2 ? height : width) - 1);
  MLong hmw = 0;
  float cs = 1.0f;
  AfImage *crop = CropToGray(hMem, &src, faceRect, 1, rf, &hmw, &cs);
  if (crop == nullptr) return MERR_NO_MEMORY;
  if (stop_requested(cb, param, percent / 2)) {
    afReleaseImage(&crop, hMem);
    return MERR_CANCELLED;
  }
  // This path runs no face-by-face eye search of its own: the eye centres come from the
  // eye-centre engine on the crop, as in the feature search.
  MLong p[2 * FB_POINTS] = {};
  const MRESULT res = fb_crop_features(hMem, models, crop, &src, hmw, cb, param, percent, p);
  if (res == MOK) fb_map_crop_points(p, faceRect, cs, 1, width, height, points);
  afReleaseImage(&crop, hMem);
  if (stop_requested(cb, param, percent)) return MERR_CANCELLED;
  return res;
}

MRESULT DetectFaceAndFeature(MHandle hMem, const FbModels *models, const MByte *plane, MLong width, MLong height,
                             MLong bpp, MLong *faceRect, MLong *points) {
  if (models == nullptr || plane == nullptr || faceRect == nullptr || points == nullptr || width <= 0 || height <= 0 ||
      (bpp != 16 && bpp != 24))
    return MERR_INVALID_PARAM;
  MLong p[2 * FB_POINTS] = {};
  const MRESULT res = afDetectFaceAndFeature(hMem, models, plane, width, height, bpp, (width * bpp / 8 + 3) & ~3,
                                             bpp == 16 ? 0x101 : 0x201, faceRect, p, nullptr, nullptr, 100);
  if (res == MOK) {
    const int sel[4] = {0, 7, 8, 10};
    for (int i = 0; i < 4; i++) points[2 * i] = p[2 * sel[i]], points[2 * i + 1] = p[2 * sel[i] + 1];
  }
  return res;
}

MRESULT ZMJB_FaceFeatureDetect(MHandle hMem, FeatureDetectImage *image, FeatureDetectFace *face,
                               FeatureDetectCallback cb, MPVoid param) {
  if (image == nullptr || face == nullptr || face->points == nullptr) return MERR_INVALID_PARAM;
  const MLong bpp = path_bits(image->format);
  const MLong W = image->width, H = image->height;
  if (bpp == 0 || W <= 0 || H <= 0 || image->plane == nullptr || face->mode < 1 || face->mode > 8 ||
      MInt64(image->pitch) < MInt64(W) * (bpp / 8))
    return MERR_INVALID_PARAM;
  const bool border = face->mode == 3 || face->mode == 4 || face->mode == 7 || face->mode == 8;
  const MLong percent = border ? 85 : 100;
  MLong p[2 * FB_POINTS] = {}, rect[4] = {};
  MRESULT res = afDetectFaceAndFeature(hMem, fb_default_models(), image->plane, W, H, bpp, image->pitch,
                                       MLong(image->format), rect, p, cb, param, percent);
  if (res != MOK) return res;
  face->left = rect[0], face->top = rect[1], face->right = rect[2], face->bottom = rect[3];
  if (border && rect[2] > rect[0]) {
    // The region around the face (50 pixels to either side, 100 below) at full size.
    const AfImage src = {AF_IMAGE_TAG, W, H, AF_DEPTH_8U, bpp / 8, image->pitch, image->plane};
    const MLong region[4] = {rect[0] - 50, rect[1], rect[2] + 50, rect[3] + 100};
    res = fb_border_on_region(hMem, &src, read_format(MLong(image->format)), region, 1, 0, rect, p, cb, param);
  }
  fb_copy_mode_points(face->mode, p, face->points);
  return res;
}

}  // extern "C"
