/* Constant tables of the PNG decoder. */
#ifndef SP_PNGDEC_TBL_H
#define SP_PNGDEC_TBL_H

#include <stdint.h>

extern const uint16_t am_len_base[29];
extern const uint8_t am_len_extra[29];
extern const uint16_t am_dist_base[30];
extern const uint8_t am_dist_extra[30];
extern const uint8_t am_clen_order[19];

#endif
