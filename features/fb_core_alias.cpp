// The feature base's names for the shared image core: thin aliases of the one implementation.
#include <cstring>

#include "fb_core.h"

extern "C" {

// The plain allocator forwards to fpaf_afAlloc, while its JOLLYBASE_ecl_ counterpart below goes
// through af_alloc_zeroed instead. Both kinds of block are released by the same fpaf_afFree.
void *afAlloc(MDWord size, MHandle hMem) { return fpaf_afAlloc(size, hMem); }
// Receives the address of the caller's block pointer, as in afFree(&ptr, hMem), not the block
// itself.
void afFree(void *ppBlock, MHandle hMem) { fpaf_afFree(ppBlock, hMem); }
void *JOLLYBASE_ecl_afAlloc(MDWord size, MHandle hMem) { return af_alloc_zeroed(size, hMem); }
void JOLLYBASE_ecl_afFree(void *ppBlock, MHandle hMem) { fpaf_afFree(ppBlock, hMem); }

// Wraps arena creation with a clear of the first capacity bytes from m->base, done only when
// creation succeeded. JOLLYBASE_afRewindMemManager adds no clearing of its own, so only a freshly
// created arena gets this pass.
AfMemManager *JOLLYBASE_afCreateMemManager(MLong capacity, MHandle hMem) {
  AfMemManager *m = fpaf_afCreateMemManager(capacity, hMem);
  if (m != nullptr) std::memset(m->base, 0, static_cast<size_t>(capacity));
  return m;
}
void *JOLLYBASE_afAllocMem(MDWord size, AfMemManager *arena) { return fpaf_afAllocMem(size, arena); }
void JOLLYBASE_afRewindMemManager(AfMemManager *arena) { fpaf_afRewindMemManager(arena); }
void JOLLYBASE_afDestroyMemManager(AfMemManager **pArena) { fpaf_afDestroyMemManager(pArena); }

// Clears widthStep × height bytes, the whole pixel area including row padding, when asked. A null
// image passes straight through, so a failed creation needs no separate check here.
static AfImage *zero_image(AfImage *img, bool pixels) {
  if (img != nullptr && pixels) std::memset(img->imageData, 0, size_t(img->widthStep) * size_t(img->height));
  return img;
}

// Unlike afCreateImage, a header over caller data gets no clearing, because the pixels belong to
// the caller.
AfImage *afCreateImageHeader(MLong width, MLong height, MDWord depth, MLong channels, void *data,
                             AfMemManager *arena) {
  return fpaf_afCreateImageHeader(width, height, depth, channels, data, arena);
}
AfImage *afCreateImage(MLong width, MLong height, MDWord depth, MLong channels, AfMemManager *arena) {
  return zero_image(fpaf_afCreateImage(width, height, depth, channels, arena), true);
}
// A negative step from af_image_step or a negative height refuses the header. Only the header
// record is allocated and imageData points at the caller's data, so releasing the header frees
// just that one block.
AfImage *JOLLYBASE_ecl_afCreateImageHeader(MLong width, MLong height, MDWord depth, MLong channels, void *data,
                                           MHandle hMem) {
  MLong step = af_image_step(width, channels, depth);
  if (step < 0 || height < 0) return nullptr;
  auto *img = static_cast<AfImage *>(af_alloc_zeroed(sizeof(AfImage), hMem));
  if (img == nullptr) return nullptr;
  *img = {AF_IMAGE_TAG, width, height, depth, channels, step, static_cast<MByte *>(data)};
  return img;
}
// Header and pixel rows share one allocation. imageData starts right after the AfImage record, so
// a single fpaf_afFree in JOLLYBASE_ecl_afReleaseImage returns both. The step × height limit,
// tested in 64 bits, bounds the total that is cast to MDWord for the allocator.
AfImage *JOLLYBASE_ecl_afCreateImage(MLong width, MLong height, MDWord depth, MLong channels, MHandle hMem) {
  MLong step = af_image_step(width, channels, depth);
  if (step < 0 || height < 0 || int64_t(step) * height > 0x3FFFFF00) return nullptr;
  auto *img = static_cast<AfImage *>(af_alloc_zeroed(static_cast<MDWord>(sizeof(AfImage) + size_t(step) * height), hMem));
  if (img == nullptr) return nullptr;
  *img = {AF_IMAGE_TAG, width, height, depth, channels, step, reinterpret_cast<MByte *>(img) + sizeof(AfImage)};
  return img;
}
// All four release paths end in the same fpaf_afFree on the image pointer's address, so header and
// image releases differ only in name.
void afReleaseImageHeader(AfImage **pImage, MHandle hMem) { fpaf_afFree(pImage, hMem); }
void afReleaseImage(AfImage **pImage, MHandle hMem) { fpaf_afFree(pImage, hMem); }
void JOLLYBASE_ecl_afReleaseImageHeader(AfImage **pImage, MHandle hMem) { fpaf_afFree(pImage, hMem); }
void JOLLYBASE_ecl_afReleaseImage(AfImage **pImage, MHandle hMem) { fpaf_afFree(pImage, hMem); }
// Both spellings of the matrix view and of the size query reach one implementation each,
// fpaf_afGetMat and af_get_size.
AfMat *afGetMat(const void *arr, AfMat *mat, MLong *coi) { return fpaf_afGetMat(arr, mat, coi); }
AfMat *JOLLYBASE_ecl_afGetMat(const void *arr, AfMat *mat, MLong *coi) { return fpaf_afGetMat(arr, mat, coi); }
MSIZE afGetSize(const void *arr) { return af_get_size(arr); }
MSIZE JOLLYBASE_ecl_afGetSize(const void *arr) { return af_get_size(arr); }
AfMat *JOLLYBASE_ecl_afInitMatHeader(AfMat *mat, MLong rows, MLong cols, MLong type, void *data, MLong step) {
  return af_init_mat_header(mat, rows, cols, type, data, step);
}
// Requires a masked type, positive rows and columns, and a depth other than 7. The row's byte
// count, pixel size times columns, is formed in 64 bits, so a huge column count is refused rather
// than wrapped.
AfMat *JOLLYBASE_ecl_afCreateMatHeader(MLong rows, MLong cols, MLong type, MHandle hMem) {
  type &= AF_MAT_TYPE_MASK;
  if (rows <= 0 || cols <= 0 || AF_MAT_DEPTH(type) == 7) return nullptr;
  const int64_t row = int64_t(fpaf_cvPixSize[type]) * cols;
  if (row <= 0 || row > 0x7FFFFFF0) return nullptr;
  auto *m = static_cast<AfMat *>(af_alloc_zeroed(sizeof(AfMat), hMem));
  if (m == nullptr) return nullptr;
  // Rows are padded to a multiple of 4 bytes, and a single row gets step 0. For example, pixel
  // size 3 and 5 columns give 15 bytes, step 16 and no continuity flag, while 4 columns give 12
  // bytes, step 12 and the flag. Only type, step, rows and cols are written, so no data is
  // attached here.
  const MLong step = rows == 1 ? 0 : static_cast<MLong>((row + 3) & ~int64_t(3));
  m->type = AF_MAT_MAGIC | static_cast<MDWord>(type);
  if (rows == 1 || step == row) m->type |= AF_MAT_CONT_FLAG;
  m->step = step;
  m->rows = rows;
  m->cols = cols;
  return m;
}

AfMemStorage *afCreateMemStorage(MLong block_size, MHandle hMem) { return fpaf_afCreateMemStorage(block_size, hMem); }
AfMemStorage *afCreateChildMemStorage(AfMemStorage *parent, MHandle hMem) {
  return fpaf_afCreateChildMemStorage(parent, hMem);
}
void afClearMemStorage(AfMemStorage *storage, MHandle hMem) { fpaf_afClearMemStorage(storage, hMem); }
void afReleaseMemStorage(AfMemStorage **pStorage, MHandle hMem) { fpaf_afReleaseMemStorage(pStorage, hMem); }
AfSeq *afCreateSeq(MLong flags, MLong header_size, MLong elem_size, AfMemStorage *storage, MHandle hMem) {
  return fpaf_afCreateSeq(flags, header_size, elem_size, storage, hMem);
}
void *afSeqPush(AfSeq *seq, const void *element, MHandle hMem) { return fpaf_afSeqPush(seq, element, hMem); }
void *afGetSeqElem(const AfSeq *seq, MLong index, AfSeqBlock **pBlock) { return fpaf_afGetSeqElem(seq, index, pBlock); }
void afClearSeq(AfSeq *seq) { fpaf_afClearSeq(seq); }
MLong afPartitionSeq(MHandle hMem, AfSeq *seq, AfMemStorage *storage, AfSeq **labels, AfCmpFunc is_equal,
                     void *userdata, MLong is_set) {
  return fpaf_afPartitionSeq(hMem, seq, storage, labels, is_equal, userdata, is_set);
}

// Storage blocks and records of the shared core always start zeroed, so the zero-filling
// copies need nothing of their own.
AfMemStorage *JOLLYBASE_ecl_afCreateMemStorage(MLong block_size, MHandle hMem) {
  return fpaf_afCreateMemStorage(block_size, hMem);
}
AfMemStorage *JOLLYBASE_ecl_afCreateChildMemStorage(AfMemStorage *parent, MHandle hMem) {
  return fpaf_afCreateChildMemStorage(parent, hMem);
}
void JOLLYBASE_ecl_afClearMemStorage(AfMemStorage *storage, MHandle hMem) { fpaf_afClearMemStorage(storage, hMem); }
void JOLLYBASE_ecl_afReleaseMemStorage(AfMemStorage **pStorage, MHandle hMem) {
  fpaf_afReleaseMemStorage(pStorage, hMem);
}
// These ecl_ storage and sequence-writer names forward to the unprefixed functions of the shared
// core and add nothing.
void *ecl_afMemStorageAlloc(AfMemStorage *storage, MDWord size, MHandle hMem) {
  return afMemStorageAlloc(storage, size, hMem);
}
void ecl_icvGoNextMemBlock(AfMemStorage *storage, MHandle hMem) { icvGoNextMemBlock(storage, hMem); }
void ecl_icvDestroyMemStorage(AfMemStorage *storage, MHandle hMem) { icvDestroyMemStorage(storage, hMem); }
AfSeq *JOLLYBASE_ecl_afCreateSeq(MLong flags, MLong header_size, MLong elem_size, AfMemStorage *storage, MHandle hMem) {
  return fpaf_afCreateSeq(flags, header_size, elem_size, storage, hMem);
}
void *JOLLYBASE_ecl_afSeqPush(AfSeq *seq, const void *element, MHandle hMem) {
  return fpaf_afSeqPush(seq, element, hMem);
}
void *JOLLYBASE_ecl_afGetSeqElem(const AfSeq *seq, MLong index, AfSeqBlock **pBlock) {
  return fpaf_afGetSeqElem(seq, index, pBlock);
}
void JOLLYBASE_ecl_afClearSeq(AfSeq *seq) { fpaf_afClearSeq(seq); }
void ecl_afStartAppendToSeq(AfSeq *seq, AfSeqWriter *writer) { afStartAppendToSeq(seq, writer); }
MLong ecl_afCreateSeqBlock(AfSeqWriter *writer, MHandle hMem) { return afCreateSeqBlock(writer, hMem); }
AfSeq *ecl_afEndWriteSeq(AfSeqWriter *writer) { return afEndWriteSeq(writer); }
void ecl_afStartReadSeq(const AfSeq *seq, AfSeqReader *reader) { afStartReadSeq(seq, reader); }
MLong ecl_icvGrowSeq(AfSeq *seq, MHandle hMem) { return icvGrowSeq(seq, hMem); }
MLong JOLLYBASE_ecl_afPartitionSeq(MHandle hMem, AfSeq *seq, AfMemStorage *storage, AfSeq **labels,
                                   AfCmpFunc is_equal, void *userdata, MLong is_set) {
  return fpaf_afPartitionSeq(hMem, seq, storage, labels, is_equal, userdata, is_set);
}
// The position record belongs to the caller. The save and restore pair pass it straight to
// af_save_storage_pos and af_restore_storage_pos and allocate nothing.
void JOLLYBASE_ecl_afSaveMemStoragePos(const AfMemStorage *storage, AfMemStoragePos *pos) {
  af_save_storage_pos(storage, pos);
}
void JOLLYBASE_ecl_afRestoreMemStoragePos(AfMemStorage *storage, const AfMemStoragePos *pos) {
  af_restore_storage_pos(storage, pos);
}
// Passes the block-size delta unchanged to af_set_seq_block_size.
void JOLLYBASE_ecl_afSetSeqBlockSize(AfSeq *seq, MLong delta) { af_set_seq_block_size(seq, delta); }

}  // extern "C"
