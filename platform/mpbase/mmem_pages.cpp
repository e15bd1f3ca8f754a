// Zero-filled blocks for whole images. Clearing a 24 MiB working image before the decoder
// overwrites every byte of it is a whole pass over its memory for nothing: pages that come fresh
// from the system are zero already. A large block is therefore mapped on its own (and unmapped
// when freed, so the next one is fresh again); the heap's zeroed allocation serves small ones.
//
// Every block carries a small record in front of it that says how it was taken, so that one
// call frees both kinds.
#include "mmem_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr uint64_t kMagic = 0x5A45524F50414745ull;  // "ZEROPAGE"
constexpr uintptr_t kAlign = 64;

struct Head {
  uint64_t magic;
  uint64_t mapped;  // 1: base..base+length is a mapping of its own; 0: base is the heap's block
  void *base;
  size_t length;
};

Head *HeadOf(const void *block) {
  if (block == nullptr) return nullptr;
  Head *h = reinterpret_cast<Head *>(const_cast<MByte *>(static_cast<const MByte *>(block)) - sizeof(Head));
  return h->magic == kMagic ? h : nullptr;
}

// Puts the record and the block, aligned, at the start of base.
MByte *Place(void *base, uint64_t mapped, size_t length) {
  const uintptr_t at = (reinterpret_cast<uintptr_t>(base) + sizeof(Head) + kAlign - 1) & ~(kAlign - 1);
  Head *h = reinterpret_cast<Head *>(at - sizeof(Head));
  *h = {kMagic, mapped, base, length};
  return reinterpret_cast<MByte *>(at);
}

#if MMEM_PAGES_MAPPED
constexpr size_t kHuge = size_t(2) << 20;  // the size of a huge page on x86-64 and AArch64

size_t RoundUp(size_t v, size_t to) { return (v + to - 1) / to * to; }

// Fresh anonymous pages for `need` bytes. From one huge page up the mapping starts on a huge
// page and covers whole ones, and the system is asked to back it with them where it can: a
// 24 MiB image then costs a dozen page faults instead of six thousand.
void *MapFresh(size_t need, size_t *length) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (need < kHuge) {
    *length = RoundUp(need, page);
    void *p = mmap(nullptr, *length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  }
  *length = RoundUp(need, kHuge);
  const size_t over = *length + kHuge;
  if (over < *length) return nullptr;
  void *raw = mmap(nullptr, over, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t r = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t start = (r + kHuge - 1) & ~uintptr_t(kHuge - 1);
  if (start > r) munmap(raw, start - r);
  const uintptr_t end = start + *length, rawEnd = r + over;
  if (rawEnd > end) munmap(reinterpret_cast<void *>(end), rawEnd - end);
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void *>(start), *length, MADV_HUGEPAGE);  // a hint: refused where not offered
#endif
  return reinterpret_cast<void *>(start);
}
#endif

}  // namespace

extern "C" {

MPVoid MMemAllocZeroed(MLong size) {
  if (size <= 0) return nullptr;
  const size_t need = static_cast<size_t>(size) + sizeof(Head) + kAlign;
#if MMEM_PAGES_MAPPED
  if (size >= MMEM_PAGES_MIN_BYTES) {
    size_t length = 0;
    void *pages = MapFresh(need, &length);
    return pages ? Place(pages, 1, length) : nullptr;
  }
#endif
  void *raw = std::calloc(1, need);
  return raw ? Place(raw, 0, need) : nullptr;
}

void MMemFreeZeroed(MPVoid block) {
  Head *h = HeadOf(block);
  if (h == nullptr) return;  // not a block of ours: leave it rather than free what we did not take
  const Head copy = *h;
  h->magic = 0;
  if (copy.mapped) munmap(copy.base, copy.length);
  else std::free(copy.base);
}

MLong MMemZeroedIsMapped(const void *block) {
  const Head *h = HeadOf(block);
  return h != nullptr && h->mapped ? 1 : 0;
}

}  // extern "C"
