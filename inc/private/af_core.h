/* Image-processing core shared by face detection and the facial-feature base:
 * 32-byte aligned blocks, linear arenas, image and matrix headers, memory storages,
 * sequences of fixed-size elements and the partition of a sequence into classes.
 *
 * Records that the 32-bit target lays out in 4-byte words keep that layout there (checked by
 * static_asserts in the implementation); on 64-bit hosts pointers are real pointers and every
 * size is taken from sizeof. */
#ifndef SP_AF_CORE_H
#define SP_AF_CORE_H

#include "sp_types.h"

SP_EXTERN_C_BEGIN

/* ---- Aligned blocks and arenas ---- */

#define AF_ALIGN 32
#define AF_MAX_ALLOC 0x40000000u

/* Linear arena: the record is directly followed by its data (capacity bytes). */
typedef struct AfMemManager {
  MByte *base;
  MHandle hMem;
  MLong used;
  MLong capacity;
} AfMemManager;

void *fpaf_afAlloc(MDWord size, MHandle hMem);
void fpaf_afFree(void *ppBlock, MHandle hMem); /* ppBlock: address of the block pointer */
AfMemManager *fpaf_afCreateMemManager(MLong capacity, MHandle hMem);
void *fpaf_afAllocMem(MDWord size, AfMemManager *arena);
void fpaf_afRewindMemManager(AfMemManager *arena);
void fpaf_afDestroyMemManager(AfMemManager **pArena);

/* Zero-filling variant of the aligned allocation (the whole raw block starts zeroed). */
void *af_alloc_zeroed(MDWord size, MHandle hMem);
/* Aligned block for a short-lived array, from the pool's high end (MMemAllocTop), freed with
 * fpaf_afFree; zero-filled when zero is set. */
void *af_alloc_scratch(MDWord size, MHandle hMem, MBool zero);
/* Non-zero when the address lies inside the data of a live arena. */
MBool af_arena_owns(const void *p);

/* ---- Image and matrix headers ---- */

#define AF_IMAGE_TAG 28
#define AF_DEPTH_SIGN 0x80000000u
#define AF_DEPTH_8U 8u
#define AF_DEPTH_8S (AF_DEPTH_SIGN | 8u)
#define AF_DEPTH_16S (AF_DEPTH_SIGN | 16u)
#define AF_DEPTH_32S (AF_DEPTH_SIGN | 32u)
#define AF_DEPTH_32F 32u
#define AF_DEPTH_64F 64u
#define AF_DEPTH_64S (AF_DEPTH_SIGN | 64u)

#define AF_MAT_MAGIC 0x42420000u
#define AF_MAT_MAGIC_MASK 0xFFFF0000u
#define AF_MAT_CONT_FLAG 0x200u
#define AF_MAT_TYPE_MASK 31u

#define AF_8U 0
#define AF_8S 1
#define AF_16S 2
#define AF_32S 3
#define AF_32F 4
#define AF_64F 5
#define AF_64S 6
#define AF_MAKETYPE(depth, cn) ((depth) + (((cn)-1) << 3))
#define AF_MAT_DEPTH(type) ((type)&7)
#define AF_MAT_CN(type) ((((type) >> 3) & 3) + 1)

typedef struct AfImage {
  MLong nSize; /* AF_IMAGE_TAG */
  MLong width;
  MLong height;
  MDWord depth;
  MLong nChannels;
  MLong widthStep;
  MByte *imageData;
} AfImage;

typedef struct AfMat {
  MDWord type;
  MLong step;
  MLong reserved;
  MByte *data;
  MLong rows;
  MLong cols;
} AfMat;

extern const MByte fpaf_cvDepthToType[18];
extern const MLong fpaf_cvPixSize[32];

AfImage *fpaf_afCreateImageHeader(MLong width, MLong height, MDWord depth, MLong channels, void *data,
                                  AfMemManager *arena);
AfImage *fpaf_afCreateImage(MLong width, MLong height, MDWord depth, MLong channels, AfMemManager *arena);
/* Fills *mat from an image or matrix header; null for anything that has no valid matrix form. */
AfMat *fpaf_afGetMat(const void *arr, AfMat *mat, MLong *coi);
AfMat *af_init_mat_header(AfMat *mat, MLong rows, MLong cols, MLong type, void *data, MLong step);
MSIZE af_get_size(const void *arr);
/* Row step of an image: rows start on multiples of 4 bytes; -1 when it does not fit 31 bits. */
MLong af_image_step(MLong width, MLong channels, MDWord depth);

/* ---- Memory storage and sequences ---- */

#define AF_STORAGE_MAGIC 0x42890000u
#define AF_STORAGE_DEFAULT_BLOCK 8064
#define AF_SEQ_MAGIC 0x42990000u
#define AF_WRITER_TAG 40
#define AF_READER_TAG 48

typedef struct AfMemBlock {
  struct AfMemBlock *prev;
  struct AfMemBlock *next;
} AfMemBlock;

typedef struct AfMemStorage {
  MDWord signature;
  AfMemBlock *bottom;
  AfMemBlock *top;
  struct AfMemStorage *parent;
  MLong block_size;
  MLong free_space;
} AfMemStorage;

typedef struct AfMemStoragePos {
  AfMemBlock *top;
  MLong free_space;
} AfMemStoragePos;

