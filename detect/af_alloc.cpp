// 32-byte aligned blocks, linear arenas, and image and matrix headers of the image core.
//
// An aligned block keeps the address of its raw pool block in the pointer-sized word just
// before the aligned address. Arena blocks carry no such word, yet the image-release calls
// hand them to the aligned free as well; live arenas are therefore kept in a list so that the
// free can recognise an address inside an arena and leave it alone (the arena gives its memory
// back as a whole). The library runs on one thread, so the list needs no lock.
#include <cstring>

#include "af_core.h"
#include "mpbase.h"

#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(AfMemManager) == 16, "arena record is four words");
static_assert(sizeof(AfImage) == 28, "image header is seven words");
static_assert(sizeof(AfMat) == 24, "matrix header is six words");
#endif

namespace {

// Link of the list of live arenas; it sits in front of the arena record in the same block.
struct ArenaLink {
  ArenaLink *prev;
  ArenaLink *next;
};

ArenaLink g_arenas = {&g_arenas, &g_arenas};

// Arena allocations keep pointer alignment so that records with pointers can live in them.
constexpr MDWord kArenaAlign = sizeof(void *) > 4 ? 8 : 4;
constexpr size_t kArenaHead = (sizeof(ArenaLink) + sizeof(AfMemManager) + 7) & ~size_t(7);

inline AfMemManager *arena_of(ArenaLink *l) { return reinterpret_cast<AfMemManager *>(l + 1); }
inline ArenaLink *link_of(AfMemManager *m) { return reinterpret_cast<ArenaLink *>(m) - 1; }

void *aligned_alloc_impl(MDWord size, MHandle hMem, bool zero, bool top = false) {
  if (size > AF_MAX_ALLOC) return nullptr;
  const MDWord total = size + 8 + (size < 4096 ? 32u : 64u);
  auto *raw = static_cast<MByte *>(top ? MMemAllocTop(hMem, static_cast<MLong>(total))
                                       : MMemAlloc(hMem, static_cast<MLong>(total)));
  if (raw == nullptr) return nullptr;
  if (zero) std::memset(raw, 0, total);
  const uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + 40) & ~uintptr_t(AF_ALIGN - 1);
  reinterpret_cast<void **>(aligned)[-1] = raw;
  return reinterpret_cast<void *>(aligned);
}

}  // namespace

