// Aligned blocks, arenas, image and matrix headers, storages, sequences and partition.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "af_core.h"
#include "mpbase.h"

namespace {

// A pool over a local buffer, so that what the allocators ask of it can be observed.
struct Pool {
  explicit Pool(size_t bytes) : buf(bytes + 16) {
    handle = MMemMgrCreate(buf.data(), static_cast<MLong>(bytes));
  }
  // Largest block the pool can still give: found by probing, then given back.
  MLong largest_free() {
    MLong lo = 0, hi = static_cast<MLong>(buf.size());
    while (lo < hi) {
      MLong mid = (lo + hi + 1) / 2;
      void *p = MMemAlloc(handle, mid);
      if (p) {
        MMemFree(handle, p);
        lo = mid;
      } else {
        hi = mid - 1;
      }
    }
    return lo;
  }
  std::vector<MByte> buf;
  MHandle handle;
};

TEST(AlignedAlloc, AlignsAndBoundsSizes) {
  for (MDWord size : {1u, 31u, 4095u, 4096u, 100000u}) {
    void *p = fpaf_afAlloc(size, nullptr);
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    std::memset(p, 0xAB, size);  // the whole requested size is usable (ASan checks the bound)
    fpaf_afFree(&p, nullptr);
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(fpaf_afAlloc(0x40000001u, nullptr), nullptr);
}

TEST(AlignedAlloc, AsksThePoolForSizePlusSlack) {
  // The pool is large enough for 4,135 bytes but not for 4,168: 4,095 bytes fit, 4,096 do not.
  Pool pool(4160);
  const MLong room = pool.largest_free();
  ASSERT_GE(room, 4136);
  ASSERT_LT(room, 4168);
  void *p = fpaf_afAlloc(4095, pool.handle);
  EXPECT_NE(p, nullptr);
  fpaf_afFree(&p, pool.handle);
  EXPECT_EQ(fpaf_afAlloc(4096, pool.handle), nullptr);
}

TEST(AlignedAlloc, ZeroedVariantAndForeignPointers) {
  auto *p = static_cast<MByte *>(af_alloc_zeroed(300, nullptr));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 300; i++) ASSERT_EQ(p[i], 0);
  // A pointer that is not a multiple of 32 is left alone.
  void *odd = p + 4;
  fpaf_afFree(&odd, nullptr);
  EXPECT_EQ(odd, p + 4);
  // A 32-aligned pointer that did not come from the aligned allocation is not freed.
  alignas(32) MByte local[64] = {};
  void *foreign = local + 32;
  fpaf_afFree(&foreign, nullptr);
  EXPECT_EQ(foreign, local + 32);
  void *q = p;
  fpaf_afFree(&q, nullptr);
  fpaf_afFree(nullptr, nullptr);
}

TEST(Arena, BumpAllocationFallbackAndRewind) {
  AfMemManager *m = fpaf_afCreateMemManager(100, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(fpaf_afCreateMemManager(0, nullptr), nullptr);
  void *a = fpaf_afAllocMem(30, m);
  EXPECT_EQ(a, m->base);
  fpaf_afAllocMem(30, m);
  fpaf_afAllocMem(30, m);
  EXPECT_EQ(m->used, 96);
  void *d = fpaf_afAllocMem(30, m);  // does not fit: an aligned block outside the arena
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(m->used, 96);
  EXPECT_FALSE(af_arena_owns(d));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % 32, 0u);
  fpaf_afFree(&d, nullptr);
  fpaf_afRewindMemManager(m);
  EXPECT_EQ(fpaf_afAllocMem(8, m), m->base);
  fpaf_afDestroyMemManager(&m);
  EXPECT_EQ(m, nullptr);
  fpaf_afDestroyMemManager(&m);
  fpaf_afDestroyMemManager(nullptr);
}

TEST(Arena, ReleasingAnArenaImageLeavesTheArenaIntact) {
  Pool pool(1 << 16);
  AfMemManager *m = fpaf_afCreateMemManager(4096, pool.handle);
  ASSERT_NE(m, nullptr);
  const MLong before = pool.largest_free();
  // Move the arena to a multiple of 32, the case the aligned free would act on, and make the
  // word before the image look like the raw-block address of an aligned block.
  fpaf_afAllocMem(16, m);
  while (reinterpret_cast<uintptr_t>(m->base + m->used) % 32 != 0) fpaf_afAllocMem(1, m);
  AfImage *hit = fpaf_afCreateImage(3, 1, AF_DEPTH_8U, 1, m);
  ASSERT_NE(hit, nullptr);
  ASSERT_EQ(reinterpret_cast<uintptr_t>(hit) % 32, 0u);
  reinterpret_cast<void **>(hit)[-1] = reinterpret_cast<MByte *>(hit) - 40;
  void *p = hit;
  fpaf_afFree(&p, pool.handle);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(pool.largest_free(), before);  // nothing was freed into the pool
  fpaf_afDestroyMemManager(&m);
}

TEST(ImageHeader, RowStepsAndMatrixForms) {
  struct Case {
    MLong w, h;
    MDWord depth;
    MLong cn;
    MLong step;
    MDWord type;  // 0: no matrix form
  } cases[] = {
      {50, 4, AF_DEPTH_8U, 1, 52, 0x42420000u},
      {51, 4, AF_DEPTH_32S, 1, 204, 0x42420203u},
      {7, 1, AF_DEPTH_8U, 3, 24, 0x42420210u},  // one row: continuous, step 0
      {8, 2, AF_DEPTH_16S, 2, 32, 0x4242020Au},
      {9, 3, AF_DEPTH_32F, 1, 36, 0x42420204u},
      {5, 5, 16u, 1, 12, 0},  // 16-bit unsigned has no type
  };
  AfMemManager *m = fpaf_afCreateMemManager(1 << 16, nullptr);
  for (const Case &c : cases) {
    AfImage *img = fpaf_afCreateImage(c.w, c.h, c.depth, c.cn, m);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->nSize, AF_IMAGE_TAG);
    EXPECT_EQ(img->widthStep, c.step) << c.w;
    EXPECT_EQ(img->imageData, reinterpret_cast<MByte *>(img) + sizeof(AfImage));
    AfMat mat;
    MLong coi = 7;
    AfMat *r = fpaf_afGetMat(img, &mat, &coi);
    EXPECT_EQ(coi, 0);
    if (c.type == 0) {
      EXPECT_EQ(r, nullptr);
      continue;
    }
    ASSERT_EQ(r, &mat);
    EXPECT_EQ(mat.type, c.type) << c.w;
    EXPECT_EQ(mat.step, c.h == 1 ? 0 : c.step);
    EXPECT_EQ(mat.rows, c.h);
    EXPECT_EQ(mat.cols, c.w);
    EXPECT_EQ(fpaf_afGetMat(&mat, nullptr, nullptr), nullptr);
    AfMat other;
    EXPECT_EQ(fpaf_afGetMat(&mat, &other, nullptr), &mat);  // a matrix is its own form
    MSIZE s = af_get_size(img);
    EXPECT_EQ(s.cx, c.w);
    EXPECT_EQ(s.cy, c.h);
  }
  AfMat empty = {AF_MAT_MAGIC, 0, 0, nullptr, 1, 1};
  AfMat out;
  EXPECT_EQ(fpaf_afGetMat(&empty, &out, nullptr), nullptr);
  EXPECT_EQ(fpaf_afCreateImage(4, 4, AF_DEPTH_8U, 5, m), nullptr);
  EXPECT_EQ(fpaf_afCreateImage(-1, 4, AF_DEPTH_8U, 1, m), nullptr);
  EXPECT_EQ(fpaf_afCreateImage(0x7FFFFFFF, 4, AF_DEPTH_32F, 1, m), nullptr);
  MByte pix[16];
  AfImage *hdr = fpaf_afCreateImageHeader(4, 4, AF_DEPTH_8U, 1, pix, m);
  ASSERT_NE(hdr, nullptr);
  EXPECT_EQ(hdr->imageData, pix);
  fpaf_afDestroyMemManager(&m);
}

