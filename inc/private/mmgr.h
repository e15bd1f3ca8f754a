/* Codec memory manager: the memory handle a codec component allocates from. */
#ifndef SP_MMGR_H
#define SP_MMGR_H

#include "sp_types.h"

SP_EXTERN_C_BEGIN

typedef struct tag_MMgr {
  MHandle hMem;     /* memory context of every allocation */
  MHandle hIramMgr; /* internal-RAM manager slot, always empty */
} MMGR, *HMMGR;

SP_EXPORT MRESULT MMgrInit(MHandle hMem, HMMGR *phMgr);
SP_EXPORT MRESULT MMgrUninit(HMMGR hMgr);
SP_EXPORT MPVoid MMgrAlloc(HMMGR hMgr, MLong lSize);
SP_EXPORT MPVoid MMgrAllocFast(HMMGR hMgr, MLong lSize);
SP_EXPORT void MMgrFree(HMMGR hMgr, MPVoid pBlock);
SP_EXPORT MRESULT MMgrGetMemContext(HMMGR hMgr, MHandle *phMem);
SP_EXPORT MRESULT MMgrGetIramMgr(HMMGR hMgr, HMMGR *phIram);
SP_EXPORT MRESULT MMgrSetIramMgr(HMMGR hMgr);

SP_EXTERN_C_END

#endif
