// Serialised template models from the host: AFM_SetModelData parses them, and a blush model that
// it accepts is then placed on a small face, so the key points and sizes it carries are exercised.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "afm_base.h"
#include "afm_makeup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 16)) return 0;
  static std::vector<MByte> poolMem(4u << 20);
  MHandle pool = MMemMgrCreate(poolMem.data(), (MLong)poolMem.size());
  AfmEngine *e = nullptr;
  if (AFM_InitialEngine(pool, &e) != 0) return 0;
  // A plain face: 95 points spread over a 96 x 96 picture.
  std::vector<MLong> contour(190);
  for (int i = 0; i < 95; ++i) {
    contour[2 * i] = 10 + (i * 37) % 76;
    contour[2 * i + 1] = 10 + (i * 53) % 76;
  }
  AFM_SetInputFaceOutline(e, contour.data(), 95);
  std::vector<MByte> copy(data, data + size);  // exact-size buffer: any over-read is caught
  if (AFM_SetModelData(e, copy.data(), (MLong)copy.size()) == 0) {
    std::vector<MByte> yuyv(96 * 96 * 2, 128);
    ASVLOFFSCREEN img{};
    img.u32PixelArrayFormat = AFM_FMT_YUYV;
    img.i32Width = 96;
    img.i32Height = 96;
    img.ppu8Plane[0] = yuyv.data();
    img.pi32Pitch[0] = 192;
    MRECT l, r;
    AFM_SetBlushIntensity(e, 60);
    AFM_Blush(e, &img);
    AFM_GetBlushArea(e, &l, &r);
  }
  AFM_UnInitialEngine(e);
  return 0;
}
