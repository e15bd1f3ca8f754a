/* Platform base: the component manager, a registry that creates components by 32-bit identifier
 * and keeps a small store of global data under 32-bit identifiers. */
#ifndef SP_AMCM_H
#define SP_AMCM_H

#include "sp_types.h"

SP_EXTERN_C_BEGIN

/* Component identifiers (MCodecComponentID). */
#define AMCM_ID_PLUGIN_MGR 0x81000010u
#define AMCM_ID_BMP_DECODER 0x81001001u
#define AMCM_ID_MEMBITMAP_SOURCE 0x81001008u
#define AMCM_ID_JPEG_DECODER 0x81001202u
#define AMCM_ID_PNG_DECODER 0x81001204u
#define AMCM_ID_JPEG_ENCODER 0x81002202u

/* Global-data identifiers (AMCMGlobalDataId). */
#define AMCM_GD_MEM_CONTEXT 0x80000001u
#define AMCM_GD_DYN_COMP_REG_PATH 0x80000003u
#define AMCM_GD_IRAM_MGR 0x92000001u
#define AMCM_GD_PP_HANDLE_POOL 0x92000002u
#define AMCM_GD_PP_POOL_CLEANUP 0x92000003u

/* A component's create function: stores the new component through ppComponent and returns a
 * result code, which the manager hands back unchanged. */
typedef MRESULT (*AMCM_PFNCREATE)(MHandle hMgr, MPVoid *ppComponent);

/* The clean-up function stored (by address, as the first word of the value) under
 * AMCM_GD_PP_POOL_CLEANUP; the manager calls it at destruction with the address of the value
 * stored under AMCM_GD_PP_HANDLE_POOL. */
typedef void (*AMCM_PFNCLEANUP)(MPVoid pData);

typedef struct _tagAMCMComponentInfo {
  MDWord dwID;
  MDWord dwClass;
  MDWord dwSubType;
  MDWord dwFlags;
} AMCMComponentInfo;

/* Results: 0 success, 1 not found, 2 invalid parameter, 3 unsupported, 4 out of memory,
 * 5 already registered or nothing left, 9 buffer too small. */
SP_EXPORT MRESULT AMCM_Create(MHandle hMem, MHandle *phMgr);
SP_EXPORT MRESULT AMCM_Destroy(MHandle hMgr);
SP_EXPORT MRESULT AMCM_RegisterEx(MHandle hMgr, MDWord dwID, MDWord dwClass, MDWord dwSubType, MDWord dwFlags,
                                  AMCM_PFNCREATE fnCreate);
SP_EXPORT MRESULT AMCM_CreateComponent(MHandle hMgr, MDWord dwID, MPVoid *ppComponent);
SP_EXPORT MRESULT AMCM_GetComponentInfo(MHandle hMgr, MDWord dwID, AMCMComponentInfo *pInfo);
/* Enumeration in ascending identifier order, the plug-in manager included. */
SP_EXPORT MRESULT AMCM_EnumComponentStart(MHandle hMgr, MHandle *phCursor);
SP_EXPORT MRESULT AMCM_EnumComponentNext(MHandle hMgr, MHandle hCursor, AMCMComponentInfo *pInfo);
SP_EXPORT MRESULT AMCM_EnumComponentEnd(MHandle hMgr, MHandle hCursor);
/* Stores a copy of lSize bytes, replacing an earlier value; the recorded size becomes lSize. */
SP_EXPORT MRESULT AMCM_SetGlobalData(MHandle hMgr, MDWord dwID, const void *pData, MLong lSize);
/* Copies the stored value; 9 when it is larger than lSize. */
SP_EXPORT MRESULT AMCM_GetGlobalData(MHandle hMgr, MDWord dwID, MPVoid pData, MLong lSize);
/* Writes the address of the stored bytes when their size is at most lSize (9 otherwise, and the
 * out pointer is set to null). */
SP_EXPORT MRESULT AMCM_GetGlobalDataPtr(MHandle hMgr, MDWord dwID, MPVoid *ppData, MLong lSize);
SP_EXPORT MRESULT AMCM_RemoveGlobalData(MHandle hMgr, MDWord dwID);
SP_EXPORT MRESULT AMCM_SetDynComponentRegPath(MHandle hMgr, const MChar *szPath);
/* 1, 2, 0 and "01302007"; always 0. */
SP_EXPORT MRESULT AMCM_GetVersionInfo(MDWord *pdwMajor, MDWord *pdwMinor, MDWord *pdwBuild, MChar *szBuf,
                                      MLong lBufLen);
/* Create function of the plug-in manager: no plug-ins exist, so it answers 3 with a null object. */
SP_EXPORT MRESULT MPlugInMgr_Create(MHandle hMgr, MPVoid *ppComponent);

SP_EXTERN_C_END

#endif
