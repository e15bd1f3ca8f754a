// Post-processing handle pool: up to 20 post-processor handles per component manager, keyed by
// the exact bytes of the descriptions and parameters that made them, so that a conversion made
// again reuses its generated code. Callers borrow a handle through a wrapper.
#include <cstring>
#include <initializer_list>

#include "amcm.h"
#include "mcodec_internal.h"
#include "mpbase.h"

namespace {

constexpr int kSlots = 20;

struct PoolKey {
  MPPImageDesc dst, src;
  MPPParams params;
};

struct Pool {
  MPPHandle handles[kSlots];
  MLong cursor;
  MLong inUse[kSlots];
  void (*release)(Pool *);
  PoolKey keys[kSlots];
};

// The block the manager stores: two pools (the first is used) and the clean-up function.
struct PoolBlock {
  Pool pools[2];
  AMCM_PFNCLEANUP cleanup;
};

void s_ReleasePool(Pool *p) {
  for (int i = 0; i < kSlots; ++i) {
    if (p->handles[i]) MPPDestroy(p->handles[i]);
    p->handles[i] = nullptr;
    p->inUse[i] = 0;
  }
  p->cursor = 0;
}

void s_CleanUp(MPVoid data) {
  PoolBlock *b = static_cast<PoolBlock *>(data);
  for (Pool &p : b->pools)
    if (p.release) {
      p.release(&p);
      p.release = nullptr;
    }
}

Pool *s_GetPool(MHandle mgr) {
  MPVoid ptr = nullptr;
  if (AMCM_GetGlobalDataPtr(mgr, AMCM_GD_PP_HANDLE_POOL, &ptr, sizeof(PoolBlock)) != 0 || !ptr) {
    PoolBlock *fresh = static_cast<PoolBlock *>(MMemAlloc(nullptr, sizeof(PoolBlock)));
    if (!fresh) return nullptr;
    std::memset(fresh, 0, sizeof(PoolBlock));
    fresh->cleanup = s_CleanUp;
    MRESULT r = AMCM_SetGlobalData(mgr, AMCM_GD_PP_HANDLE_POOL, fresh, sizeof(PoolBlock));
    MMemFree(nullptr, fresh);
    if (r) return nullptr;
    AMCM_PFNCLEANUP fn = s_CleanUp;
    if (AMCM_SetGlobalData(mgr, AMCM_GD_PP_POOL_CLEANUP, &fn, sizeof(fn))) {
      AMCM_RemoveGlobalData(mgr, AMCM_GD_PP_HANDLE_POOL);
      return nullptr;
    }
    if (AMCM_GetGlobalDataPtr(mgr, AMCM_GD_PP_HANDLE_POOL, &ptr, sizeof(PoolBlock)) != 0 || !ptr) return nullptr;
  }
  Pool *p = &static_cast<PoolBlock *>(ptr)->pools[0];
  if (!p->release) p->release = s_ReleasePool;
  return p;
}

}  // namespace

struct MdPPWrapper {
  MPPHandle *pHandleWord;
  MPPHandle hPP;
  MLong created;
  MLong slot;
  MHandle hMgr;
  MLong isPrivate;
  MByte *palette;
};

