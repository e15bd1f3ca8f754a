// Component manager: a registry of create functions by 32-bit identifier, kept in ascending
// identifier order, and a store of global values by 32-bit identifier.
#include "amcm.h"

#include "adk.h"
#include "amcm_internal.h"
#include "mpbase.h"

namespace {

// One registration; sequence is the manager's counter when it was added. Records are kept sorted
// by id, which the locate functions rely on.
struct ComponentRecord {
  MDWord id;
  AMCM_PFNCREATE create;
  MLong sequence;  // registration counter at the time of registration
  MDWord cls;
  MDWord subtype;
  MDWord flags;
};

// One stored value; data comes from the manager's memory context and is freed when the entry is
// removed or replaced by a larger value.
struct GlobalEntry {
  MDWord id;
  MLong size;  // bytes recorded for the value
  MPVoid data;  // copy of the value, from the manager's memory context
};

// The plug-in manager would find components outside the registry. None exists in this system;
// the record only carries the release operation that destruction would call.
struct PlugInMgr {
  void (*release)(PlugInMgr *self);
};

// components holds ComponentRecord items and globals holds GlobalEntry items, both from hMem;
// counter numbers registrations; plugin stays null until the plug-in manager's create function
// succeeds.
struct Manager {
  ADK_DArray *components;
  ADK_DArray *globals;
  MHandle hMem;
  MLong counter;
  PlugInMgr *plugin;
};

// index is the next component position that AMCM_EnumComponentNext reports.
struct EnumCursor {
  MLong index;
  MLong pluginCursor;
};

#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(ComponentRecord) == 24, "six 32-bit words");
static_assert(sizeof(GlobalEntry) == 12, "three 32-bit words");
static_assert(sizeof(Manager) == 20, "manager record keeps its 32-bit layout");
#endif

constexpr MDWord kPlugInClass = 0x120, kPlugInSubtype = 0x110, kPlugInFlags = 3;

inline Manager *as_mgr(MHandle h) { return static_cast<Manager *>(h); }

// A failed count query leaves n at 0, so callers treat the array as empty.
MLong count_of(ADK_DArray *a) {
  MLong n = 0;
  ADK_DArrayGetCount(a, &n);
  return n;
}

// The item's address as the array reports it, or null when the lookup fails.
template <typename T>
T *at(ADK_DArray *a, MLong i) {
  MPVoid p = nullptr;
  ADK_DArrayGetAt(a, i, &p);
  return static_cast<T *>(p);
}

// Position of the first record whose identifier is not below id; *found tells whether it is id.
MLong AMCM_CMgrLocateComponentIDPos(Manager *m, MDWord id, bool *found) {
  // The scan is linear: for ids 3, 7 and 9, seeking 8 returns 2 with *found false, which is where
  // AMCM_RegisterEx inserts.
  const MLong n = count_of(m->components);
  MLong i = 0;
  while (i < n && at<ComponentRecord>(m->components, i)->id < id) ++i;
  *found = i < n && at<ComponentRecord>(m->components, i)->id == id;
  return i;
}

MLong AMCM_CMgrLocateComponent(Manager *m, MDWord id) {
  bool found = false;
  const MLong pos = AMCM_CMgrLocateComponentIDPos(m, id, &found);
  return found ? pos : -1;
}

// Globals are unsorted, so every entry may be checked; AMCM_SetGlobalData reuses an existing id,
// so at most one entry matches.
MLong AMCM_CMgrLocateGlobalData(Manager *m, MDWord id) {
  for (MLong i = count_of(m->globals) - 1; i >= 0; --i)
    if (at<GlobalEntry>(m->globals, i)->id == id) return i;
  return -1;
}

// Frees the value only when a size was recorded, zeroes the entry, then removes it, so later
// positions move down by one.
void AMCM_CMgrFreeOneGlobalData(Manager *m, MLong pos) {
  GlobalEntry *e = at<GlobalEntry>(m->globals, pos);
  if (e == nullptr) return;
  if (e->size > 0 && e->data != nullptr) MMemFree(m->hMem, e->data);
  *e = GlobalEntry{0, 0, nullptr};
  ADK_DArrayRemoveAt(m->globals, pos, 1);
}

// Walks from the end so that each removal shifts only entries already freed.
void AMCM_CMgrFreeAllGlobalData(Manager *m) {
  for (MLong i = count_of(m->globals) - 1; i >= 0; --i) AMCM_CMgrFreeOneGlobalData(m, i);
}

// Makes sure the plug-in manager object exists. Its create function is called directly (not
// through AMCM_CreateComponent) so that a missing registration cannot recurse.
bool s_HasPlugInMgr(Manager *m) {
  if (m->plugin != nullptr) return true;
  const MLong pos = AMCM_CMgrLocateComponent(m, AMCM_ID_PLUGIN_MGR);
  if (pos < 0) return false;
  ComponentRecord *r = at<ComponentRecord>(m->components, pos);
  MPVoid obj = nullptr;
  if (r->create == nullptr || r->create(m, &obj) != MOK) return false;
  m->plugin = static_cast<PlugInMgr *>(obj);
  return m->plugin != nullptr;
}

void describe(const ComponentRecord *r, AMCMComponentInfo *info) {
  info->dwID = r->id;
  info->dwClass = r->cls;
  info->dwSubType = r->subtype;
  info->dwFlags = r->flags;
}

}  // namespace

