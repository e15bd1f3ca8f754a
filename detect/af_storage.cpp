// Memory storages, sequences, sequential writers and readers, and the partition of a sequence
// into classes of equivalent elements.
//
// A storage is a list of equal-sized aligned blocks from which small objects are carved; a
// child storage borrows its blocks from its parent and gives them back when cleared. A
// sequence is a circular list of blocks carved from a storage; it extends its last block in
// place whenever the storage's free position lies right behind it. Cleared blocks go to the
// sequence's free list, or to a list that several sequences of the storage share.
#include <cstring>

#include "af_core.h"

#if UINTPTR_MAX == 0xFFFFFFFF
// On 32-bit targets the records have fixed word layouts; the writer and reader tags equal their
// record sizes, so a record's header_size holds its own size.
static_assert(sizeof(AfMemStorage) == 24, "storage record is six words");
static_assert(sizeof(AfMemBlock) == 8, "storage block link is two words");
static_assert(sizeof(AfSeq) == 56, "sequence record is fourteen words");
static_assert(sizeof(AfSeqBlock) == 20 && AF_SEQ_BLOCK_BYTES == 24, "sequence block is five words in 24 bytes");
static_assert(sizeof(AfSeqWriter) == AF_WRITER_TAG, "writer record");
static_assert(sizeof(AfSeqReader) == AF_READER_TAG, "reader record");
static_assert(sizeof(AfPTreeNode) == 12, "partition node is three words");
#endif

namespace {

// Rounds down to a multiple of 8, toward minus infinity for negatives: 13 gives 8, -3 gives -8.
inline MLong align_down8(int64_t v) { return static_cast<MLong>(v & ~int64_t(7)); }

// Carving grows upward through the top block and free_space is what is left at its end, so the
// next object starts block_size - free_space bytes in.
inline MByte *free_pos(const AfMemStorage *s) {
  return reinterpret_cast<MByte *>(s->top) + s->block_size - s->free_space;
}

// The room of a block once its link is taken out.
inline MLong block_room(const AfMemStorage *s) { return s->block_size - AF_MEM_BLOCK_BYTES; }

// True when the storage's free position lies less than 8 bytes past the given end.
inline bool free_pos_right_behind(const AfMemStorage *s, const MByte *end) {
  if (s == nullptr || s->top == nullptr || end == nullptr) return false;
  // The unsigned difference turns a free position before end into a huge value, so only a position
  // 0 to 7 bytes past end counts; that gap comes from rounding free_space down to 8.
  return static_cast<uintptr_t>(free_pos(s) - end) < 8;
}

}  // namespace

