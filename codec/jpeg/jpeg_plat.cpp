// Memory and stream shims of the JPEG codec: every allocation and every stream access of the
// decoder and the encoder goes through these.
#include "jpeg_int.h"
#include "mpbase.h"
#include "mstream.h"

extern "C" {

// Allocates 16 extra bytes and returns the first 16-byte boundary after the raw block, with the
// distance back to the raw block stored in the four bytes just below it. For example, a raw block
// at 0x1008 gives 0x1010 with 8 stored.
MPVoid JpgMemAlloc(MLong lBytes, AJL_PFN_ALLOC pfnAlloc, MPVoid *pSlots, MPVoid pUser) {
  // Keeps lBytes + 16 inside the 31-bit range handed to the allocators.
  if (lBytes < 0 || lBytes > 0x7FFFFFFF - 16) return nullptr;
  MByte *raw = nullptr;
  if (pfnAlloc && pSlots) {
    // The caller's allocator is tried once, and only while a slot is empty. The slot records the
    // raw block so JpgMemFree can tell whose it is.
    for (int i = 0; i < JPG_ALLOC_SLOTS; ++i) {
      if (!pSlots[i]) {
        raw = static_cast<MByte *>(pfnAlloc(lBytes + 16, pUser));
        if (raw) pSlots[i] = raw;
        break;
      }
    }
  }
  // Falls back to the platform heap when there is no allocator, every slot is taken, or pfnAlloc
  // fails.
  if (!raw) raw = static_cast<MByte *>(MMemAlloc(nullptr, lBytes + 16));
  if (!raw) return nullptr;
  MByte *user = reinterpret_cast<MByte *>((reinterpret_cast<uintptr_t>(raw) + 16) & ~static_cast<uintptr_t>(15));
  reinterpret_cast<uint32_t *>(user)[-1] = static_cast<uint32_t>(user - raw);
  return user;
}

// Expects a pointer from JpgMemAlloc with the same slot array. A raw block found in a slot goes
// back to pfnFree and frees its slot; any other goes to MMemFree.
void JpgMemFree(MPVoid pBlock, AJL_PFN_FREE pfnFree, MPVoid *pSlots, MPVoid pUser) {
  if (!pBlock) return;
  MByte *user = static_cast<MByte *>(pBlock);
  MByte *raw = user - reinterpret_cast<uint32_t *>(user)[-1];
  if (pfnFree && pSlots) {
    for (int i = 0; i < JPG_ALLOC_SLOTS; ++i) {
      if (pSlots[i] == raw) {
        pSlots[i] = nullptr;
        pfnFree(raw, pUser);
        return;
      }
    }
  }
  MMemFree(nullptr, raw);
}

MPVoid JpgMemSet(MPVoid pBlock, MByte b, MLong lCount) {
  if (pBlock && lCount > 0) std::memset(pBlock, b, static_cast<size_t>(lCount));
  return pBlock;
}

void JpgMemCopy(MPVoid pDst, const void *pSrc, MLong lCount) {
  // memmove, so the source and destination ranges may overlap.
  if (pDst && pSrc && lCount > 0) std::memmove(pDst, pSrc, static_cast<size_t>(lCount));
}

// Without a stream function the platform streams are used.
MLong JpgStreamRead(MHandle hStream, MPVoid pBuf, MLong lCount, AJL_PFN_STREAMIO pfnIO) {
  if (!hStream || lCount <= 0) return 0;
  if (pfnIO) {
    AjlJpgStreamRW a = {pBuf, lCount};
    MLong n = pfnIO(AJL_STREAM_READ, hStream, &a);
    // Clamps the count to 0..lCount, so a failing read reports zero bytes.
    return n < 0 ? 0 : (n > lCount ? lCount : n);
  }
  MLong n = MStreamRead(hStream, pBuf, lCount);
  return n < 0 ? 0 : (n > lCount ? lCount : n);
}

MLong JpgStreamWrite(MHandle hStream, const void *pBuf, MLong lCount, AJL_PFN_STREAMIO pfnIO) {
  if (!hStream || lCount <= 0) return 0;
  if (pfnIO) {
    AjlJpgStreamRW a = {const_cast<void *>(pBuf), lCount};
    // Unlike reads, the callback's count is returned unclamped.
    return pfnIO(AJL_STREAM_WRITE, hStream, &a);
  }
  return MStreamWrite(hStream, pBuf, lCount);
}

MLong JpgStreamSeek(MHandle hStream, MLong lOrigin, MLong lOffset, AJL_PFN_STREAMIO pfnIO) {
  if (!hStream) return 0;
  if (pfnIO) {
    AjlJpgStreamSeekArg a = {lOrigin, lOffset};
    return pfnIO(AJL_STREAM_SEEK, hStream, &a);
  }
  // The origin is narrowed to MShort for the platform call.
  return MStreamSeek(hStream, static_cast<MShort>(lOrigin), lOffset);
}

MLong JpgStreamTell(MHandle hStream, AJL_PFN_STREAMIO pfnIO) {
  if (!hStream) return 0;
  if (pfnIO) return pfnIO(AJL_STREAM_TELL, hStream, nullptr);
  return MStreamTell(hStream);
}

MLong JpgStreamFlush(MHandle hStream, AJL_PFN_STREAMIO pfnIO) {
  if (!hStream) return 0;
  if (pfnIO) return pfnIO(AJL_STREAM_FLUSH, hStream, nullptr);
  return MStreamFlush(hStream);
}

}  // extern "C"