TEST(Storage, BlockSizesAndCarving) {
  AfMemStorage *s = fpaf_afCreateMemStorage(0, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->block_size, 8064);
  EXPECT_EQ(s->signature, AF_STORAGE_MAGIC);
  const MLong room = 8064 - AF_MEM_BLOCK_BYTES;
  EXPECT_EQ(afMemStorageAlloc(s, static_cast<MDWord>(room + 1), nullptr), nullptr);
  void *p = afMemStorageAlloc(s, static_cast<MDWord>(room), nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(s->free_space, 0);
  void *q = afMemStorageAlloc(s, 16, nullptr);  // a second block
  ASSERT_NE(q, nullptr);
  EXPECT_NE(s->top, s->bottom);
  fpaf_afClearMemStorage(s, nullptr);  // keeps its blocks, starts again at the bottom
  EXPECT_EQ(s->top, s->bottom);
  EXPECT_EQ(afMemStorageAlloc(s, 8, nullptr), p);
  fpaf_afReleaseMemStorage(&s, nullptr);
  EXPECT_EQ(s, nullptr);
  AfMemStorage *t = fpaf_afCreateMemStorage(100, nullptr);
  EXPECT_EQ(t->block_size, 104);
  fpaf_afReleaseMemStorage(&t, nullptr);
}

TEST(Storage, ChildBorrowsAndReturnsBlocks) {
  Pool pool(1 << 20);
  AfMemStorage *parent = fpaf_afCreateMemStorage(1024, pool.handle);
  ASSERT_NE(afMemStorageAlloc(parent, 100, pool.handle), nullptr);
  AfMemBlock *parentBlock = parent->bottom;
  AfMemStorage *child = fpaf_afCreateChildMemStorage(parent, pool.handle);
  ASSERT_NE(child, nullptr);
  for (int i = 0; i < 5; i++) ASSERT_NE(afMemStorageAlloc(child, 900, pool.handle), nullptr);
  EXPECT_EQ(parent->bottom, parentBlock);
  EXPECT_EQ(parent->top, parentBlock);
  EXPECT_EQ(parentBlock->next, nullptr);  // borrowed blocks are not in the parent's list
  const MLong freeAfterChild = pool.largest_free();
  fpaf_afReleaseMemStorage(&child, pool.handle);
  int blocks = 0;
  for (AfMemBlock *b = parent->bottom; b; b = b->next) blocks++;
  EXPECT_EQ(blocks, 6);
  EXPECT_EQ(pool.largest_free(), freeAfterChild);  // blocks went to the parent, not the pool
  // A fresh child reuses the parent's spare blocks without asking the pool.
  AfMemStorage *again = fpaf_afCreateChildMemStorage(parent, pool.handle);
  for (int i = 0; i < 5; i++) ASSERT_NE(afMemStorageAlloc(again, 900, pool.handle), nullptr);
  fpaf_afReleaseMemStorage(&again, pool.handle);
  fpaf_afReleaseMemStorage(&parent, pool.handle);
}

TEST(Storage, ChildDoesNotStealTheParentsBlockWhenMemoryRunsOut) {
  // A pool with room for the records and one parent block only.
  Pool pool(3000);
  AfMemStorage *parent = fpaf_afCreateMemStorage(1024, pool.handle);
  AfMemStorage *child = fpaf_afCreateChildMemStorage(parent, pool.handle);
  ASSERT_NE(afMemStorageAlloc(parent, 100, pool.handle), nullptr);
  AfMemBlock *own = parent->top;
  // Exhaust the pool.
  std::vector<void *> hog;
  while (void *p = MMemAlloc(pool.handle, 64)) hog.push_back(p);
  EXPECT_EQ(afMemStorageAlloc(child, 500, pool.handle), nullptr);
  EXPECT_EQ(parent->top, own);
  EXPECT_EQ(parent->bottom, own);
  EXPECT_EQ(child->bottom, nullptr);
  for (void *p : hog) MMemFree(pool.handle, p);
  fpaf_afReleaseMemStorage(&child, pool.handle);
  fpaf_afReleaseMemStorage(&parent, pool.handle);
}

struct Rec {
  MLong v[7];
};

TEST(Sequence, GrowsAcrossManyBlocksAndKeepsOrder) {
  for (MLong blockSize : {0, 256, 1000}) {
    AfMemStorage *s = fpaf_afCreateMemStorage(blockSize, nullptr);
    AfSeq *seq = fpaf_afCreateSeq(0, sizeof(AfSeq), sizeof(Rec), s, nullptr);
    ASSERT_NE(seq, nullptr);
    // Interleave a second sequence so that blocks cannot always be extended in place.
    AfSeq *other = fpaf_afCreateSeq(0, sizeof(AfSeq), 12, s, nullptr);
    const int n = 3000;
    for (int i = 0; i < n; i++) {
      Rec r;
      for (int k = 0; k < 7; k++) r.v[k] = i * 7 + k;
      ASSERT_NE(fpaf_afSeqPush(seq, &r, nullptr), nullptr);
      if (i % 5 == 0) {
        ASSERT_NE(fpaf_afSeqPush(other, nullptr, nullptr), nullptr);
      }
    }
    EXPECT_EQ(seq->total, n);
    int blocks = 0;
    AfSeqBlock *b = seq->first;
    MLong start = 0;
    do {
      EXPECT_EQ(b->start_index, start);
      start += b->count;
      blocks++;
      b = b->next;
    } while (b != seq->first);
    EXPECT_EQ(start, n);
    EXPECT_GT(blocks, 10);
    for (int i = 0; i < n; i += 7) {
      auto *r = static_cast<Rec *>(fpaf_afGetSeqElem(seq, i, nullptr));
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->v[3], i * 7 + 3);
    }
    EXPECT_EQ(static_cast<Rec *>(fpaf_afGetSeqElem(seq, -1, nullptr))->v[0], (n - 1) * 7);
    EXPECT_EQ(static_cast<Rec *>(fpaf_afGetSeqElem(seq, n, nullptr))->v[0], 0);
    EXPECT_EQ(fpaf_afGetSeqElem(seq, 2 * n, nullptr), nullptr);
    EXPECT_EQ(fpaf_afGetSeqElem(seq, -2 * n - 1, nullptr), nullptr);
    // The reader walks the same order and wraps around to the first element.
    AfSeqReader rd;
    afStartReadSeq(seq, &rd);
    for (int i = 0; i < n; i++) {
      Rec r;
      ASSERT_NE(afReadSeqElem(&rd, &r), nullptr);
      ASSERT_EQ(r.v[0], i * 7);
    }
    EXPECT_EQ(reinterpret_cast<Rec *>(rd.ptr)->v[0], 0);
    // Cleared blocks are reused by the next pushes.
    fpaf_afClearSeq(seq);
    EXPECT_EQ(seq->total, 0);
    EXPECT_EQ(seq->first, nullptr);
    EXPECT_NE(seq->free_blocks, nullptr);
    for (int i = 0; i < 100; i++) {
      Rec r = {{i}};
      ASSERT_NE(fpaf_afSeqPush(seq, &r, nullptr), nullptr);
    }
    for (int i = 0; i < 100; i++) EXPECT_EQ(static_cast<Rec *>(fpaf_afGetSeqElem(seq, i, nullptr))->v[0], i);
    fpaf_afReleaseMemStorage(&s, nullptr);
  }
}

