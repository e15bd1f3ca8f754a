/* Trained cascade tables compiled into the library: little-endian byte arrays in the layouts
 * the cascade loaders read, 4-byte aligned. Each `<name>_bytes` is the table's length. Mirror
 * tables (left-right mirrors of a parent) hold only what the mirror changes and are loaded with
 * their parent. How each table was trained and how well it does: models/MODELS.md. */
#ifndef SP_MODELS_H
#define SP_MODELS_H

#include "sp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* LUT Haar face cascades (candidate verification). */
extern const MByte afFaceModelTable[];
extern const MLong afFaceModelTable_bytes;

/* Sparse face cascades (face search). */
extern const MByte afSmallFaceSparseModelTable[];
extern const MLong afSmallFaceSparseModelTable_bytes;

#ifdef __cplusplus
}
#endif

#endif
