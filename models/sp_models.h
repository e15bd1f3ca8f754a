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

/* LUT Haar face cascades (candidate verification): frontal, turned (about 60 degrees) and its
 * mirror, rolled (about 30 degrees) and its mirror. */
extern const MByte afFaceModelTable[];
extern const MLong afFaceModelTable_bytes;
extern const MByte afFaceModelTableyaw60[];
extern const MLong afFaceModelTableyaw60_bytes;
extern const MByte afFaceModelTableyawn60[];
extern const MLong afFaceModelTableyawn60_bytes;
extern const MByte afFaceModelTableRoll30[];
extern const MLong afFaceModelTableRoll30_bytes;
extern const MByte afFaceModelTableRolln30[];
extern const MLong afFaceModelTableRolln30_bytes;

/* Sparse face cascades (face search): frontal, turned (about 60 degrees, boosted on turned faces
 * synthesised from the kit's photos) and its mirror, rolled and its mirror. */
extern const MByte afSmallFaceSparseModelTable[];
extern const MLong afSmallFaceSparseModelTable_bytes;
extern const MByte afFaceSparseModelTableyaw60[];
extern const MLong afFaceSparseModelTableyaw60_bytes;
extern const MByte afFaceSparseModelTableyawn60[];
extern const MLong afFaceSparseModelTableyawn60_bytes;
extern const MByte afFaceSparseModelTableRoll30[];
extern const MLong afFaceSparseModelTableRoll30_bytes;
extern const MByte afFaceSparseModelTableRolln30[];
extern const MLong afFaceSparseModelTableRolln30_bytes;

/* Feature base: the face stump cascade (byte stream, no alignment needed). */
extern const MByte afFaceModel[];
extern const MLong afFaceModel_bytes;

/* Feature base: the nose and mouth stump cascades (18 x 13 windows) of the feature search, the
 * third and fourth entries of its model record. */
extern const MByte afNoseModel[];
extern const MLong afNoseModel_bytes;
extern const MByte afMouthModel[];
extern const MLong afMouthModel_bytes;

/* Feature base: the open-eye LUT cascade of the eye-centre engine. */
extern const MByte cascade_open_eye_jollybase[];
extern const MLong cascade_open_eye_jollybase_bytes;

#ifdef __cplusplus
}
#endif

#endif