int StorageBlocks(const AfMemStorage *s) {
  int n = 0;
  for (const AfMemBlock *b = s->bottom; b != nullptr; b = b->next) n++;
  return n;
}

int ListLength(AfSeqBlock *const *list) {
  int n = 0;
  for (const AfSeqBlock *b = *list; b != nullptr; b = b->next) n++;
  return n;
}

// 20 bytes: the 28-byte records' rooms do not hold a whole number of them.
struct Triple {
  MLong a, b, c, pad[2];
};

// Checks a sequence of triples against i -> {i, -i, 3 i + k}, by index and by reader, and its
// blocks' start indices.
void ExpectTriples(const AfSeq *seq, int n, MLong k) {
  ASSERT_EQ(seq->total, n);
  MLong start = 0;
  const AfSeqBlock *b = seq->first;
  do {
    ASSERT_EQ(b->start_index, start);
    start += b->count;
    b = b->next;
  } while (b != seq->first);
  ASSERT_EQ(start, n);
  AfSeqReader rd;
  afStartReadSeq(seq, &rd);
  for (int i = 0; i < n; i++) {
    Triple t;
    afReadSeqElem(&rd, &t);
    ASSERT_EQ(t.a, i);
    ASSERT_EQ(t.b, -i);
    ASSERT_EQ(t.c, 3 * i + k);
    ASSERT_EQ(static_cast<Triple *>(fpaf_afGetSeqElem(seq, i, nullptr))->c, 3 * i + k);
  }
}

