// Face contours from the host (the points of SetOutLine reach the engine unchanged): every shape the
// engine builds from them — eye, lip and mouth masks, curves, and blush on both cheeks — must stay
// inside its buffers whatever the geometry.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "afm_base.h"
#include "afm_makeup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 * 95 * 2 + 1) return 0;
  static std::vector<MByte> poolMem(4u << 20);
  MHandle pool = MMemMgrCreate(poolMem.data(), (MLong)poolMem.size());
  AfmEngine *e = nullptr;
  if (AFM_InitialEngine(pool, &e) != 0) return 0;
  std::vector<MLong> contour(190);
  for (int i = 0; i < 190; ++i) contour[i] = (int16_t)(data[2 * i] | data[2 * i + 1] << 8);
  const int intensity = data[380] % 101;
  static std::vector<MByte> plane;
  if (plane.empty()) {
    plane.resize(32 * 32);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const int d = (x - 16) * (x - 16) + (y - 16) * (y - 16);
        plane[y * 32 + x] = (MByte)(d >= 256 ? 0 : 255 - d);
      }
  }
  static MPOINT keys[3] = {{2, 26}, {15, 2}, {28, 30}};
  AfmModel model{};
  model.image.u32PixelArrayFormat = AFM_FMT_GRAY1;
  model.image.i32Width = 32;
  model.image.i32Height = 32;
  model.image.ppu8Plane[0] = plane.data();
  model.image.pi32Pitch[0] = 32;
  model.pKeyPoints = keys;
  model.lKeyPointNum = 3;
  std::vector<MByte> yuyv(128 * 96 * 2, 128);
  ASVLOFFSCREEN img{};
  img.u32PixelArrayFormat = AFM_FMT_YUYV;
  img.i32Width = 128;
  img.i32Height = 96;
  img.ppu8Plane[0] = yuyv.data();
  img.pi32Pitch[0] = 256;
  if (AFM_SetInputFaceOutline(e, contour.data(), 95) == 0) {
    AFM_SetInputImage(e, &img);
    AfmAreaMask m1, m2;
    AfmCurve c1, c2;
    AFM_GetEyeMask(e, &m1, &m2);
    AFM_GetEyeCurve(e, &c1, &c2);
    AFM_GetEyebrowCurve(e, &c1, &c2);
    AFM_GetCheekCurve(e, &c1);
    AFM_GetLipCurve(e, &c1, &c2);
    AFM_EnableAdaptiveLipMask(e, data[380] & 1);
    AFM_GetLipMask(e, &m1);
    AFM_GetMouthMask(e, &m1);
    AFM_SetBlushModel(e, &model);
    AFM_SetBlushIntensity(e, intensity);
    AFM_Blush(e, &img);
  }
  AFM_UnInitialEngine(e);
  return 0;
}