extern "C" {

// ---- Storage ----

AfMemStorage *fpaf_afCreateMemStorage(MLong block_size, MHandle hMem) {
  // Zero or less takes the default; the size is rounded up to 8 and must leave room for a block
  // link and a sequence block header.
  if (block_size <= 0) block_size = AF_STORAGE_DEFAULT_BLOCK;
  if (block_size > 0x40000000) return nullptr;
  block_size = (block_size + 7) & ~7;
  if (block_size <= AF_MEM_BLOCK_BYTES + AF_SEQ_BLOCK_BYTES) return nullptr;  // no room for anything
  // Zeroed, so the storage starts with no blocks, no parent and no free space; its first
  // allocation fetches a block.
  auto *s = static_cast<AfMemStorage *>(af_alloc_zeroed(sizeof(AfMemStorage), hMem));
  if (s == nullptr) return nullptr;
  s->signature = AF_STORAGE_MAGIC;
  s->block_size = block_size;
  return s;
}

AfMemStorage *fpaf_afCreateChildMemStorage(AfMemStorage *parent, MHandle hMem) {
  if (parent == nullptr) return nullptr;
  // The child takes the parent's block size, so blocks it borrows and gives back fit either list.
  AfMemStorage *s = fpaf_afCreateMemStorage(parent->block_size, hMem);
  if (s != nullptr) s->parent = parent;
  return s;
}

void af_save_storage_pos(const AfMemStorage *storage, AfMemStoragePos *pos) {
  if (storage == nullptr || pos == nullptr) return;
  pos->top = storage->top;
  pos->free_space = storage->free_space;
}

void af_restore_storage_pos(AfMemStorage *storage, const AfMemStoragePos *pos) {
  // A position claiming more free space than a block holds is ignored; a null top rewinds to the
  // bottom block with its full room.
  if (storage == nullptr || pos == nullptr || pos->free_space > storage->block_size) return;
  storage->top = pos->top;
  storage->free_space = pos->free_space;
  if (storage->top == nullptr) {
    storage->top = storage->bottom;
    storage->free_space = storage->top ? block_room(storage) : 0;
  }
}

// Makes the next block the top: a block already following the top, kept by an earlier clear, is
// reused as it is; otherwise a new zeroed block is allocated or, for a child, one is borrowed from
// the parent. On failure the storage is left as it was.
void icvGoNextMemBlock(AfMemStorage *storage, MHandle hMem) {
  if (storage == nullptr) return;
  if (storage->top == nullptr || storage->top->next == nullptr) {
    AfMemBlock *block;
    if (storage->parent == nullptr) {
      block = static_cast<AfMemBlock *>(af_alloc_zeroed(static_cast<MDWord>(storage->block_size), hMem));
      if (block == nullptr) return;
    } else {
      AfMemStorage *parent = storage->parent;
      AfMemStoragePos pos;
      // The parent is moved on only to obtain its next block and is then put back, so its own
      // carving position does not change.
      af_save_storage_pos(parent, &pos);
      icvGoNextMemBlock(parent, hMem);
      block = parent->top;
      af_restore_storage_pos(parent, &pos);
      // The parent could not move on: nothing to borrow (never take its current block).
      if (block == nullptr || block == pos.top) return;
      // After the restore, a top equal to the block means the parent had no blocks before, so
      // taking its only block leaves it empty.
      if (block == parent->top) {  // the parent's only block
        parent->top = parent->bottom = nullptr;
        parent->free_space = 0;
      } else {  // unlink the borrowed block from the parent's list
        // Otherwise the parent's top is the saved block and the borrowed one follows it.
        parent->top->next = block->next;
        if (block->next != nullptr) block->next->prev = parent->top;
      }
    }
    // The block is appended at the end of this storage's list; an empty list takes it as both
    // bottom and top.
    block->next = nullptr;
    block->prev = storage->top;
    if (storage->top != nullptr)
      storage->top->next = block;
    else
      storage->top = storage->bottom = block;
  }
  // Only a list that was not empty has a following block to move to; a first block is already the
  // top.
  if (storage->top->next != nullptr) storage->top = storage->top->next;
  // A reused block is not zeroed again; only its room is reset.
  storage->free_space = block_room(storage);
}

// A child hands its blocks back to its parent, each inserted in order right after the parent's
// top, so the parent's next icvGoNextMemBlock calls reuse them before allocating; a storage
// without a parent frees them. The storage record itself stays.
void icvDestroyMemStorage(AfMemStorage *storage, MHandle hMem) {
  if (storage == nullptr) return;
  AfMemStorage *parent = storage->parent;
  AfMemBlock *dst_top = parent ? parent->top : nullptr;
  for (AfMemBlock *block = storage->bottom, *next; block != nullptr; block = next) {
    next = block->next;
    if (parent != nullptr) {
      if (dst_top != nullptr) {
        block->prev = dst_top;
        block->next = dst_top->next;
        if (block->next != nullptr) block->next->prev = block;
        dst_top->next = block;
        dst_top = block;
      } else {
        // A parent with no blocks takes the first returned block as its only one, with full room.
        dst_top = parent->bottom = parent->top = block;
        block->prev = block->next = nullptr;
        parent->free_space = block_room(parent);
      }
    } else {
      void *p = block;
      fpaf_afFree(&p, hMem);
    }
  }
  storage->top = storage->bottom = nullptr;
  storage->free_space = 0;
}

// A root storage keeps its blocks and rewinds to the first; a child gives all of them back to its
// parent. Either way every object carved before is gone.
void fpaf_afClearMemStorage(AfMemStorage *storage, MHandle hMem) {
  if (storage == nullptr) return;
  if (storage->parent != nullptr) {
    icvDestroyMemStorage(storage, hMem);
  } else {
    storage->top = storage->bottom;
    storage->free_space = storage->bottom ? block_room(storage) : 0;
  }
}

void fpaf_afReleaseMemStorage(AfMemStorage **pStorage, MHandle hMem) {
  if (pStorage == nullptr || *pStorage == nullptr) return;
  icvDestroyMemStorage(*pStorage, hMem);
  // The record came from af_alloc_zeroed, so the aligned free takes it and sets *pStorage to null.
  fpaf_afFree(pStorage, hMem);
}

// Returns size bytes at the top block's free position, moving to the next block when the top has
// too little left; a size beyond a whole block's room gives null without moving.
void *afMemStorageAlloc(AfMemStorage *storage, MDWord size, MHandle hMem) {
  if (storage == nullptr) return nullptr;
  if (storage->top == nullptr || int64_t(storage->free_space) < int64_t(size)) {
    if (int64_t(align_down8(block_room(storage))) < int64_t(size)) return nullptr;
    icvGoNextMemBlock(storage, hMem);
    if (storage->top == nullptr || int64_t(storage->free_space) < int64_t(size)) return nullptr;
  }
  MByte *p = free_pos(storage);
  // free_space is rounded down to 8 after the object is taken: with 100 bytes free and a size of
  // 10, 88 remain and the next object starts 12 bytes after this one.
  storage->free_space = align_down8(int64_t(storage->free_space) - size);
  return p;
}

// ---- Sequences ----

void af_set_seq_block_size(AfSeq *seq, MLong delta) {
  // Sets how many elements a newly carved block holds: 0 means 1024 bytes' worth, and the count is
  // cut to what fits in one storage block after the link and sequence block headers. With 12-byte
  // elements, 0 gives 85 when they fit.
  if (seq == nullptr || seq->storage == nullptr || delta < 0) return;
  if (delta == 0) delta = 1024 / seq->elem_size;
  const MLong useful = align_down8(int64_t(seq->storage->block_size) - AF_MEM_BLOCK_BYTES - AF_SEQ_BLOCK_BYTES);
  if (int64_t(seq->elem_size) * delta <= useful)
    seq->delta_elems = delta;
  else
    seq->delta_elems = useful / seq->elem_size;
}

AfSeq *fpaf_afCreateSeq(MLong flags, MLong header_size, MLong elem_size, AfMemStorage *storage, MHandle hMem) {
  // An elem_size over 1024 leaves delta_elems at 0, which icvGrowSeq treats as 1.
  if (storage == nullptr || header_size < static_cast<MLong>(sizeof(AfSeq)) || elem_size < 1) return nullptr;
  auto *seq = static_cast<AfSeq *>(afMemStorageAlloc(storage, static_cast<MDWord>(header_size), hMem));
  if (seq == nullptr) return nullptr;
  // The header is carved from the storage and zeroed, so first, total, ptr and the free list start
  // empty; only the low 16 bits of flags are kept beside the magic.
  std::memset(seq, 0, static_cast<size_t>(header_size));
  seq->header_size = header_size;
  seq->elem_size = elem_size;
  seq->flags = AF_SEQ_MAGIC | (static_cast<MDWord>(flags) & 0xFFFFu);
  seq->storage = storage;
  af_set_seq_block_size(seq, 1024 / elem_size);
  return seq;
}

// The free list that clearing gives a sequence's blocks to: a shared one when the sequence was
// created with one, else its own.
static AfSeqBlock **free_list_of(AfSeq *seq) {
  // The shared pointer is read only when the header is large enough to hold it.
  if ((seq->flags & AF_SEQ_SHARE_FREE) != 0 && seq->header_size >= static_cast<MLong>(sizeof(AfSharedSeq))) {
    AfSeqBlock **shared = reinterpret_cast<AfSharedSeq *>(seq)->shared_free;
    if (shared != nullptr) return shared;
  }
  return &seq->free_blocks;
}

// Takes the first block of the shared list that holds at least one element, its room cut to
// whole elements (another sequence may have left it with a size of its own element's multiple).
static AfSeqBlock *take_shared_block(AfSeq *seq) {
  // Only a shared list is searched here; icvGrowSeq takes from the sequence's own list directly.
  AfSeqBlock **list = free_list_of(seq);
  if (list == &seq->free_blocks) return nullptr;
  for (AfSeqBlock **link = list; *link != nullptr; link = &(*link)->next) {
    AfSeqBlock *b = *link;
    if (b->count < seq->elem_size) continue;
    *link = b->next;
    // On free lists count holds bytes of room, not elements: 100 bytes for 12-byte elements become
    // 96.
    b->count -= b->count % seq->elem_size;
    return b;
  }
  return nullptr;
}

AfSeqBlock **af_create_shared_free_list(AfMemStorage *storage, MHandle hMem) {
  // The head is carved from the storage, so the list lives as long as the storage's contents; it
  // starts empty.
  auto **list = static_cast<AfSeqBlock **>(afMemStorageAlloc(storage, sizeof(AfSeqBlock *), hMem));
  if (list != nullptr) *list = nullptr;
  return list;
}

AfSeq *af_create_shared_seq(MLong elem_size, AfMemStorage *storage, AfSeqBlock **shared_free, MHandle hMem) {
  if (shared_free == nullptr) return nullptr;
  AfSeq *seq = fpaf_afCreateSeq(AF_SEQ_SHARE_FREE, sizeof(AfSharedSeq), elem_size, storage, hMem);
  if (seq != nullptr) reinterpret_cast<AfSharedSeq *>(seq)->shared_free = shared_free;
  return seq;
}

// Gives the sequence a new last block, or more room in its current one, and returns 1, or 0 when
// no room was found. Sources are tried in order: its own free list, the shared free list, growth
// in place, then a new block carved from the storage.
MLong icvGrowSeq(AfSeq *seq, MHandle hMem) {
  if (seq == nullptr) return 0;
  const MLong elem = seq->elem_size;
  AfSeqBlock *block = seq->free_blocks;
  if (block != nullptr) {
    seq->free_blocks = block->next;
  } else if ((block = take_shared_block(seq)) != nullptr) {
    // a block another sequence of the storage gave back
  } else {
    AfMemStorage *storage = seq->storage;
    // Carving needs a storage that already has a top block.
    if (storage == nullptr || storage->top == nullptr) return 0;
    const MLong delta = seq->delta_elems > 0 ? seq->delta_elems : 1;
    // Extend the last block in place when the storage's free position lies right behind it.
    if (free_pos_right_behind(storage, seq->block_max) && storage->free_space >= elem) {
      // n is at most delta and at most what the storage has left: 40 bytes free with 12-byte
      // elements gives 3 and moves block_max 36 bytes; the storage's free space is then measured
      // from the new block_max so its next object follows it.
      const MLong n = storage->free_space / elem < delta ? storage->free_space / elem : delta;
      seq->block_max += int64_t(n) * elem;
      storage->free_space =
          align_down8(reinterpret_cast<MByte *>(storage->top) + storage->block_size - seq->block_max);
      return 1;
    }
    int64_t want = int64_t(elem) * delta + AF_SEQ_BLOCK_BYTES;
    // When the whole delta does not fit but more than about a third of it, plus header and
    // alignment slack, is left, the rest is taken as whole elements; less than that moves to the
    // next storage block.
    if (storage->free_space < want) {
      const int64_t small = int64_t(elem) * (delta / 3 > 1 ? delta / 3 : 1) + AF_SEQ_BLOCK_BYTES + 7;
      if (storage->free_space > small) {
        want = (storage->free_space - AF_SEQ_BLOCK_BYTES) / elem * elem + AF_SEQ_BLOCK_BYTES;
      } else {
        icvGoNextMemBlock(storage, hMem);
        // A fresh block that still cannot hold the full request fails.
        if (storage->free_space < want) return 0;
      }
    }
    if (want > 0x7FFFFFFF) return 0;
    block = static_cast<AfSeqBlock *>(afMemStorageAlloc(storage, static_cast<MDWord>(want), hMem));
    if (block == nullptr) return 0;
    block->data = reinterpret_cast<MByte *>(block) + AF_SEQ_BLOCK_BYTES;
    // The room stays in count as bytes until the block is placed below.
    block->count = static_cast<MLong>(want) - AF_SEQ_BLOCK_BYTES;
    block->prev = block->next = nullptr;
  }
  // Blocks from the own free list are not trimmed, so one may be too small; it goes back there.
  if (block->count < elem) {  // a block that cannot hold one element is of no use
    block->next = seq->free_blocks;
    seq->free_blocks = block;
    return 0;
  }
  // The block list is circular with first->prev as the last block; the new block goes in as the
  // last.
  if (seq->first == nullptr) {
    seq->first = block;
    block->prev = block->next = block;
  } else {
    block->prev = seq->first->prev;
    block->next = seq->first;
    block->prev->next = block;
    block->next->prev = block;
  }
  seq->ptr = block->data;
  seq->block_max = block->data + block->count;
  // A block's start_index is the number of elements in all blocks before it.
  block->start_index = block == block->prev ? 0 : block->prev->start_index + block->prev->count;
  // From here count holds elements, starting at none.
  block->count = 0;
  return 1;
}

// Returns the slot of the new element; a null element leaves the slot for the caller to fill. The
// element counts in the last block.
void *fpaf_afSeqPush(AfSeq *seq, const void *element, MHandle hMem) {
  if (seq == nullptr) return nullptr;
  if (seq->ptr == nullptr || seq->ptr >= seq->block_max) {
    if (!icvGrowSeq(seq, hMem)) return nullptr;
  }
  MByte *p = seq->ptr;
  if (element != nullptr) std::memcpy(p, element, static_cast<size_t>(seq->elem_size));
  seq->first->prev->count++;
  seq->total++;
  seq->ptr = p + seq->elem_size;
  return p;
}

// The index wraps once in each direction: with 10 elements, -1 gives 9 and 12 gives 2, while 25
// gives null. The block is found by walking from the first, one block at a time.
void *fpaf_afGetSeqElem(const AfSeq *seq, MLong index, AfSeqBlock **pBlock) {
  if (seq == nullptr) return nullptr;
  const MLong total = seq->total;
  int64_t i = index;
  if (i < 0)
    i += total;
  else if (i >= total)
    i -= total;
  if (i < 0 || i >= total) return nullptr;
  AfSeqBlock *block = seq->first;
  while (i >= block->count) {
    i -= block->count;
    block = block->next;
  }
  if (pBlock != nullptr) *pBlock = block;
  return block->data + i * seq->elem_size;
}

// Called once the last block holds no elements: its count turns back into bytes of room and the
// block goes to a free list.
static void free_last_block(AfSeq *seq) {
  AfSeqBlock *block = seq->first->prev;
  if (block == block->prev) {  // the only block
    // The only block gets back all room from data to block_max, plus start_index elements' worth
    // before data, and the sequence becomes empty.
    block->count = static_cast<MLong>(seq->block_max - block->data) + block->start_index * seq->elem_size;
    block->data = seq->block_max - block->count;
    seq->first = nullptr;
    seq->ptr = seq->block_max = nullptr;
    seq->total = 0;
  } else {
    // ptr has come back to this block's data, so block_max - ptr is its whole room; the sequence
    // then ends at the last used element of the block before.
    block->count = static_cast<MLong>(seq->block_max - seq->ptr);
    seq->block_max = seq->ptr = block->prev->data + int64_t(block->prev->count) * seq->elem_size;
    block->prev->next = block->next;
    block->next->prev = block->prev;
  }
  AfSeqBlock **list = free_list_of(seq);
  block->next = *list;
  *list = block;
}

// Removes elements from the end, block by block, moving ptr back and freeing each block that
// empties until total is 0; the blocks go to a free list, not back to the storage.
void fpaf_afClearSeq(AfSeq *seq) {
  if (seq == nullptr) return;
  MLong remaining = seq->total;
  while (remaining > 0 && seq->first != nullptr) {
    AfSeqBlock *last = seq->first->prev;
    const MLong n = last->count < remaining ? last->count : remaining;
    last->count -= n;
    seq->total -= n;
    remaining -= n;
    seq->ptr -= int64_t(n) * seq->elem_size;
    if (last->count == 0) free_last_block(seq);
  }
}

// Prepares an empty sequence header with the model's element size, growth and storage, sharing the
// model's free list when it uses a shared one.
void af_seq_init_like(AfSharedSeq *out, const AfSeq *model) {
  if (out == nullptr || model == nullptr) return;
  std::memset(out, 0, sizeof(*out));
  out->seq.flags = model->flags & ~AF_SEQ_SHARE_FREE;
  out->seq.header_size = sizeof(AfSeq);
  out->seq.elem_size = model->elem_size;
  out->seq.delta_elems = model->delta_elems;
  out->seq.storage = model->storage;
  AfSeqBlock **list = free_list_of(const_cast<AfSeq *>(model));
  if (list != &model->free_blocks) {
    out->seq.flags |= AF_SEQ_SHARE_FREE;
    out->seq.header_size = sizeof(AfSharedSeq);
    out->shared_free = list;
  }
}

void af_seq_take_over(AfSeq *dst, AfSeq *src) {
  // Different element sizes, or the same sequence twice, leave both untouched.
  if (dst == nullptr || src == nullptr || dst == src || dst->elem_size != src->elem_size) return;
  // dst's own elements are cleared first, their blocks going to its free list, before it takes
  // src's block list as it stands.
  fpaf_afClearSeq(dst);
  dst->first = src->first;
  dst->total = src->total;
  dst->ptr = src->ptr;
  dst->block_max = src->block_max;
  // Blocks src kept on a free list of its own stay with the storage's sequences through dst.
  AfSeqBlock **list = free_list_of(dst);
  while (src->free_blocks != nullptr) {
    AfSeqBlock *b = src->free_blocks;
    src->free_blocks = b->next;
    b->next = *list;
    *list = b;
  }
  // src is left empty but keeps its storage and settings.
  src->first = nullptr;
  src->total = 0;
  src->ptr = src->block_max = nullptr;
}

// ---- Writers and readers ----

void afStartAppendToSeq(AfSeq *seq, AfSeqWriter *writer) {
  // The writer continues from the sequence's current end; the sequence's counts and total change
  // only when the writer flushes.
  if (seq == nullptr || writer == nullptr) return;
  std::memset(writer, 0, sizeof(*writer));
  writer->header_size = AF_WRITER_TAG;
  writer->seq = seq;
  writer->block = seq->first ? seq->first->prev : nullptr;
  writer->ptr = seq->ptr;
  writer->block_max = seq->block_max;
}

static void flush_writer(AfSeqWriter *writer) {
  AfSeq *seq = writer->seq;
  seq->ptr = writer->ptr;
  if (writer->block != nullptr) {
    // The current block's count comes from the writer's position, 36 bytes with 12-byte elements
    // giving 3; total is then summed over every block of the circular list.
    writer->block->count = static_cast<MLong>((writer->ptr - writer->block->data) / seq->elem_size);
    MLong total = 0;
    AfSeqBlock *first = seq->first, *b = first;
    do {
      total += b->count;
      b = b->next;
    } while (b != first);
    seq->total = total;
  }
}

MLong afCreateSeqBlock(AfSeqWriter *writer, MHandle hMem) {
  if (writer == nullptr || writer->seq == nullptr) return 0;
  AfSeq *seq = writer->seq;
  // Flushing first lets icvGrowSeq compute the new block's start_index from up-to-date counts.
  flush_writer(writer);
  if (!icvGrowSeq(seq, hMem)) return 0;
  writer->block = seq->first->prev;
  writer->ptr = seq->ptr;
  writer->block_max = seq->block_max;
  return 1;
}

AfSeq *afEndWriteSeq(AfSeqWriter *writer) {
  if (writer == nullptr || writer->seq == nullptr) return nullptr;
  AfSeq *seq = writer->seq;
  flush_writer(writer);
  AfMemStorage *storage = seq->storage;
  // While the storage's free position still lies right behind the last block, its unused tail goes
  // back to the storage and block_max is cut to ptr.
  if (writer->block != nullptr && free_pos_right_behind(storage, seq->block_max)) {
    storage->free_space = align_down8(reinterpret_cast<MByte *>(storage->top) + storage->block_size - seq->ptr);
    seq->block_max = seq->ptr;
  }
  writer->ptr = nullptr;
  return seq;
}

// Returns 1, or 0 when no block could be had; a null element reserves the slot without copying.
MLong afWriteSeqElem(AfSeqWriter *writer, const void *element, MHandle hMem) {
  if (writer == nullptr || writer->seq == nullptr) return 0;
  if (writer->ptr == nullptr || writer->ptr >= writer->block_max) {
    if (!afCreateSeqBlock(writer, hMem)) return 0;
  }
  if (element != nullptr) std::memcpy(writer->ptr, element, static_cast<size_t>(writer->seq->elem_size));
  writer->ptr += writer->seq->elem_size;
  return 1;
}

// A null or empty sequence leaves ptr null, so afReadSeqElem then returns null; otherwise reading
// starts at the first element and prev_elem points at the last.
void afStartReadSeq(const AfSeq *seq, AfSeqReader *reader) {
  if (reader == nullptr) return;
  std::memset(reader, 0, sizeof(*reader));
  reader->header_size = AF_READER_TAG;
  reader->seq = const_cast<AfSeq *>(seq);
  if (seq == nullptr || seq->first == nullptr || seq->total == 0) return;
  AfSeqBlock *first = seq->first, *last = first->prev;
  reader->prev_elem = last->data + int64_t(last->count - 1) * seq->elem_size;
  reader->block = first;
  reader->ptr = reader->block_min = first->data;
  reader->block_max = first->data + int64_t(first->count) * seq->elem_size;
  reader->delta_index = first->start_index;
}

// Returns the slot just read, in the sequence's own memory; past the last block the reader moves
// on to the first again, so it loops.
void *afReadSeqElem(AfSeqReader *reader, void *out) {
  if (reader == nullptr || reader->ptr == nullptr) return nullptr;
  MByte *p = reader->ptr;
  const MLong elem = reader->seq->elem_size;
  if (out != nullptr) std::memcpy(out, p, static_cast<size_t>(elem));
  reader->ptr += elem;
  if (reader->ptr >= reader->block_max) {
    AfSeqBlock *b = reader->block->next;
    reader->block = b;
    reader->ptr = reader->block_min = b->data;
    reader->block_max = b->data + int64_t(b->count) * elem;
    reader->delta_index = b->start_index;
  }
  return p;
}

// ---- Partition ----

static AfPTreeNode *find_root(AfPTreeNode *n) {
  while (n->parent != nullptr) n = n->parent;
  return n;
}

// Groups the elements into classes with a union-find forest: one node per element in a temporary
// child storage, every pair compared with is_equal, trees joined by rank with their paths
// shortened, then a label sequence in storage giving each element its class from 0, or -1 when
// skipped. Returns the class count, or 0 on failure with *labels null.
MLong fpaf_afPartitionSeq(MHandle hMem, AfSeq *seq, AfMemStorage *storage, AfSeq **labels, AfCmpFunc is_equal,
                          void *userdata, MLong is_set) {
  if (labels == nullptr || seq == nullptr || is_equal == nullptr) return 0;
  *labels = nullptr;
  if (storage == nullptr) storage = seq->storage;
  if (storage == nullptr) return 0;

  // The child borrows its blocks from storage and returns them on release, so the nodes cost no
  // lasting memory.
  AfMemStorage *temp = fpaf_afCreateChildMemStorage(storage, hMem);
  if (temp == nullptr) return 0;
  MLong classes = 0;
  AfSeq *nodes = fpaf_afCreateSeq(0, sizeof(AfSeq), sizeof(AfPTreeNode), temp, hMem);
  AfSeq *result = nullptr;
  bool ok = nodes != nullptr;

  if (ok) {
    AfSeqReader r;
    afStartReadSeq(seq, &r);
    AfSeqWriter w;
    afStartAppendToSeq(nodes, &w);
    for (MLong i = 0; i < seq->total && ok; i++) {
      AfPTreeNode node = {nullptr, afReadSeqElem(&r, nullptr), 0};
      // With is_set, an element whose first MLong is negative gets no class and the label -1.
      if (is_set && node.element != nullptr && *static_cast<const MLong *>(node.element) < 0) node.element = nullptr;
      ok = afWriteSeqElem(&w, &node, hMem) != 0;
    }
    afEndWriteSeq(&w);
  }

  if (ok) {
    AfSeqReader ri, rj;
    afStartReadSeq(nodes, &ri);
    for (MLong i = 0; i < nodes->total; i++) {
      auto *node = static_cast<AfPTreeNode *>(afReadSeqElem(&ri, nullptr));
      if (node->element == nullptr) continue;
      AfPTreeNode *root = find_root(node);
      afStartReadSeq(nodes, &rj);
      for (MLong j = 0; j < nodes->total; j++) {
        auto *node2 = static_cast<AfPTreeNode *>(afReadSeqElem(&rj, nullptr));
        if (node2 == node || node2->element == nullptr || !is_equal(node->element, node2->element, userdata))
          continue;
        AfPTreeNode *root2 = find_root(node2);
        if (root2 == root) continue;
        // Union by rank: the lower tree goes under the higher; on a tie node's root goes under the
        // other, whose rank grows by one.
        if (root->rank > root2->rank) {
          root2->parent = root;
        } else {
          root->parent = root2;
          root2->rank += root->rank == root2->rank;
          root = root2;
        }
        // Both paths are pointed straight at the new root, so later find_root calls stay short.
        for (AfPTreeNode *n = node2; n->parent != nullptr;) {
          AfPTreeNode *t = n;
          n = n->parent;
          t->parent = root;
        }
        for (AfPTreeNode *n = node; n->parent != nullptr;) {
          AfPTreeNode *t = n;
          n = n->parent;
          t->parent = root;
        }
      }
    }

    // The labels are carved from storage itself, so they outlive the temporary storage.
    result = fpaf_afCreateSeq(0, sizeof(AfSeq), sizeof(MLong), storage, hMem);
    ok = result != nullptr;
    if (ok) {
      AfSeqWriter w;
      afStartAppendToSeq(result, &w);
      afStartReadSeq(nodes, &ri);
      for (MLong i = 0; i < nodes->total && ok; i++) {
        auto *node = static_cast<AfPTreeNode *>(afReadSeqElem(&ri, nullptr));
        MLong label = -1;
        if (node->element != nullptr) {
          AfPTreeNode *root = find_root(node);
          // A root's rank is reused: while non-negative it is a rank, and the first time the root
          // is met here it becomes ~class. The first class gets ~0 = -1, read back as label 0; the
          // second -2, label 1.
          if (root->rank >= 0) root->rank = ~classes++;
          label = ~root->rank;
        }
        ok = afWriteSeqElem(&w, &label, hMem) != 0;
      }
      afEndWriteSeq(&w);
    }
  }

  // The temporary storage is released on every path, giving its blocks back to storage.
  fpaf_afReleaseMemStorage(&temp, hMem);
  if (!ok) return 0;
  *labels = result;
  return classes;
}

}  // extern "C"