// Sequences sharing their cleared blocks: one sequence's blocks carry another's elements of a
// different size (each block's room cut to whole elements), the storage takes no new block for
// them, and a sequence with a free list of its own keeps its blocks to itself.
TEST(SharedSequences, ClearedBlocksCarryAnotherSequencesElements) {
  Pool pool(1 << 20);
  AfMemStorage *s = fpaf_afCreateMemStorage(0, pool.handle);
  AfSeqBlock **list = af_create_shared_free_list(s, pool.handle);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(*list, nullptr);
  AfSeq *wide = af_create_shared_seq(sizeof(Rec), s, list, pool.handle);
  AfSeq *narrow = af_create_shared_seq(sizeof(Triple), s, list, pool.handle);
  AfSeq *own = fpaf_afCreateSeq(0, sizeof(AfSeq), sizeof(Rec), s, pool.handle);
  ASSERT_TRUE(wide && narrow && own);
  EXPECT_EQ(wide->flags, AF_SEQ_MAGIC | AF_SEQ_SHARE_FREE);
  EXPECT_EQ(af_create_shared_seq(4, s, nullptr, pool.handle), nullptr);
  for (int i = 0; i < 3000; i++) {
    Rec r = {{i}};
    ASSERT_NE(fpaf_afSeqPush(wide, &r, pool.handle), nullptr);
    if (i % 4 == 0) {
      ASSERT_NE(fpaf_afSeqPush(own, &r, pool.handle), nullptr);  // blocks not extended in place only
    }
  }
  const int blocks = StorageBlocks(s);
  fpaf_afClearSeq(wide);
  EXPECT_EQ(wide->free_blocks, nullptr);
  const int given = ListLength(list);
  EXPECT_GT(given, 10);
  // 28-byte rooms carry 20-byte elements: 3000 x 28 bytes hold 4,000 of them with the cuts.
  for (int i = 0; i < 4000; i++) {
    const Triple t = {i, -i, 3 * i + 1, {0, 0}};
    ASSERT_NE(fpaf_afSeqPush(narrow, &t, pool.handle), nullptr) << i;
  }
  EXPECT_EQ(StorageBlocks(s), blocks);
  // The other sequence grows on; nothing it writes lands in the narrow one's elements.
  for (int i = 0; i < 500; i++) {
    Rec r = {{-1, -1, -1, -1, -1, -1, -1}};
    ASSERT_NE(fpaf_afSeqPush(own, &r, pool.handle), nullptr);
  }
  ExpectTriples(narrow, 4000, 1);
  // A sequence with a list of its own keeps what clearing frees.
  const int shared = ListLength(list);
  fpaf_afClearSeq(own);
  EXPECT_NE(own->free_blocks, nullptr);
  EXPECT_EQ(ListLength(list), shared);
  fpaf_afClearSeq(narrow);
  EXPECT_GE(ListLength(list), given);
  fpaf_afReleaseMemStorage(&s, pool.handle);
}

