// ARM code templates (placeholder until the generator lands).
#include "ampp_internal.h"

MRESULT PPCompileTemplate(MPPSubHandle *sh) {
  (void)sh;
  return 1;
}

MLong PPGenerateWords(const MPPSubHandle *sh, uint32_t *words, MLong capacity) {
  (void)sh, (void)words, (void)capacity;
  return 0;
}