typedef struct AfSeqBlock {
  struct AfSeqBlock *prev;
  struct AfSeqBlock *next;
  MLong start_index;
  MLong count;
  MByte *data;
} AfSeqBlock;

typedef struct AfSeq {
  MDWord flags;
  MLong header_size;
  void *h_prev;
  void *h_next;
  void *v_prev;
  void *v_next;
  MLong total;
  MLong elem_size;
  MByte *block_max;
  MByte *ptr;
  MLong delta_elems;
  AfMemStorage *storage;
  AfSeqBlock *free_blocks;
  AfSeqBlock *first;
} AfSeq;

typedef struct AfSeqWriter {
  MLong header_size;
  AfSeq *seq;
  AfSeqBlock *block;
  MByte *ptr;
  MByte *block_min;
  MByte *block_max;
  void *reserved[4];
} AfSeqWriter;

typedef struct AfSeqReader {
  MLong header_size;
  AfSeq *seq;
  AfSeqBlock *block;
  MByte *ptr;
  MByte *block_min;
  MByte *block_max;
  MLong delta_index;
  MByte *prev_elem;
  void *reserved[4];
} AfSeqReader;

typedef struct AfPTreeNode {
  struct AfPTreeNode *parent;
  const void *element;
  MLong rank;
} AfPTreeNode;

/* Bytes a sequence block record takes in the storage; its elements follow. */
#define AF_SEQ_BLOCK_BYTES ((MLong)((sizeof(AfSeqBlock) + 7) & ~(size_t)7))
/* Room of one storage block after its link record. */
#define AF_MEM_BLOCK_BYTES ((MLong)sizeof(AfMemBlock))

typedef MLong (*AfCmpFunc)(const void *a, const void *b, void *userdata);

AfMemStorage *fpaf_afCreateMemStorage(MLong block_size, MHandle hMem);
AfMemStorage *fpaf_afCreateChildMemStorage(AfMemStorage *parent, MHandle hMem);
void fpaf_afClearMemStorage(AfMemStorage *storage, MHandle hMem);
void fpaf_afReleaseMemStorage(AfMemStorage **pStorage, MHandle hMem);
void *afMemStorageAlloc(AfMemStorage *storage, MDWord size, MHandle hMem);
void icvGoNextMemBlock(AfMemStorage *storage, MHandle hMem);
void icvDestroyMemStorage(AfMemStorage *storage, MHandle hMem);
void af_save_storage_pos(const AfMemStorage *storage, AfMemStoragePos *pos);
void af_restore_storage_pos(AfMemStorage *storage, const AfMemStoragePos *pos);

AfSeq *fpaf_afCreateSeq(MLong flags, MLong header_size, MLong elem_size, AfMemStorage *storage, MHandle hMem);
/* Sequences that share their cleared blocks: a sequence created with AF_SEQ_SHARE_FREE in its
 * flags and a record of at least sizeof(AfSharedSeq) gives the blocks that clearing frees to the
 * list the record names, not to its own free list, and grows from that list (before it takes new
 * room from the storage) once its own is empty. Sequences of one storage that fill and empty in
 * turn then reuse one another's blocks. The list head lives in the storage
 * (af_create_shared_free_list), so it lasts as long as the blocks on it. */
#define AF_SEQ_SHARE_FREE 0x4000
typedef struct AfSharedSeq {
  AfSeq seq;
  AfSeqBlock **shared_free;
} AfSharedSeq;
AfSeqBlock **af_create_shared_free_list(AfMemStorage *storage, MHandle hMem);
AfSeq *af_create_shared_seq(MLong elem_size, AfMemStorage *storage, AfSeqBlock **shared_free, MHandle hMem);
/* An empty sequence on a caller's record (e.g. on the stack) that grows in the storage of, and
 * shares the free list of, the model; af_seq_take_over then clears dst and hands it src's
 * elements (src is left empty), so that a sequence can be rebuilt beside its old elements. */
void af_seq_init_like(AfSharedSeq *out, const AfSeq *model);
void af_seq_take_over(AfSeq *dst, AfSeq *src);
void af_set_seq_block_size(AfSeq *seq, MLong delta_elems);
void *fpaf_afSeqPush(AfSeq *seq, const void *element, MHandle hMem);
void *fpaf_afGetSeqElem(const AfSeq *seq, MLong index, AfSeqBlock **pBlock);
void fpaf_afClearSeq(AfSeq *seq);
void afStartAppendToSeq(AfSeq *seq, AfSeqWriter *writer);
/* 1 when the writer got a new block, 0 when the sequence could not grow. */
MLong afCreateSeqBlock(AfSeqWriter *writer, MHandle hMem);
AfSeq *afEndWriteSeq(AfSeqWriter *writer);
void afStartReadSeq(const AfSeq *seq, AfSeqReader *reader);
MLong icvGrowSeq(AfSeq *seq, MHandle hMem);
/* Appends one element through a writer; 1, or 0 when the sequence cannot grow. */
MLong afWriteSeqElem(AfSeqWriter *writer, const void *element, MHandle hMem);
/* Copies the next element out (when out is given) and returns its address; null for an empty sequence. */
void *afReadSeqElem(AfSeqReader *reader, void *out);
MLong fpaf_afPartitionSeq(MHandle hMem, AfSeq *seq, AfMemStorage *storage, AfSeq **labels, AfCmpFunc is_equal,
                          void *userdata, MLong is_set);

SP_EXTERN_C_END

#endif
