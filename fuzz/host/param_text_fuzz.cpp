// Parameter text and directory configuration from arbitrary bytes: the reader must stay inside
// its buffers, and the text it writes must read back to the parameters it carries.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "aff_context.h"

// What a written text carries: colours beyond the colour count are not written (nothing uses them),
// the type is written as 0, and the stock brow lines that close the brow section set the brow fields.
static AffParamBlock Carried(AffParamBlock b) {
  for (MLong i = b.lBlushColorNum; i < AFF_MAX_COLORS; ++i) b.dwBlushColor[i] = 0;
  for (MLong i = b.lEyeShadowColorNum; i < AFF_MAX_COLORS; ++i) b.dwEyeShadowColor[i] = 0;
  b.lParamType = 0;
  b.lEyeBrowEnable = 0;
  b.lEyeBrowIntensity = 5;
  b.dwEyeBrowColor = 0x917573;
  std::memset(b.szEyeBrowTemplate, 0, sizeof b.szEyeBrowTemplate);
  std::strcpy(b.szEyeBrowTemplate, "eyebrown4.bmp");
  b.lEyeBrowThicknessEnable = 1;
  b.lEyeBrowThicknessIntensity = 50;
  return b;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FaceContext *ctx = [] {
    FaceContext *c = nullptr;
    if (aff_init(nullptr, &c) != 0) std::abort();
    return c;
  }();
  const std::string text(reinterpret_cast<const char *>(data), size);
  aff_load_model(ctx, text.c_str(), text.c_str());
  static char first[16384], second[16384];
  if (aff_save_model(ctx, first, sizeof first) != 0) std::abort();
  const AffParamBlock read = Carried(ctx->params);
  aff_load_model(ctx, first, nullptr);
  const AffParamBlock again = Carried(ctx->params);
  if (std::memcmp(&read, &again, sizeof read) != 0) std::abort();
  // A text read back once reads back to itself.
  static char third[16384];
  if (aff_save_model(ctx, second, sizeof second) != 0) std::abort();
  aff_load_model(ctx, second, nullptr);
  if (aff_save_model(ctx, third, sizeof third) != 0 || std::strcmp(second, third) != 0) std::abort();
  return 0;
}