extern "C" {

// Always refuses, so s_HasPlugInMgr gets no object and the manager's plugin stays null.
MRESULT MPlugInMgr_Create(MHandle hMgr, MPVoid *ppComponent) {
  if (hMgr == nullptr || ppComponent == nullptr) return MERR_INVALID_PARAM;
  *ppComponent = nullptr;
  return MERR_UNSUPPORTED;
}

// Builds an empty manager from hMem and registers the plug-in manager first, giving it sequence 0.
// If either array cannot be made, whatever was made is destroyed and the memory freed.
MRESULT AMCM_Create(MHandle hMem, MHandle *phMgr) {
  if (phMgr == nullptr) return MERR_INVALID_PARAM;
  auto *m = static_cast<Manager *>(MMemAlloc(hMem, sizeof(Manager)));
  if (m == nullptr) return MERR_NO_MEMORY;
  MMemSet(m, 0, sizeof(Manager));
  m->hMem = hMem;
  if (ADK_DArrayCreate(sizeof(ComponentRecord), hMem, &m->components) != MOK ||
      ADK_DArrayCreate(sizeof(GlobalEntry), hMem, &m->globals) != MOK) {
    if (m->components) ADK_DArrayDestroy(m->components);
    if (m->globals) ADK_DArrayDestroy(m->globals);
    MMemFree(hMem, m);
    return MERR_NO_MEMORY;
  }
  if (AMCM_RegisterEx(m, AMCM_ID_PLUGIN_MGR, kPlugInClass, kPlugInSubtype, kPlugInFlags, MPlugInMgr_Create) != MOK) {
    AMCM_Destroy(m);
    return MERR_NO_MEMORY;
  }
  *phMgr = m;
  return MOK;
}

MRESULT AMCM_Destroy(MHandle hMgr) {
  Manager *m = as_mgr(hMgr);
  if (m == nullptr) return MERR_INVALID_PARAM;
  // The codec framework's handle pool is released through the clean-up function it stored.
  const MLong pool = AMCM_CMgrLocateGlobalData(m, AMCM_GD_PP_HANDLE_POOL);
  // The clean-up must run before the globals are freed, since the function pointer lives in one of
  // them; it is copied out by bytes and called only when its stored size holds a whole pointer.
  const MLong fn = AMCM_CMgrLocateGlobalData(m, AMCM_GD_PP_POOL_CLEANUP);
  if (pool >= 0 && fn >= 0) {
    GlobalEntry *p = at<GlobalEntry>(m->globals, pool);
    GlobalEntry *f = at<GlobalEntry>(m->globals, fn);
    if (p->data != nullptr && f->data != nullptr && f->size >= static_cast<MLong>(sizeof(AMCM_PFNCLEANUP))) {
      AMCM_PFNCLEANUP cleanup = nullptr;
      MMemCpy(&cleanup, f->data, sizeof(cleanup));
      if (cleanup) cleanup(p->data);
    }
  }
  AMCM_CMgrFreeAllGlobalData(m);
  ADK_DArrayDestroy(m->components);
  ADK_DArrayDestroy(m->globals);
  if (m->plugin != nullptr && m->plugin->release != nullptr) m->plugin->release(m->plugin);
  MMemFree(m->hMem, m);
  return MOK;
}

// A duplicate id gets MERR_BAD_STATE; otherwise the record goes in at its sorted position, or is
// appended when its id is the largest. The counter advances after every attempt past the duplicate
// check and is never lowered, so sequences are not reused.
MRESULT AMCM_RegisterEx(MHandle hMgr, MDWord dwID, MDWord dwClass, MDWord dwSubType, MDWord dwFlags,
                        AMCM_PFNCREATE fnCreate) {
  Manager *m = as_mgr(hMgr);
  if (m == nullptr) return MERR_INVALID_PARAM;
  bool found = false;
  const MLong pos = AMCM_CMgrLocateComponentIDPos(m, dwID, &found);
  if (found) return MERR_BAD_STATE;
  const ComponentRecord rec{dwID, fnCreate, m->counter, dwClass, dwSubType, dwFlags};
  const MRESULT r = pos < count_of(m->components) ? ADK_DArrayInsertAt(m->components, pos, &rec)
                                                  : ADK_DArrayAdd(m->components, &rec, nullptr);
  ++m->counter;
  return r;
}

// Removes only the registration; objects already created from it are untouched and its sequence is
// not given back.
MRESULT AMCM_CMgrUnregister(MHandle hMgr, MDWord dwID) {
  Manager *m = as_mgr(hMgr);
  if (m == nullptr) return MERR_INVALID_PARAM;
  const MLong pos = AMCM_CMgrLocateComponent(m, dwID);
  if (pos < 0) return MERR_BAD_STATE;
  return ADK_DArrayRemoveAt(m->components, pos, 1);
}

MRESULT AMCM_CMgrGetComponentRecord(MHandle hMgr, MDWord dwID, MLong *plSequence) {
  Manager *m = as_mgr(hMgr);
  if (m == nullptr || plSequence == nullptr) return MERR_INVALID_PARAM;
  const MLong pos = AMCM_CMgrLocateComponent(m, dwID);
  if (pos < 0) return MERR_NOT_FOUND;
  *plSequence = at<ComponentRecord>(m->components, pos)->sequence;
  return MOK;
}

// The create function receives the manager handle and fills *ppComponent. An unknown id tries the
// plug-in manager and still answers MERR_NOT_FOUND; a record with no create function answers
// MERR_UNSUPPORTED.
MRESULT AMCM_CreateComponent(MHandle hMgr, MDWord dwID, MPVoid *ppComponent) {
  Manager *m = as_mgr(hMgr);
  if (m == nullptr || ppComponent == nullptr) return MERR_INVALID_PARAM;
  const MLong pos = AMCM_CMgrLocateComponent(m, dwID);
  if (pos < 0) {
    s_HasPlugInMgr(m);  // would look the identifier up among plug-ins; none exist here
    return MERR_NOT_FOUND;
  }
  ComponentRecord *r = at<ComponentRecord>(m->components, pos);
  if (r->create == nullptr) return MERR_UNSUPPORTED;
  return r->create(m, ppComponent);
}

MRESULT AMCM_GetComponentInfo(MHandle hMgr, MDWord dwID, AMCMComponentInfo *pInfo) {
  Manager *m = as_mgr(hMgr);
  if (m == nullptr || pInfo == nullptr) return MERR_INVALID_PARAM;
  const MLong pos = AMCM_CMgrLocateComponent(m, dwID);
  if (pos < 0) {
    s_HasPlugInMgr(m);
    return MERR_NOT_FOUND;
  }
  describe(at<ComponentRecord>(m->components, pos), pInfo);
  return MOK;
}

// The cursor comes from the manager's memory context, starts at position 0 and must be handed back
// to AMCM_EnumComponentEnd.
MRESULT AMCM_EnumComponentStart(MHandle hMgr, MHandle *phCursor) {
  Manager *m = as_mgr(hMgr);
  if (m == nullptr || phCursor == nullptr) return MERR_INVALID_PARAM;
  auto *c = static_cast<EnumCursor *>(MMemAlloc(m->hMem, sizeof(EnumCursor)));
  if (c == nullptr) return MERR_NO_MEMORY;
  MMemSet(c, 0, sizeof(EnumCursor));
  s_HasPlugInMgr(m);
  *phCursor = c;
  return MOK;
}

MRESULT AMCM_EnumComponentNext(MHandle hMgr, MHandle hCursor, AMCMComponentInfo *pInfo) {
  Manager *m = as_mgr(hMgr);
  auto *c = static_cast<EnumCursor *>(hCursor);
  if (m == nullptr || c == nullptr || pInfo == nullptr) return MERR_INVALID_PARAM;
  // Running past the last record answers MERR_BAD_STATE, which ends the walk. Positions are live,
  // so registering or removing a component between calls shifts what later calls report.
  if (c->index < 0 || c->index >= count_of(m->components)) return MERR_BAD_STATE;
  describe(at<ComponentRecord>(m->components, c->index), pInfo);
  ++c->index;
  return MOK;
}

MRESULT AMCM_EnumComponentEnd(MHandle hMgr, MHandle hCursor) {
  Manager *m = as_mgr(hMgr);
  if (m == nullptr || hCursor == nullptr) return MERR_INVALID_PARAM;
  MMemFree(m->hMem, hCursor);
  return MOK;
}

// Copies lSize bytes in, keyed by dwID. An existing entry is overwritten in place when the value
// fits its recorded size, and otherwise replaced by a new copy.
MRESULT AMCM_SetGlobalData(MHandle hMgr, MDWord dwID, const void *pData, MLong lSize) {
  Manager *m = as_mgr(hMgr);
  if (m == nullptr || pData == nullptr || lSize < 1) return MERR_INVALID_PARAM;
  const MLong pos = AMCM_CMgrLocateGlobalData(m, dwID);
  if (pos >= 0) {
    GlobalEntry *e = at<GlobalEntry>(m->globals, pos);
    if (lSize <= e->size) {
      // The value fits the old storage: it is copied over the start of the old value, whose
      // recorded size stays.
      MMemMove(e->data, pData, lSize);
      return MOK;
    }
  }
  // The size is rounded up to a multiple of 4, so 5 bytes reserve 8; the check keeps lSize + 3
  // inside MLong.
  if (lSize > 0x7FFFFFFF - 3) return MERR_NO_MEMORY;
  MPVoid copy = MMemAlloc(m->hMem, (lSize + 3) & ~3);
  if (copy == nullptr) return MERR_NO_MEMORY;  // an earlier value stays as it was
  MMemCpy(copy, pData, lSize);
  // The old value is freed only after the new copy exists, so the entry always holds a value.
  if (pos >= 0) {
    GlobalEntry *e = at<GlobalEntry>(m->globals, pos);
    MMemFree(m->hMem, e->data);
    e->data = copy;
    e->size = lSize;
    return MOK;
  }
  const GlobalEntry entry{dwID, lSize, copy};
  const MRESULT r = ADK_DArrayAdd(m->globals, &entry, nullptr);
  if (r != MOK) MMemFree(m->hMem, copy);
  return r;
}

MRESULT AMCM_GetGlobalData(MHandle hMgr, MDWord dwID, MPVoid pData, MLong lSize) {
  Manager *m = as_mgr(hMgr);
  if (m == nullptr || pData == nullptr) return MERR_INVALID_PARAM;
  const MLong pos = AMCM_CMgrLocateGlobalData(m, dwID);
  if (pos < 0) return MERR_NOT_FOUND;
  const GlobalEntry *e = at<GlobalEntry>(m->globals, pos);
  // The buffer must hold the recorded size, and exactly that many bytes are copied: a 6-byte value
  // into a 16-byte buffer writes 6.
  if (e->size > lSize) return MERR_BUFFER_OVERFLOW;
  MMemCpy(pData, e->data, e->size);
  return MOK;
}

// Hands out the manager's own copy rather than copying it; lSize is the most the caller will read.
// The address is in use only until the entry is removed, replaced by a larger value, or the
// manager is destroyed.
MRESULT AMCM_GetGlobalDataPtr(MHandle hMgr, MDWord dwID, MPVoid *ppData, MLong lSize) {
  Manager *m = as_mgr(hMgr);
  if (m == nullptr || ppData == nullptr || lSize < 1) return MERR_INVALID_PARAM;
  const MLong pos = AMCM_CMgrLocateGlobalData(m, dwID);
  if (pos < 0) return MERR_NOT_FOUND;
  const GlobalEntry *e = at<GlobalEntry>(m->globals, pos);
  if (e->size > lSize) {
    *ppData = nullptr;  // the caller could not use all of the value: no address, and no success
    return MERR_BUFFER_OVERFLOW;
  }
  *ppData = e->data;
  return MOK;
}

MRESULT AMCM_RemoveGlobalData(MHandle hMgr, MDWord dwID) {
  Manager *m = as_mgr(hMgr);
  if (m == nullptr) return MERR_INVALID_PARAM;
  const MLong pos = AMCM_CMgrLocateGlobalData(m, dwID);
  if (pos < 0) return MERR_NOT_FOUND;
  AMCM_CMgrFreeOneGlobalData(m, pos);
  return MOK;
}

MRESULT AMCM_SetDynComponentRegPath(MHandle hMgr, const MChar *szPath) {
  if (hMgr == nullptr || szPath == nullptr) return MERR_INVALID_PARAM;
  // The path is stored with its terminator, hence the + 1.
  return AMCM_SetGlobalData(hMgr, AMCM_GD_DYN_COMP_REG_PATH, szPath, MSCsLen(szPath) + 1);
}

// The same fixed numbers and text as ADKUTILS_GetVersionInfo.
MRESULT AMCM_GetVersionInfo(MDWord *pdwMajor, MDWord *pdwMinor, MDWord *pdwBuild, MChar *szBuf, MLong lBufLen) {
  if (pdwMajor) *pdwMajor = 1;
  if (pdwMinor) *pdwMinor = 2;
  if (pdwBuild) *pdwBuild = 0;
  if (szBuf) ADK_FormatVersionInfo(1, 2, 0, "01302007", szBuf, lBufLen);
  return MOK;
}

}  // extern "C"
