// The codec fuzz targets' manager: made once per process, with every codec registered.
#pragma once

#include "amcm.h"
#include "mcodec.h"

inline MHandle CodecManager() {
  static MHandle mgr = [] {
    MHandle m = nullptr;
    AMCM_Create(nullptr, &m);
    MdUtilsRegisterCodecs(m);
    return m;
  }();
  return mgr;
}
