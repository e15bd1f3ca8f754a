// The trained contour model, compiled in from its binary blob (written by
// tools/outline_train/train_outline.sh; layout in gvs_model.h).
#include "gvs_model.h"

#ifndef GVS_MODEL_BLOB
#error "GVS_MODEL_BLOB names the model blob"
#endif

__asm__(".section .rodata.gvs_model,\"a\"\n"
        ".balign 16\n"
        ".global g_faceoutline_data\n"
        ".type g_faceoutline_data, %object\n"
        "g_faceoutline_data:\n"
        ".incbin \"" GVS_MODEL_BLOB "\"\n"
        ".size g_faceoutline_data, . - g_faceoutline_data\n"
        ".previous\n");
