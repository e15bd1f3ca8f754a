// Memory pools laid over caller-given buffers, and the memory calls every engine uses.
//
// A pool is a chain of blocks inside the caller's buffer, each behind an in-line header
// {payload size, in-use flag}, closed by a sentinel header whose size is -1. Allocation is
// first fit over the chain; a block is split when the remainder beside a new header is at
// least 32 bytes; freeing merges with the following and then the preceding free block.
// Short-lived blocks can be taken from the other end instead (last fit, upper part of the
// block), so that a scratch array freed between two long-lived blocks leaves no hole behind.
//
// Alignment: payloads and the pool start are aligned to MMEM_POOL_ALIGN (8) bytes and every
// payload size is a multiple of 8, so that engines can keep doubles, 64-bit integers and
// pointers in pool blocks on both 32- and 64-bit targets. The header stays 8 bytes, so a
// payload that starts on a multiple of 8 is followed by a header that does too.
#include "mpbase.h"

#include <cstdlib>
#include <cstring>

namespace {

using Header = AM_MEMPOOLCELLHEADER;
static_assert(sizeof(Header) == 8, "pool headers are two 32-bit words");
static_assert(MMEM_POOL_ALIGN % alignof(Header) == 0, "headers must stay aligned");

constexpr MLong kAlign = MMEM_POOL_ALIGN;
constexpr MLong kHeader = static_cast<MLong>(sizeof(Header));
constexpr MLong kMinSplitRest = 32;
// Largest request the pool accepts: its rounded size must stay a positive 32-bit count.
constexpr MDWord kMaxRequest = 0x7FFFFFFFu - (kAlign - 1) - kHeader;

inline Header *next_header(Header *h) {
  return reinterpret_cast<Header *>(reinterpret_cast<MByte *>(h) + kHeader + h->lSize);
}

inline MByte *payload(Header *h) { return reinterpret_cast<MByte *>(h) + kHeader; }

}  // namespace