extern "C" {

MBool af_arena_owns(const void *p) {
  const auto *b = static_cast<const MByte *>(p);
  for (ArenaLink *l = g_arenas.next; l != &g_arenas; l = l->next) {
    const AfMemManager *m = arena_of(l);
    if (b >= m->base && b < m->base + m->capacity) return MTrue;
  }
  return MFalse;
}

void *fpaf_afAlloc(MDWord size, MHandle hMem) { return aligned_alloc_impl(size, hMem, false); }

void *af_alloc_zeroed(MDWord size, MHandle hMem) { return aligned_alloc_impl(size, hMem, true); }

void *af_alloc_scratch(MDWord size, MHandle hMem, MBool zero) {
  return aligned_alloc_impl(size, hMem, zero != 0, true);
}

void fpaf_afFree(void *ppBlock, MHandle hMem) {
  if (ppBlock == nullptr) return;
  void **pp = static_cast<void **>(ppBlock);
  void *p = *pp;
  if (p == nullptr) return;
  if (af_arena_owns(p)) {  // the arena owns it and gives it back with the arena
    *pp = nullptr;
    return;
  }
  if ((reinterpret_cast<uintptr_t>(p) & (AF_ALIGN - 1)) != 0) return;
  // The raw address must be the one the aligned allocation derived this address from;
  // anything else is not ours to free.
  void *raw = static_cast<void **>(p)[-1];
  const uintptr_t r = reinterpret_cast<uintptr_t>(raw);
  if (r == 0 || ((r + 40) & ~uintptr_t(AF_ALIGN - 1)) != reinterpret_cast<uintptr_t>(p)) return;
  *pp = nullptr;
  MMemFree(hMem, raw);
}

AfMemManager *fpaf_afCreateMemManager(MLong capacity, MHandle hMem) {
  if (capacity < 1 || static_cast<MDWord>(capacity) > 0x7FFFFFFFu - kArenaHead - 16) return nullptr;
  auto *block = static_cast<MByte *>(MMemAlloc(hMem, static_cast<MLong>(kArenaHead + capacity)));
  if (block == nullptr) return nullptr;
  auto *link = reinterpret_cast<ArenaLink *>(block);
  AfMemManager *m = arena_of(link);
  m->base = block + kArenaHead;
  m->hMem = hMem;
  m->used = 0;
  m->capacity = capacity;
  link->prev = &g_arenas;
  link->next = g_arenas.next;
  g_arenas.next->prev = link;
  g_arenas.next = link;
  return m;
}

void *fpaf_afAllocMem(MDWord size, AfMemManager *arena) {
  if (arena == nullptr) return fpaf_afAlloc(size, nullptr);
  if (size > AF_MAX_ALLOC) return nullptr;
  const MLong need = static_cast<MLong>((size + kArenaAlign - 1) & ~(kArenaAlign - 1));
  if (arena->capacity - arena->used < need) return fpaf_afAlloc(size, arena->hMem);
  void *p = arena->base + arena->used;
  arena->used += need;
  return p;
}

void fpaf_afRewindMemManager(AfMemManager *arena) {
  if (arena != nullptr) arena->used = 0;
}

void fpaf_afDestroyMemManager(AfMemManager **pArena) {
  if (pArena == nullptr || *pArena == nullptr) return;
  ArenaLink *link = link_of(*pArena);
  MHandle h = (*pArena)->hMem;
  link->prev->next = link->next;
  link->next->prev = link->prev;
  *pArena = nullptr;
  MMemFree(h, link);
}

// ---- Image and matrix headers ----

const MByte fpaf_cvDepthToType[18] = {255, 255, 0, 1, 255, 2, 255, 255, 4, 3, 255, 255, 255, 255, 255, 255, 5, 6};

const MLong fpaf_cvPixSize[32] = {1, 1, 2, 4, 4, 8,  8,  0, 2, 2, 4,  8,  8,  16, 16, 0,
                                  3, 3, 6, 12, 12, 24, 24, 0, 4, 4, 8, 16, 16, 32, 32, 0};

MLong af_image_step(MLong width, MLong channels, MDWord depth) {
  if (width < 0 || channels < 1 || channels > 4) return -1;
  const int64_t bits = int64_t(width) * channels * (depth & 0x7FFFFFFFu);
  const int64_t step = ((bits + 31) >> 5) * 4;
  return step > 0x7FFFFFFF ? -1 : static_cast<MLong>(step);
}

static bool image_args_ok(MLong width, MLong height, MDWord depth, MLong channels, MLong *step) {
  if (height < 0) return false;
  *step = af_image_step(width, channels, depth);
  return *step >= 0 && int64_t(*step) * height <= 0x7FFFFFFF - 64;
}

static void fill_image(AfImage *img, MLong width, MLong height, MDWord depth, MLong channels, MLong step,
                       MByte *data) {
  img->nSize = AF_IMAGE_TAG;
  img->width = width;
  img->height = height;
  img->depth = depth;
  img->nChannels = channels;
  img->widthStep = step;
  img->imageData = data;
}

AfImage *fpaf_afCreateImageHeader(MLong width, MLong height, MDWord depth, MLong channels, void *data,
                                  AfMemManager *arena) {
  MLong step;
  if (!image_args_ok(width, height, depth, channels, &step)) return nullptr;
  auto *img = static_cast<AfImage *>(fpaf_afAllocMem(sizeof(AfImage), arena));
  if (img != nullptr) fill_image(img, width, height, depth, channels, step, static_cast<MByte *>(data));
  return img;
}

AfImage *fpaf_afCreateImage(MLong width, MLong height, MDWord depth, MLong channels, AfMemManager *arena) {
  MLong step;
  if (!image_args_ok(width, height, depth, channels, &step)) return nullptr;
  const MDWord bytes = static_cast<MDWord>(sizeof(AfImage) + size_t(step) * height);
  auto *img = static_cast<AfImage *>(fpaf_afAllocMem(bytes, arena));
  if (img != nullptr)
    fill_image(img, width, height, depth, channels, step, reinterpret_cast<MByte *>(img) + sizeof(AfImage));
  return img;
}

AfMat *af_init_mat_header(AfMat *mat, MLong rows, MLong cols, MLong type, void *data, MLong step) {
  type &= AF_MAT_TYPE_MASK;
  if (mat == nullptr || AF_MAT_DEPTH(type) == 7 || rows <= 0 || cols <= 0) return nullptr;
  const int64_t row_bytes = int64_t(fpaf_cvPixSize[type]) * cols;
  if (row_bytes > 0x7FFFFFFF) return nullptr;
  const MLong min_step = rows == 1 ? 0 : static_cast<MLong>(row_bytes);
  const MLong mask = rows == 1 ? 0 : -1;
  mat->type = AF_MAT_MAGIC | static_cast<MDWord>(type);
  mat->reserved = 0;
  mat->data = static_cast<MByte *>(data);
  mat->rows = rows;
  mat->cols = cols;
  if (step == 0 || step == 0x7FFFFFFF) {
    mat->step = min_step;
    mat->type |= AF_MAT_CONT_FLAG;
  } else {
    if (step < static_cast<MLong>(row_bytes)) return nullptr;  // rows would overlap
    mat->step = step & mask;
    if (mat->step == min_step) mat->type |= AF_MAT_CONT_FLAG;
  }
  return mat;
}

AfMat *fpaf_afGetMat(const void *arr, AfMat *mat, MLong *coi) {
  if (coi != nullptr) *coi = 0;
  if (arr == nullptr || mat == nullptr) return nullptr;
  const MDWord word0 = *static_cast<const MDWord *>(arr);
  if ((word0 & AF_MAT_MAGIC_MASK) == AF_MAT_MAGIC) {
    auto *src = static_cast<const AfMat *>(arr);
    return src->data != nullptr ? const_cast<AfMat *>(src) : nullptr;
  }
  if (word0 != AF_IMAGE_TAG) return nullptr;
  auto *img = static_cast<const AfImage *>(arr);
  if (img->imageData == nullptr || img->nChannels < 1 || img->nChannels > 4) return nullptr;
  const MDWord index = ((img->depth & 255) >> 2) + (img->depth >> 31);
  if (index >= sizeof(fpaf_cvDepthToType)) return nullptr;
  const MLong type = fpaf_cvDepthToType[index] + (img->nChannels - 1) * 8;
  return af_init_mat_header(mat, img->height, img->width, type, img->imageData, img->widthStep);
}

MSIZE af_get_size(const void *arr) {
  MSIZE s = {0, 0};
  if (arr == nullptr) return s;
  const MDWord word0 = *static_cast<const MDWord *>(arr);
  if ((word0 & AF_MAT_MAGIC_MASK) == AF_MAT_MAGIC) {
    s.cx = static_cast<const AfMat *>(arr)->cols;
    s.cy = static_cast<const AfMat *>(arr)->rows;
  } else if (word0 == AF_IMAGE_TAG) {
    s.cx = static_cast<const AfImage *>(arr)->width;
    s.cy = static_cast<const AfImage *>(arr)->height;
  }
  return s;
}

}  // extern "C"
