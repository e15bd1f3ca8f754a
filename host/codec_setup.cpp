// The codec component manager of the host interface: made at Init, ended at Done.
#include "aff_save.h"
#include "amcm.h"
#include "mcodec.h"

extern "C" {

MHandle createAMCM(void) {
  MHandle mgr = nullptr;
  if (AMCM_Create(nullptr, &mgr) != 0) return nullptr;
  // Registration results are not examined: a missing codec shows when a file needs it.
  AMCM_RegisterEx(mgr, MCODEC_ID_PNG_DECODER, MCODEC_CLASS_DECODER, 4, 3, MDecoder_PNGCreate2);
  AMCM_RegisterEx(mgr, MCODEC_ID_BMP_DECODER, MCODEC_CLASS_DECODER, 1, 3, MDecoder_BMPCreate);
  AMCM_RegisterEx(mgr, MCODEC_ID_JPEG_DECODER, MCODEC_CLASS_DECODER, 2, 3, MDecoder_AJL2Create);
  AMCM_RegisterEx(mgr, MCODEC_ID_JPEG_ENCODER, MCODEC_CLASS_ENCODER, 2, 3, MEncoder_AJL2Create);
  // The full-size save writes a bitmap for a destination named .bmp.
  AMCM_RegisterEx(mgr, MCODEC_ID_BMP_ENCODER, MCODEC_CLASS_ENCODER, 1, 3, MEncoder_BMPCreate);
  return mgr;
}

MRESULT destroyAMCM(MHandle mgr) { return AMCM_Destroy(mgr); }

}  // extern "C"