// A sequence rebuilt beside its elements: the new one on a record on the stack takes the first
// one's place, and the first one's blocks go to the shared list for the next pushes.
TEST(SharedSequences, RebuiltBesideItsElementsAndTakenOver) {
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "own list");
    Pool pool(1 << 20);
    AfMemStorage *s = fpaf_afCreateMemStorage(0, pool.handle);
    AfSeqBlock **list = af_create_shared_free_list(s, pool.handle);
    AfSeq *seq = shared ? af_create_shared_seq(sizeof(Triple), s, list, pool.handle)
                        : fpaf_afCreateSeq(0, sizeof(AfSeq), sizeof(Triple), s, pool.handle);
    for (int i = 0; i < 2000; i++) {
      const Triple t = {i, -i, 3 * i, {0, 0}};
      fpaf_afSeqPush(seq, &t, pool.handle);
    }
    AfSharedSeq rec;
    af_seq_init_like(&rec, seq);
    EXPECT_EQ(rec.seq.total, 0);
    EXPECT_EQ(rec.seq.elem_size, MLong(sizeof(Triple)));
    EXPECT_EQ(rec.seq.storage, s);
    // Every other element, read from the old ones while the new ones grow.
    AfSeqReader rd;
    afStartReadSeq(seq, &rd);
    for (int i = 0; i < 2000; i++) {
      Triple t;
      afReadSeqElem(&rd, &t);
      if (i % 2 == 0) {
        const Triple u = {i / 2, -(i / 2), 3 * (i / 2) + 7, {0, 0}};
        ASSERT_EQ(t.a, i);
        ASSERT_NE(fpaf_afSeqPush(&rec.seq, &u, pool.handle), nullptr);
      }
    }
    af_seq_take_over(seq, &rec.seq);
    EXPECT_EQ(rec.seq.total, 0);
    EXPECT_EQ(rec.seq.first, nullptr);
    ExpectTriples(seq, 1000, 7);
    if (shared) {
      EXPECT_EQ(seq->free_blocks, nullptr);
      EXPECT_GT(ListLength(list), 0);
    } else {
      EXPECT_NE(seq->free_blocks, nullptr);
      EXPECT_EQ(*list, nullptr);
    }
    // The freed room carries the next pushes: the storage does not grow for them.
    const int blocks = StorageBlocks(s);
    for (int i = 1000; i < 2000; i++) {
      const Triple t = {i, -i, 3 * i + 7, {0, 0}};
      ASSERT_NE(fpaf_afSeqPush(seq, &t, pool.handle), nullptr);
    }
    EXPECT_EQ(StorageBlocks(s), blocks);
    ExpectTriples(seq, 2000, 7);
    fpaf_afReleaseMemStorage(&s, pool.handle);
  }
}

