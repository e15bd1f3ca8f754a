/* Platform base: memory pools and memory calls, code buffers, streams, strings. */
#ifndef SP_MPBASE_H
#define SP_MPBASE_H

#include "sp_types.h"

SP_EXTERN_C_BEGIN

/* ---- Memory pools over caller-given buffers (null handle = process heap) ---- */

/* Header in front of every pool block. lSize is the payload size (-1 marks the end sentinel). */
typedef struct tag_AM_MemPoolCellHeader {
  MLong lSize;
  MBool bIsUsed;
} AM_MEMPOOLCELLHEADER, *LPAM_MEMPOOLCELLHEADER;

/* Payloads (and the pool start) are aligned to this many bytes; sizes are rounded up to it. */
#define MMEM_POOL_ALIGN 8

SP_EXPORT MHandle MMemMgrCreate(void *pMem, MLong nMemSize);
SP_EXPORT void MMemMgrDestroy(MHandle hMemMgr);
SP_EXPORT MPVoid MMemAlloc(MHandle hContext, MLong size);
SP_EXPORT void MMemFree(MHandle hContext, MPVoid pMem);
SP_EXPORT MPVoid MMemAllocStatic(MHandle hContext, MDWord dwSize);
SP_EXPORT void MMemFreeStatic(MHandle hContext, void *pMem);
/* Short-lived blocks: taken from the pool's high end (the last free block that fits, its upper
 * part), so that freeing them leaves no hole among the blocks that live on below. Freed with
 * MMemFree like any other block; a null handle uses the heap. */
SP_EXPORT MPVoid MMemAllocTop(MHandle hContext, MLong size);
SP_EXPORT MPVoid MMemRealloc(MHandle hContext, MPVoid pMem, MLong size);
SP_EXPORT void MMemSet(MPVoid mem, MByte val, MLong size);
SP_EXPORT void MMemCpy(MPVoid dst, const void *src, MLong size);
SP_EXPORT void MMemMove(MPVoid dst, const void *src, MLong size);
SP_EXPORT MLong MMemCmp(const void *buf1, const void *buf2, MLong size);
SP_EXPORT MPVoid MHugeMemAlloc(MHandle hContext, MLong size);
SP_EXPORT MPVoid MHugeMemReAlloc(MHandle hContext, MPVoid pMem, MLong size);
SP_EXPORT void MHugeMemFree(MHandle hContext, MHandle hMem);
SP_EXPORT MPVoid MHugeMemLock(MHandle hContext, MHandle hMem);
SP_EXPORT void MHugeMemUnlock(MHandle hContext, MHandle hMem);

/* ---- Executable code buffers ----
 * MCodeAlloc maps dwSize bytes of private read/write pages (null for 0 or failure); MCodeLock pins
 * them for writing when the system allows (best effort) and returns the address to write at (null
 * only for a bad handle or a size beyond the buffer);
 * MCodeUnlock unpins them, synchronises the caches, makes them read + execute; MCodeFree unmaps.
 * A buffer is written once: after MCodeUnlock it is no longer writable. */
typedef MHandle LPCODE;
SP_EXPORT MHandle MCodeAlloc(MDWord dwSize);
SP_EXPORT MPVoid MCodeLock(MHandle hCode, MDWord dwSize);
SP_EXPORT void MCodeUnlock(MHandle hCode, MDWord dwSize);
SP_EXPORT void MCodeFree(MHandle hCode);
/* MCodeUnlock that reports whether the pages could be made executable (0) or not (3). */
SP_EXPORT MRESULT MCodeUnlockEx(MHandle hCode);
/* Start of the mapped pages (null for a null handle). */
SP_EXPORT MPVoid MCodeGetAddress(MHandle hCode);

SP_EXTERN_C_END

/* Streams and strings of the platform base. */
#include "mstream.h"
#include "mstring.h"

#endif
