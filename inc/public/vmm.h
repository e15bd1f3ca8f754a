/* Virtual-memory block store: large blocks kept under a memory budget, the least wanted unlocked
 * ones written to swap files in a storage folder and read back when they are locked again. */
#ifndef SP_VMM_H
#define SP_VMM_H

#include "sp_types.h"

SP_EXTERN_C_BEGIN

typedef struct VMMStore *HVMM;
typedef struct VMMBlock *HVMMBLOCK;
/* Called when memory cannot be freed: (0, bytes still wanted, data); non-zero gives up. */
typedef MLong (*VMM_PFNNOTIFY)(MLong lCode, MLong lBytes, MPVoid pData);

SP_EXPORT MRESULT VMM_Create(MHandle hMem, HVMM *phStore);
SP_EXPORT MRESULT VMM_Destroy(HVMM hStore);
SP_EXPORT MRESULT VMM_SetStoragePath(HVMM hStore, const MChar *szPath);
SP_EXPORT MRESULT VMM_SetStorageSpace(HVMM hStore, MLong lBytes);
SP_EXPORT MBool VMM_IsSetStorageSpace(HVMM hStore);
SP_EXPORT MRESULT VMM_SetMaxMem(HVMM hStore, MLong lBytes);
SP_EXPORT MRESULT VMM_SetNotify(HVMM hStore, VMM_PFNNOTIFY fn, MPVoid pData);
SP_EXPORT MRESULT VMM_Alloc(HVMM hStore, MLong lSize, MLong lPriority, HVMMBLOCK *phBlock);
SP_EXPORT MRESULT VMM_Lock(HVMM hStore, HVMMBLOCK hBlock, MPVoid *ppMem);
/* As VMM_Lock without restoring the contents (for a block about to be overwritten). */
SP_EXPORT MRESULT VMM_Lock2(HVMM hStore, HVMMBLOCK hBlock, MPVoid *ppMem);
SP_EXPORT MRESULT VMM_Unlock(HVMM hStore, HVMMBLOCK hBlock, MBool bModified);
SP_EXPORT MRESULT VMM_Free(HVMM hStore, HVMMBLOCK hBlock);
SP_EXPORT MRESULT VMM_SetPriority(HVMM hStore, HVMMBLOCK hBlock, MLong lPriority);
/* Memory limit, storage limit, memory in use, storage in use, bytes of locked blocks in memory. */
SP_EXPORT MRESULT VMM_GetInfo(HVMM hStore, MLong plInfo[5]);
SP_EXPORT MRESULT VMM_ReadWriteGetBytes(HVMM hStore, MLong *plRead, MLong *plWritten);
SP_EXPORT MRESULT VMM_ReadWriteGetTotalBytes(HVMM hStore, MLong *plRead, MLong *plWritten);
SP_EXPORT MRESULT VMM_ReadWriteReset(HVMM hStore);

SP_EXTERN_C_END

#endif