// A pool that runs out: pushes fail with null, nothing breaks, and once one sequence is cleared
// another of the storage refills the same room without asking the pool for more.
TEST(SharedSequences, ExhaustionFailsAndTheRoomIsReused) {
  Pool pool(64 * 1024);
  AfMemStorage *s = fpaf_afCreateMemStorage(0, pool.handle);
  AfSeqBlock **list = af_create_shared_free_list(s, pool.handle);
  AfSeq *a = af_create_shared_seq(sizeof(Rec), s, list, pool.handle);
  AfSeq *b = af_create_shared_seq(sizeof(Rec), s, list, pool.handle);
  int n = 0;
  Rec r = {{5}};
  while (fpaf_afSeqPush(a, &r, pool.handle) != nullptr) n++;
  EXPECT_GT(n, 1000);
  EXPECT_EQ(a->total, n);
  EXPECT_EQ(fpaf_afSeqPush(b, &r, pool.handle), nullptr);
  EXPECT_EQ(b->total, 0);
  fpaf_afClearSeq(a);
  int m = 0;
  while (fpaf_afSeqPush(b, &r, pool.handle) != nullptr) m++;
  EXPECT_EQ(m, n);
  fpaf_afReleaseMemStorage(&s, pool.handle);
  EXPECT_EQ(pool.largest_free(), Pool(64 * 1024).largest_free());
}

