/* The facial-feature base's names for the shared image core (aligned blocks, arenas, image
 * and matrix headers, storages, sequences, partition). Each is a thin alias of the one
 * implementation in af_core.h; the zero-filling forms start their blocks zeroed. */
#ifndef SP_FB_CORE_H
#define SP_FB_CORE_H

#include "af_core.h"

SP_EXTERN_C_BEGIN

void *afAlloc(MDWord size, MHandle hMem);
void afFree(void *ppBlock, MHandle hMem);
void *JOLLYBASE_ecl_afAlloc(MDWord size, MHandle hMem);
void JOLLYBASE_ecl_afFree(void *ppBlock, MHandle hMem);
/* The arena is made for a given capacity from the pool hMem. JOLLYBASE_afAllocMem then draws from
   the arena alone, with no handle, and rewind and destroy act on that arena. */
AfMemManager *JOLLYBASE_afCreateMemManager(MLong capacity, MHandle hMem);
void *JOLLYBASE_afAllocMem(MDWord size, AfMemManager *arena);
void JOLLYBASE_afRewindMemManager(AfMemManager *arena);
void JOLLYBASE_afDestroyMemManager(AfMemManager **pArena);

/* The header forms take the caller's pixel pointer in data, while the others create their own
   pixels. The plain forms draw from an arena and the JOLLYBASE_ecl_ forms from a pool handle. */
AfImage *afCreateImageHeader(MLong width, MLong height, MDWord depth, MLong channels, void *data, AfMemManager *arena);
AfImage *afCreateImage(MLong width, MLong height, MDWord depth, MLong channels, AfMemManager *arena);
AfImage *JOLLYBASE_ecl_afCreateImageHeader(MLong width, MLong height, MDWord depth, MLong channels, void *data,
                                           MHandle hMem);
AfImage *JOLLYBASE_ecl_afCreateImage(MLong width, MLong height, MDWord depth, MLong channels, MHandle hMem);
/* Each release takes the address of the image pointer together with the pool handle. */
void afReleaseImageHeader(AfImage **pImage, MHandle hMem);
void afReleaseImage(AfImage **pImage, MHandle hMem);
void JOLLYBASE_ecl_afReleaseImageHeader(AfImage **pImage, MHandle hMem);
void JOLLYBASE_ecl_afReleaseImage(AfImage **pImage, MHandle hMem);
/* Views any supported array through the AfMat record the caller passes and reports its channel of
   interest through coi. */
AfMat *afGetMat(const void *arr, AfMat *mat, MLong *coi);
AfMat *JOLLYBASE_ecl_afGetMat(const void *arr, AfMat *mat, MLong *coi);
MSIZE afGetSize(const void *arr);
MSIZE JOLLYBASE_ecl_afGetSize(const void *arr);
AfMat *JOLLYBASE_ecl_afInitMatHeader(AfMat *mat, MLong rows, MLong cols, MLong type, void *data, MLong step);
AfMat *JOLLYBASE_ecl_afCreateMatHeader(MLong rows, MLong cols, MLong type, MHandle hMem);

AfMemStorage *afCreateMemStorage(MLong block_size, MHandle hMem);
/* A child storage is made from a parent storage. */
AfMemStorage *afCreateChildMemStorage(AfMemStorage *parent, MHandle hMem);
void afClearMemStorage(AfMemStorage *storage, MHandle hMem);
void afReleaseMemStorage(AfMemStorage **pStorage, MHandle hMem);
AfSeq *afCreateSeq(MLong flags, MLong header_size, MLong elem_size, AfMemStorage *storage, MHandle hMem);
void *afSeqPush(AfSeq *seq, const void *element, MHandle hMem);
/* Besides returning the element at index, it hands back through pBlock the block that holds it. */
void *afGetSeqElem(const AfSeq *seq, MLong index, AfSeqBlock **pBlock);
void afClearSeq(AfSeq *seq);
/* Groups the elements of seq by calling is_equal with userdata. The resulting label sequence comes
   back through labels, built in storage. */
MLong afPartitionSeq(MHandle hMem, AfSeq *seq, AfMemStorage *storage, AfSeq **labels, AfCmpFunc is_equal,
                     void *userdata, MLong is_set);

AfMemStorage *JOLLYBASE_ecl_afCreateMemStorage(MLong block_size, MHandle hMem);
AfMemStorage *JOLLYBASE_ecl_afCreateChildMemStorage(AfMemStorage *parent, MHandle hMem);
void JOLLYBASE_ecl_afClearMemStorage(AfMemStorage *storage, MHandle hMem);
void JOLLYBASE_ecl_afReleaseMemStorage(AfMemStorage **pStorage, MHandle hMem);
void *ecl_afMemStorageAlloc(AfMemStorage *storage, MDWord size, MHandle hMem);
void ecl_icvGoNextMemBlock(AfMemStorage *storage, MHandle hMem);
void ecl_icvDestroyMemStorage(AfMemStorage *storage, MHandle hMem);
AfSeq *JOLLYBASE_ecl_afCreateSeq(MLong flags, MLong header_size, MLong elem_size, AfMemStorage *storage, MHandle hMem);
void *JOLLYBASE_ecl_afSeqPush(AfSeq *seq, const void *element, MHandle hMem);
void *JOLLYBASE_ecl_afGetSeqElem(const AfSeq *seq, MLong index, AfSeqBlock **pBlock);
void JOLLYBASE_ecl_afClearSeq(AfSeq *seq);
/* These writer steps all work on one AfSeqWriter record, so they must be given the same writer for
   the same sequence. */
void ecl_afStartAppendToSeq(AfSeq *seq, AfSeqWriter *writer);
MLong ecl_afCreateSeqBlock(AfSeqWriter *writer, MHandle hMem);
AfSeq *ecl_afEndWriteSeq(AfSeqWriter *writer);
void ecl_afStartReadSeq(const AfSeq *seq, AfSeqReader *reader);
MLong ecl_icvGrowSeq(AfSeq *seq, MHandle hMem);
MLong JOLLYBASE_ecl_afPartitionSeq(MHandle hMem, AfSeq *seq, AfMemStorage *storage, AfSeq **labels,
                                   AfCmpFunc is_equal, void *userdata, MLong is_set);
/* A position saved from a storage is handed back to the restore call on that same storage. */
void JOLLYBASE_ecl_afSaveMemStoragePos(const AfMemStorage *storage, AfMemStoragePos *pos);
void JOLLYBASE_ecl_afRestoreMemStoragePos(AfMemStorage *storage, const AfMemStoragePos *pos);
void JOLLYBASE_ecl_afSetSeqBlockSize(AfSeq *seq, MLong delta);

SP_EXTERN_C_END

#endif