extern "C" {

MHandle MMemMgrCreate(void *pMem, MLong nMemSize) {
  if (pMem == nullptr || nMemSize <= 0) return nullptr;
  const uintptr_t raw = reinterpret_cast<uintptr_t>(pMem);
  const uintptr_t start = (raw + (kAlign - 1)) & ~static_cast<uintptr_t>(kAlign - 1);
  const MLong slack = static_cast<MLong>(start - raw);
  if (nMemSize - slack <= 2 * kHeader) return nullptr;
  const MLong first = ((nMemSize - slack) & ~(kAlign - 1)) - 2 * kHeader;
  if (first <= 0) return nullptr;
  auto *head = reinterpret_cast<Header *>(start);
  head->lSize = first;
  head->bIsUsed = 0;
  Header *sentinel = next_header(head);
  sentinel->lSize = -1;
  sentinel->bIsUsed = 0;
  return head;
}

void MMemMgrDestroy(MHandle) {}

MPVoid MMemAllocStatic(MHandle hContext, MDWord dwSize) {
  if (hContext == nullptr || dwSize == 0 || dwSize > kMaxRequest) return nullptr;
  const MLong need = static_cast<MLong>((dwSize + (kAlign - 1)) & ~static_cast<MDWord>(kAlign - 1));
  for (Header *h = static_cast<Header *>(hContext); h->lSize != -1; h = next_header(h)) {
    if (h->bIsUsed || h->lSize < need) continue;
    const MLong rest = h->lSize - need - kHeader;
    if (rest >= kMinSplitRest) {
      auto *tail = reinterpret_cast<Header *>(payload(h) + need);
      tail->lSize = rest;
      tail->bIsUsed = 0;
      h->lSize = need;
    }
    h->bIsUsed = 1;
    return payload(h);
  }
  return nullptr;
}

MPVoid MMemAllocTop(MHandle hContext, MLong size) {
  if (hContext == nullptr) return size > 0 ? std::malloc(static_cast<size_t>(size)) : nullptr;
  if (size <= 0 || static_cast<MDWord>(size) > kMaxRequest) return nullptr;
  const MLong need = static_cast<MLong>((static_cast<MDWord>(size) + (kAlign - 1)) & ~static_cast<MDWord>(kAlign - 1));
  Header *last = nullptr;
  for (Header *h = static_cast<Header *>(hContext); h->lSize != -1; h = next_header(h))
    if (!h->bIsUsed && h->lSize >= need) last = h;
  if (last == nullptr) return nullptr;
  const MLong rest = last->lSize - need - kHeader;
  if (rest < kMinSplitRest) {
    last->bIsUsed = 1;
    return payload(last);
  }
  // The lower part stays free; the new block is the upper part behind a header of its own.
  last->lSize = rest;
  Header *upper = next_header(last);
  upper->lSize = need;
  upper->bIsUsed = 1;
  return payload(upper);
}

void MMemFreeStatic(MHandle hContext, void *pMem) {
  if (hContext == nullptr || pMem == nullptr) return;
  Header *prev = nullptr;
  Header *h = static_cast<Header *>(hContext);
  // A pointer the pool never handed out (or one already freed) ends the walk at the
  // sentinel, or at a free block, without any change.
  while (h->lSize != -1 && payload(h) != pMem) {
    if (payload(h) > static_cast<MByte *>(pMem)) return;
    prev = h;
    h = next_header(h);
  }
  if (h->lSize == -1 || !h->bIsUsed) return;
  h->bIsUsed = 0;
  Header *next = next_header(h);
  if (next->lSize != -1 && !next->bIsUsed) h->lSize += kHeader + next->lSize;
  if (prev != nullptr && !prev->bIsUsed) prev->lSize += kHeader + h->lSize;
}

MPVoid MMemAlloc(MHandle hContext, MLong size) {
  if (hContext == nullptr) return size > 0 ? std::malloc(static_cast<size_t>(size)) : nullptr;
  if (size <= 0) return nullptr;
  return MMemAllocStatic(hContext, static_cast<MDWord>(size));
}

void MMemFree(MHandle hContext, MPVoid pMem) {
  if (pMem == nullptr) return;
  if (hContext == nullptr) {
    std::free(pMem);
    return;
  }
  MMemFreeStatic(hContext, pMem);
}

MPVoid MMemRealloc(MHandle, MPVoid pMem, MLong size) {
  if (size < 0) return nullptr;
  return std::realloc(pMem, static_cast<size_t>(size));
}

void MMemSet(MPVoid mem, MByte val, MLong size) {
  if (mem != nullptr && size > 0) std::memset(mem, val, static_cast<size_t>(size));
}

void MMemCpy(MPVoid dst, const void *src, MLong size) {
  if (dst != nullptr && src != nullptr && size > 0) std::memcpy(dst, src, static_cast<size_t>(size));
}

void MMemMove(MPVoid dst, const void *src, MLong size) {
  if (dst != nullptr && src != nullptr && size > 0) std::memmove(dst, src, static_cast<size_t>(size));
}

MLong MMemCmp(const void *buf1, const void *buf2, MLong size) {
  if (size <= 0) return 0;
  return std::memcmp(buf1, buf2, static_cast<size_t>(size));
}

MPVoid MHugeMemAlloc(MHandle, MLong size) {
  return size > 0 ? std::malloc(static_cast<size_t>(size)) : nullptr;
}

MPVoid MHugeMemReAlloc(MHandle, MPVoid pMem, MLong size) {
  if (size < 0) return nullptr;
  return std::realloc(pMem, static_cast<size_t>(size));
}

void MHugeMemFree(MHandle, MHandle hMem) { std::free(hMem); }

MPVoid MHugeMemLock(MHandle, MHandle hMem) { return hMem; }

void MHugeMemUnlock(MHandle, MHandle) {}

}  // extern "C"