TEST(Sequence, DeltaAndInPlaceExtension) {
  AfMemStorage *s = fpaf_afCreateMemStorage(0, nullptr);
  AfSeq *seq = fpaf_afCreateSeq(0, sizeof(AfSeq), 28, s, nullptr);
  EXPECT_EQ(seq->delta_elems, 36);
  EXPECT_EQ(seq->flags, AF_SEQ_MAGIC);
  for (int i = 0; i < 37; i++) fpaf_afSeqPush(seq, nullptr, nullptr);
  EXPECT_EQ(seq->first->next, seq->first);  // one block, extended in place
  EXPECT_EQ(seq->first->count, 37);
  EXPECT_EQ(fpaf_afCreateSeq(0, sizeof(AfSeq) - 1, 4, s, nullptr), nullptr);
  EXPECT_EQ(fpaf_afCreateSeq(0, sizeof(AfSeq), 0, s, nullptr), nullptr);
  EXPECT_EQ(fpaf_afCreateSeq(0, sizeof(AfSeq), 4, nullptr, nullptr), nullptr);
  // Elements larger than a block cannot be pushed.
  AfSeq *huge = fpaf_afCreateSeq(0, sizeof(AfSeq), 9000, s, nullptr);
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(fpaf_afSeqPush(huge, nullptr, nullptr), nullptr);
  fpaf_afReleaseMemStorage(&s, nullptr);
}

TEST(Sequence, WriterAppendsAndEndTrims) {
  AfMemStorage *s = fpaf_afCreateMemStorage(512, nullptr);
  AfSeq *seq = fpaf_afCreateSeq(0, sizeof(AfSeq), sizeof(MLong), s, nullptr);
  for (MLong i = 0; i < 10; i++) fpaf_afSeqPush(seq, &i, nullptr);
  AfSeqWriter w;
  afStartAppendToSeq(seq, &w);
  EXPECT_EQ(w.header_size, AF_WRITER_TAG);
  for (MLong i = 10; i < 500; i++) ASSERT_EQ(afWriteSeqElem(&w, &i, nullptr), 1);
  EXPECT_EQ(afEndWriteSeq(&w), seq);
  EXPECT_EQ(seq->total, 500);
  EXPECT_EQ(seq->ptr, seq->block_max);  // the rest of the last block went back to the storage
  for (MLong i = 0; i < 500; i++) ASSERT_EQ(*static_cast<MLong *>(fpaf_afGetSeqElem(seq, i, nullptr)), i);
  MLong more = 500;
  fpaf_afSeqPush(seq, &more, nullptr);
  EXPECT_EQ(*static_cast<MLong *>(fpaf_afGetSeqElem(seq, -1, nullptr)), 500);
  fpaf_afReleaseMemStorage(&s, nullptr);
}

MLong SameClass(const void *a, const void *b, void *user) {
  const auto *pairs = static_cast<const std::vector<std::pair<int, int>> *>(user);
  const int x = *static_cast<const MLong *>(a), y = *static_cast<const MLong *>(b);
  for (auto &p : *pairs)
    if ((p.first == x && p.second == y) || (p.first == y && p.second == x)) return 1;
  return 0;
}