extern "C" {

MRESULT MdPPWrapperCreateEx(MHandle mgr, MdPPWrapper **out, const MPPImageDesc *dst, const MPPImageDesc *src,
                            MPPParams *params, MPPHandle *phPP) {
  if (out) *out = nullptr;
  if (!out || !dst || !src || !params || !phPP) return MERR_INVALID_PARAM;
  params->lWord[MPP_PARAM_BLOCK] = 256;
  params->lWord[MPP_PARAM_LEVEL] = 0;
  MdPPWrapper *w = static_cast<MdPPWrapper *>(MMemAlloc(nullptr, sizeof(MdPPWrapper)));
  if (!w) return MERR_NO_MEMORY;
  std::memset(w, 0, sizeof(*w));
  MPPImageDesc srcDesc = *src, dstDesc = *dst;
  // Between two YUV formats of the same colour standard the conversion does not depend on the
  // standard: the post-processor is asked for its studio-range form, which every layout has.
  // Grey is luma alone (a one-component JPEG delivers it): into YUV of its own standard it is
  // the same copy of Y, chroma 128, so it takes the same form (packed 4:2:2 has no other).
  const MDWord fs = srcDesc.dwColorID >> 28, fd = dstDesc.dwColorID >> 28;
  if ((fs == 5 || fs == 6 || fs == 7) && (fd == 5 || fd == 7) &&
      (srcDesc.dwColorID & 0x3000u) == (dstDesc.dwColorID & 0x3000u)) {
    srcDesc.dwColorID &= ~0x3000u;
    dstDesc.dwColorID &= ~0x3000u;
  }
  dst = &dstDesc;
  // A source without a palette of its own reads a stand-in table: white, then black, then black
  // entries up to the source's depth (4 << bits bytes: the post-processor copies every entry an
  // index can reach). A palette the caller hands in is kept, and since the pool's keys hold only
  // its address, never its entries, the handle made from it is the wrapper's own.
  const bool callerPalette = (srcDesc.dwColorID >> 28) == 4 && srcDesc.pPalette;
  if ((srcDesc.dwColorID & 0x40000000u) && !callerPalette) {
    const MDWord id = srcDesc.dwColorID;
    const MLong bytes = id == 0x43000000u ? 64 : id == 0x44000000u ? 1024 : 8;
    w->palette = static_cast<MByte *>(MMemAlloc(nullptr, bytes));
    if (!w->palette) {
      MdPPWrapperDestroy(w);
      return MERR_NO_MEMORY;
    }
    std::memset(w->palette, 0, static_cast<size_t>(bytes));
    std::memset(w->palette, 0xFF, 3);
    srcDesc.pPalette = w->palette;
  }
  params->lWord[MPP_PARAM_ALPHA] = 255;
  if (!mgr) {
    MdPPWrapperDestroy(w);
    return MERR_INVALID_PARAM;
  }
  Pool *pool = s_GetPool(mgr);
  if (!pool) {
    MdPPWrapperDestroy(w);
    return MERR_NO_MEMORY;
  }
  w->hMgr = mgr;
  PoolKey key;
  std::memset(&key, 0, sizeof(key));
  key.dst = *dst;
  key.src = srcDesc;
  key.params = *params;
  for (int i = 0; i < kSlots && !callerPalette; ++i)
    if (!pool->inUse[i] && pool->handles[i] && std::memcmp(&pool->keys[i], &key, sizeof(key)) == 0) {
      pool->inUse[i] = 1;
      w->slot = i;
      w->pHandleWord = &pool->handles[i];
      w->hPP = pool->handles[i];
      w->created = 1;
      *out = w;
      *phPP = w->hPP;
      return MOK;
    }
  int slot = -1;
  if (callerPalette) {
    // A private handle, below.
  } else if (!pool->inUse[pool->cursor]) {
    slot = pool->cursor;
  } else {
    for (int k = 1; k < kSlots; ++k) {
      int i = (pool->cursor + k) % kSlots;
      if (!pool->handles[i] || !pool->inUse[i]) {
        slot = i;
        break;
      }
    }
  }
  MRESULT r;
  if (slot >= 0) {
    if (pool->handles[slot]) MPPDestroy(pool->handles[slot]);
    pool->handles[slot] = nullptr;
    pool->cursor = (slot + 1) % kSlots;
    r = MPPCreate(dst, &srcDesc, params, &pool->handles[slot]);
    if (r == MOK && !pool->handles[slot]) r = MERR_NOT_FOUND;
    if (r) {
      if (pool->handles[slot]) MPPDestroy(pool->handles[slot]);
      pool->handles[slot] = nullptr;
      std::memset(&pool->keys[slot], 0, sizeof(PoolKey));
      pool->inUse[slot] = 0;
      MdPPWrapperDestroy(w);
      return r;
    }
    pool->keys[slot] = key;
    pool->inUse[slot] = 1;
    w->slot = slot;
    w->pHandleWord = &pool->handles[slot];
    w->hPP = pool->handles[slot];
  } else {
    // Every slot is lent out (or the source carries the caller's palette): a private handle that
    // the wrapper's release destroys.
    r = MPPCreate(dst, &srcDesc, params, &w->hPP);
    if (r == MOK && !w->hPP) r = MERR_NOT_FOUND;
    if (r) {
      MdPPWrapperDestroy(w);
      return r;
    }
    w->isPrivate = 1;
    w->slot = -1;
    w->pHandleWord = &w->hPP;
  }
  w->created = 1;
  *out = w;
  *phPP = w->hPP;
  return MOK;
}

MRESULT MdPPWrapperCreateEx_Plus(MHandle mgr, MdPPWrapper **out, const MPPImageDesc *dst, const MPPImageDesc *src,
                                 MPPParams *params, MPPHandle *phPP) {
  if (out) *out = nullptr;
  if (!out || !dst || !src || !params || !phPP) return MERR_INVALID_PARAM;
  MPPImageDesc d = *dst, s = *src;
  MLong on = 0, standard = 0;
  if (mgr && AMCM_GetGlobalData(mgr, 0x92000011u, &on, 4) == 0 && on != 0 &&
      AMCM_GetGlobalData(mgr, 0x92000010u, &standard, 4) == 0) {
    // A colour standard stored with the manager replaces that of YUV and grey ids.
    for (MPPImageDesc *x : {&d, &s})
      if ((x->dwColorID >> 28) == 5 || (x->dwColorID >> 28) == 6)
        x->dwColorID = (x->dwColorID & ~0x3000u) | (static_cast<MDWord>(standard) & 0x3000u);
  }
  return MdPPWrapperCreateEx(mgr, out, &d, &s, params, phPP);
}

MRESULT MdPPWrapperCreate(MHandle mgr, MdPPWrapper **out) {
  if (out) *out = nullptr;
  if (!mgr || !out) return MERR_INVALID_PARAM;
  Pool *pool = s_GetPool(mgr);
  if (!pool) return MERR_NO_MEMORY;
  int slot = -1;
  for (int k = 0; k < kSlots && slot < 0; ++k) {
    const int i = (pool->cursor + k) % kSlots;
    if (!pool->inUse[i]) slot = i;
  }
  if (slot < 0) return MERR_NO_MEMORY;
  MdPPWrapper *w = static_cast<MdPPWrapper *>(MMemAlloc(nullptr, sizeof(MdPPWrapper)));
  if (!w) return MERR_NO_MEMORY;
  std::memset(w, 0, sizeof(*w));
  // The slot's old handle goes; the caller creates the new one into the slot's handle word.
  if (pool->handles[slot]) MPPDestroy(pool->handles[slot]);
  pool->handles[slot] = nullptr;
  std::memset(&pool->keys[slot], 0, sizeof(PoolKey));
  pool->inUse[slot] = 1;
  pool->cursor = (slot + 1) % kSlots;
  w->slot = slot;
  w->hMgr = mgr;
  w->created = 1;
  w->pHandleWord = &pool->handles[slot];
  *out = w;
  return MOK;
}

MRESULT MdPPWrapperGetPPAddress(MdPPWrapper *w, MPPHandle **out) {
  if (out) *out = nullptr;
  if (!w || !out || !w->pHandleWord) return MERR_INVALID_PARAM;
  *out = w->pHandleWord;
  return MOK;
}

MRESULT MdPPWrapperDestroy(MdPPWrapper *w) {
  if (!w) return MOK;
  if (w->isPrivate) {
    if (w->hPP) MPPDestroy(w->hPP);
  } else if (w->created && w->slot >= 0 && w->hMgr) {
    Pool *pool = s_GetPool(w->hMgr);
    if (pool) pool->inUse[w->slot] = 0;
  }
  if (w->palette) MMemFree(nullptr, w->palette);
  MMemFree(nullptr, w);
  return MOK;
}

}  // extern "C"
