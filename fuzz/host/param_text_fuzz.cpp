// Parameter text and directory configuration from arbitrary bytes: the reader must stay inside
// its buffers, and the text it writes must read back to the same parameters.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "aff_context.h"

// Colours beyond the colour count are not written (nothing uses them).
static AffParamBlock Used(AffParamBlock b) {
  for (MLong i = b.lBlushColorNum; i < AFF_MAX_COLORS; ++i) b.dwBlushColor[i] = 0;
  for (MLong i = b.lEyeShadowColorNum; i < AFF_MAX_COLORS; ++i) b.dwEyeShadowColor[i] = 0;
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
  const AffParamBlock read = Used(ctx->params);
  aff_load_model(ctx, first, nullptr);
  const AffParamBlock again = Used(ctx->params);
  if (std::memcmp(&read, &again, sizeof read) != 0) std::abort();
  if (aff_save_model(ctx, second, sizeof second) != 0 || std::strcmp(first, second) != 0) std::abort();
  return 0;
}
