// What every codec component shares: its memory (the handle the component manager stores as
// global data 0x80000001, else the process heap), its creation, its type id and version answer.
#include <cstring>

#include "adk.h"
#include "amcm.h"
#include "mcodec_internal.h"
#include "mpbase.h"

extern "C" {

MPVoid MdCompAlloc(MHandle mgr, MLong size) {
  MHandle mem = nullptr;
  if (mgr) AMCM_GetGlobalData(mgr, AMCM_GD_MEM_CONTEXT, &mem, sizeof(mem));
  return MMemAlloc(mem, size);
}

void MdCompFree(MHandle mgr, MPVoid p) {
  MHandle mem = nullptr;
  if (mgr) AMCM_GetGlobalData(mgr, AMCM_GD_MEM_CONTEXT, &mem, sizeof(mem));
  MMemFree(mem, p);
}

MRESULT MdCompCreate(MHandle mgr, MPVoid *out, MLong bytes, const MCodecComponentOps *ops) {
  if (!mgr || !out) return MDUTILS_ERR_INVALID_PARAM;
  MCodecComponent *c = static_cast<MCodecComponent *>(MdCompAlloc(mgr, bytes));
  if (!c) return MDUTILS_ERR_NO_MEMORY;
  std::memset(c, 0, static_cast<size_t>(bytes));
  c->ops = ops;
  c->hMgr = mgr;
  *out = c;
  return 0;
}

MRESULT MdCompTypeID(MCodecComponent *c, MDWord *out, MDWord id) {
  if (!c || !out) return MDUTILS_ERR_INVALID_PARAM;
  *out = id;
  return 0;
}

MRESULT MdCompVersion(MLong *ma, MLong *mi, MLong *bu, MChar *text, MLong len, MLong major, MLong minor, MLong build,
                      const MChar *date) {
  if (ma) *ma = major;
  if (mi) *mi = minor;
  if (bu) *bu = build;
  if (text) ADK_FormatVersionInfo(static_cast<MDWord>(major), static_cast<MDWord>(minor), static_cast<MDWord>(build), date,
                                  text, len);
  return 0;
}

}  // extern "C"
