// Codec memory manager: carries the memory handle a codec component allocates from.
#include "mmgr.h"
#include "mpbase.h"

extern "C" {

// The manager record is allocated from hMem itself, the same context it later hands blocks out
// from. *phMgr is cleared first, so any failure leaves a null handle.
MRESULT MMgrInit(MHandle hMem, HMMGR *phMgr) {
  if (!phMgr) return MERR_INVALID_PARAM;
  *phMgr = nullptr;
  HMMGR m = static_cast<HMMGR>(MMemAlloc(hMem, sizeof(MMGR)));
  if (!m) return MERR_NO_MEMORY;
  m->hMem = hMem;
  m->hIramMgr = nullptr;
  *phMgr = m;
  return MOK;
}

// The record is released through the hMem it stores. A null handle is accepted and still reports
// MOK.
MRESULT MMgrUninit(HMMGR hMgr) {
  if (hMgr) MMemFree(hMgr->hMem, hMgr);
  return MOK;
}

MPVoid MMgrAlloc(HMMGR hMgr, MLong lSize) {
  // Sizes of zero or below give null without calling MMemAlloc.
  if (!hMgr || lSize <= 0) return nullptr;
  return MMemAlloc(hMgr->hMem, lSize);
}

MPVoid MMgrAllocFast(HMMGR hMgr, MLong lSize) { return MMgrAlloc(hMgr, lSize); }

void MMgrFree(HMMGR hMgr, MPVoid pBlock) {
  if (!hMgr || !pBlock) return;
  MMemFree(hMgr->hMem, pBlock);
}

MRESULT MMgrGetMemContext(HMMGR hMgr, MHandle *phMem) {
  if (!hMgr) {
    if (phMem) *phMem = nullptr;
    return MERR_INVALID_PARAM;
  }
  if (phMem) *phMem = hMgr->hMem;
  return MOK;
}

// No IRAM manager is ever kept here: *phIram is set to null for valid and null handles alike.
MRESULT MMgrGetIramMgr(HMMGR hMgr, HMMGR *phIram) {
  if (phIram) *phIram = nullptr;
  return hMgr ? MOK : MERR_INVALID_PARAM;
}

MRESULT MMgrSetIramMgr(HMMGR hMgr) { return hMgr ? MOK : MERR_INVALID_PARAM; }

}  // extern "C"

#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(MMGR) == 8, "the codec memory manager is two words");
#endif