std::vector<MLong> Labels(const std::vector<MLong> &elems, std::vector<std::pair<int, int>> pairs, MLong *classes,
                          MLong isSet = 0) {
  AfMemStorage *s = fpaf_afCreateMemStorage(256, nullptr);
  AfSeq *seq = fpaf_afCreateSeq(0, sizeof(AfSeq), sizeof(MLong), s, nullptr);
  for (MLong e : elems) fpaf_afSeqPush(seq, &e, nullptr);
  AfSeq *labels = nullptr;
  *classes = fpaf_afPartitionSeq(nullptr, seq, nullptr, &labels, SameClass, &pairs, isSet);
  std::vector<MLong> out;
  if (labels)
    for (MLong i = 0; i < labels->total; i++) out.push_back(*static_cast<MLong *>(fpaf_afGetSeqElem(labels, i, nullptr)));
  fpaf_afReleaseMemStorage(&s, nullptr);
  return out;
}

TEST(Partition, GroupsIntoClassesInOrderOfFirstMember) {
  MLong classes = 0;
  EXPECT_EQ(Labels({0, 1, 2, 3, 4}, {{0, 3}, {1, 4}}, &classes), (std::vector<MLong>{0, 1, 2, 0, 1}));
  EXPECT_EQ(classes, 3);
  EXPECT_EQ(Labels({0, 1, 2, 3}, {}, &classes), (std::vector<MLong>{0, 1, 2, 3}));
  EXPECT_EQ(classes, 4);
  // Transitive joins: 0-5, 5-2, 3-4.
  EXPECT_EQ(Labels({0, 1, 2, 3, 4, 5}, {{0, 5}, {5, 2}, {3, 4}}, &classes), (std::vector<MLong>{0, 1, 0, 2, 2, 0}));
  EXPECT_EQ(classes, 3);
  // With the set flag, elements whose first word is negative take no part.
  EXPECT_EQ(Labels({0, -1, 2}, {{0, 2}}, &classes, 1), (std::vector<MLong>{0, -1, 0}));
  EXPECT_EQ(classes, 1);
  EXPECT_EQ(Labels({}, {}, &classes), (std::vector<MLong>{}));
  EXPECT_EQ(classes, 0);
}

TEST(Partition, ManyElementsAcrossBlocksMatchUnionFind) {
  std::mt19937 rng(5);
  const int n = 700;
  std::vector<MLong> elems(n);
  std::vector<int> group(n);
  for (int i = 0; i < n; i++) {
    elems[i] = i;
    group[i] = static_cast<int>(rng() % 40);
  }
  AfMemStorage *s = fpaf_afCreateMemStorage(512, nullptr);
  AfSeq *seq = fpaf_afCreateSeq(0, sizeof(AfSeq), sizeof(MLong), s, nullptr);
  for (MLong e : elems) fpaf_afSeqPush(seq, &e, nullptr);
  AfSeq *labels = nullptr;
  auto same = [](const void *a, const void *b, void *u) -> MLong {
    auto *g = static_cast<std::vector<int> *>(u);
    return (*g)[*static_cast<const MLong *>(a)] == (*g)[*static_cast<const MLong *>(b)];
  };
  MLong classes = fpaf_afPartitionSeq(nullptr, seq, nullptr, &labels, same, &group, 0);
  std::vector<int> firstSeen;
  std::vector<int> expect(n);
  for (int i = 0; i < n; i++) {
    int idx = -1;
    for (size_t k = 0; k < firstSeen.size(); k++)
      if (firstSeen[k] == group[i]) idx = static_cast<int>(k);
    if (idx < 0) {
      idx = static_cast<int>(firstSeen.size());
      firstSeen.push_back(group[i]);
    }
    expect[i] = idx;
  }
  EXPECT_EQ(classes, static_cast<MLong>(firstSeen.size()));
  for (int i = 0; i < n; i++) ASSERT_EQ(*static_cast<MLong *>(fpaf_afGetSeqElem(labels, i, nullptr)), expect[i]);
  fpaf_afReleaseMemStorage(&s, nullptr);
}

}  // namespace
