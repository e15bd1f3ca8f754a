// Virtual-memory block store: blocks in five priority lists, each kept in order of last locking;
// when memory runs short, unlocked blocks are written to swap files and lose their memory, lists
// 0 to 2 oldest first and lists 3 and 4 newest first, and they are read back at their next lock.
#include <cstdio>
#include <cstring>

#include "mpbase.h"
#include "vmm.h"

// One block of size bytes. It gets a swap file name only if a storage path was set when it was
// allocated. prev and next link it into the list of its priority.
struct VMMBlock {
  MLong size;
  MByte *mem;
  MChar *name;
  // Stays true after a read-back, so an unmodified block can lose its memory again without being
  // rewritten. VMM_Unlock with modified set clears it.
  MBool onFile;
  MDWord flags;  // bit 0 locked
  MLong priority;
  VMMBlock *prev, *next;
};

struct VMMStore {
  MHandle hMem;
  // Each list runs from the least recently locked block at head to the most recently locked at
  // tail.
  VMMBlock *head[5], *tail[5];
  MLong memLimit;
  MChar *path;
  MLong storageLimit;
  MLong pathLen, nameLen;
  MLong nextIndex;
  MLong memInUse, storageInUse;
  VMM_PFNNOTIFY notify;
  MPVoid notifyData;
  MLong read, written, totalRead, totalWritten;
};

namespace {

// A missing neighbour means the block sat at that end, so the list's head or tail moves instead;
// b->priority must still name the list it is in.
void s_Unlink(VMMStore *s, VMMBlock *b) {
  (b->prev ? b->prev->next : s->head[b->priority]) = b->next;
  (b->next ? b->next->prev : s->tail[b->priority]) = b->prev;
  b->prev = b->next = nullptr;
}

void s_Append(VMMStore *s, VMMBlock *b) {
  b->prev = s->tail[b->priority];
  b->next = nullptr;
  (b->prev ? b->prev->next : s->head[b->priority]) = b;
  s->tail[b->priority] = b;
}

// The buffer holds nameLen + 16 bytes, where nameLen is the path length plus 20, leaving room for
// the separator, the index and the suffix. The caller frees it.
MChar *s_Name(VMMStore *s, MLong index) {
  MChar *n = static_cast<MChar *>(MMemAlloc(s->hMem, s->nameLen + 16));
  if (!n) return nullptr;
  if (s->pathLen > 0 && s->path[s->pathLen - 1] == '/')
    std::snprintf(n, static_cast<size_t>(s->nameLen + 16), "%svmm_%d.tmp", s->path, static_cast<int>(index));
  else
    std::snprintf(n, static_cast<size_t>(s->nameLen + 16), "%s%cvmm_%d.tmp", s->path, '/', static_cast<int>(index));
  return n;
}

// Writes an unlocked block to its swap file (when it is not there yet) and drops its memory.
MRESULT s_Evict(VMMStore *s, VMMBlock *b) {
  if (!b->onFile) {
    FILE *f = std::fopen(b->name, "wb");
    if (!f) return MRESULT(0x1007);
    const size_t n = std::fwrite(b->mem, 1, static_cast<size_t>(b->size), f);
    const bool ok = std::fclose(f) == 0 && n == static_cast<size_t>(b->size);
    s->written += static_cast<MLong>(n), s->totalWritten += static_cast<MLong>(n);
    // On a failed or short write, the partial file is deleted and the block keeps its memory. The
    // byte counters still count what fwrite reported.
    if (!ok) {
      std::remove(b->name);
      return MRESULT(0x1007);
    }
    b->onFile = MTrue;
    s->storageInUse += b->size;  // the file now holds the block
  }
  MMemFree(s->hMem, b->mem);
  b->mem = nullptr;
  s->memInUse -= b->size;
  return 0;
}

MRESULT s_MakeRoomOnce(VMMStore *s, MLong target) {
  if (s->memInUse <= target) return 0;
  if (!s->path) return MERR_NO_MEMORY;
  MRESULT noted = 0;
  for (int p = 0; p < 5; ++p) {
    const bool fromHead = p < 3;
    // Lists 0 to 2 are walked from least to most recently locked, and lists 3 and 4 from most to
    // least. Locked blocks, blocks without memory and blocks without a swap name are passed over.
    for (VMMBlock *b = fromHead ? s->head[p] : s->tail[p]; b;) {
      VMMBlock *next = fromHead ? b->next : b->prev;
      if (!(b->flags & 1) && b->mem && b->name) {
        const MRESULT r = s_Evict(s, b);
        // A failed eviction does not stop the sweep. Its code is kept and returned only if the
        // target is never met.
        if (r) noted = r;
        else if (s->memInUse <= target) return 0;
      }
      b = next;
    }
  }
  if (s->memInUse <= target) return 0;
  return noted ? noted : MERR_NO_MEMORY;
}

MRESULT s_MakeRoom(VMMStore *s, MLong target) {
  MRESULT r = s_MakeRoomOnce(s, target);
  // When the sweep falls short, the callback is told the shortfall in bytes. A nonzero answer
  // becomes the result; zero means the sweep is tried once more. Example: 900 bytes in use against
  // a target of 600 passes 300.
  if (r == MERR_NO_MEMORY && s->notify) {
    const MLong answer = s->notify(0, s->memInUse - target, s->notifyData);
    if (answer) return answer;
    r = s_MakeRoomOnce(s, target);
  }
  return r;
}

void s_Release(VMMStore *s, VMMBlock *b) {
  if (b->mem) {
    MMemFree(s->hMem, b->mem);
    s->memInUse -= b->size;
  }
  if (b->onFile) {
    std::remove(b->name);
    s->storageInUse -= b->size;
  }
  if (b->name) MMemFree(s->hMem, b->name);
  MMemFree(s->hMem, b);
}

MRESULT s_Lock(VMMStore *s, VMMBlock *b, MPVoid *out, bool restore) {
  if (!s || !b || !out) return MERR_INVALID_PARAM;
  if (b->priority < 0 || b->priority > 4) return MERR_INVALID_PARAM;
  // A resident block needs no room. A non-resident block must fit under memLimit, so the sweep
  // aims at memLimit minus its size.
  if (!b->mem) {
    if (s->memLimit - s->memInUse < b->size) {
      const MRESULT r = s_MakeRoom(s, s->memLimit - b->size);
      if (r) return r;
      if (s->memLimit - s->memInUse < b->size) {
        // Even on failure, the block moves to the tail of its list, just as a successful lock
        // would move it.
        if (b->next) s_Unlink(s, b), s_Append(s, b);
        return MERR_NO_MEMORY;
      }
    }
    b->mem = static_cast<MByte *>(MMemAlloc(s->hMem, b->size));
    if (!b->mem) return MERR_NO_MEMORY;
    // VMM_Lock2 passes restore as false: the block gets memory, but its file contents are not
    // loaded into it.
    if (restore && b->onFile) {
      FILE *f = std::fopen(b->name, "rb");
      const size_t n = f ? std::fread(b->mem, 1, static_cast<size_t>(b->size), f) : 0;
      if (f) std::fclose(f);
      s->read += static_cast<MLong>(n), s->totalRead += static_cast<MLong>(n);
      // A missing or short file frees the new memory and leaves the block unloaded. memInUse rises
      // only after a load succeeds.
      if (n != static_cast<size_t>(b->size)) {
        MMemFree(s->hMem, b->mem);
        b->mem = nullptr;
        return MRESULT(0x1006);
      }
    }
    s->memInUse += b->size;
  }
  // Bit 0 is a flag, not a count: a second lock leaves it set, and a single VMM_Unlock clears it.
  b->flags |= 1;
  *out = b->mem;
  // Moving the block to the tail marks this as its most recent lock, which sets where it falls in
  // the eviction order.
  if (b->next) s_Unlink(s, b), s_Append(s, b);
  return 0;
}

}  // namespace

extern "C" {

MRESULT VMM_Create(MHandle hMem, HVMM *out) {
  if (!out) return MERR_INVALID_PARAM;
  *out = nullptr;
  VMMStore *s = static_cast<VMMStore *>(MMemAlloc(hMem, sizeof(VMMStore)));
  if (!s) return MERR_NO_MEMORY;
  std::memset(s, 0, sizeof(*s));
  s->hMem = hMem;
  // Both limits start at 0x7FFFFFFF.
  s->memLimit = s->storageLimit = 0x7FFFFFFF;
  *out = s;
  return 0;
}

MRESULT VMM_Destroy(HVMM s) {
  if (!s) return MERR_INVALID_PARAM;
  for (int p = 0; p < 5; ++p)
    for (VMMBlock *b = s->head[p]; b;) {
      VMMBlock *n = b->next;
      s_Release(s, b);
      b = n;
    }
  if (s->path) MMemFree(s->hMem, s->path);
  MMemFree(s->hMem, s);
  return 0;
}

MRESULT VMM_SetStoragePath(HVMM s, const MChar *path) {
  if (!s || !path) return MERR_INVALID_PARAM;
  if (s->path) return MERR_BAD_STATE;
  size_t n = std::strlen(path);
  if (n == 0) return MERR_INVALID_PARAM;
  s->path = static_cast<MChar *>(MMemAlloc(s->hMem, static_cast<MLong>(n + 1)));
  if (!s->path) return MERR_NO_MEMORY;
  std::memcpy(s->path, path, n + 1);
  // One trailing backslash is dropped. s_Name then adds a slash separator unless the path already
  // ends in one.
  if (s->path[n - 1] == '\\') s->path[--n] = 0;
  s->pathLen = static_cast<MLong>(n);
  s->nameLen = s->pathLen + 20;
  // A probe file: four bytes written, read back and compared, then deleted.
  MRESULT r = 0;
  // The probe uses index 0, the same name the first allocated block later gets. The probe file is
  // removed before returning.
  MChar *probe = s_Name(s, 0);
  if (!probe) {
    r = MERR_NO_MEMORY;
  } else {
    const MByte want[4] = {1, 0, 0, 0};
    MByte got[4] = {0};
    FILE *f = std::fopen(probe, "wb");
    if (!f) {
      r = MRESULT(0x1008);
    } else {
      const size_t w = std::fwrite(want, 1, 4, f);
      // Write and read failures give the same codes that s_Evict and s_Lock return for failed
      // writes and reads.
      if (std::fclose(f) != 0 || w != 4) r = MRESULT(0x1007);
      if (!r) {
        f = std::fopen(probe, "rb");
        if (!f) r = MRESULT(0x1008);
        else {
          if (std::fread(got, 1, 4, f) != 4 || std::memcmp(got, want, 4) != 0) r = MRESULT(0x1006);
          std::fclose(f);
        }
      }
      std::remove(probe);
    }
    MMemFree(s->hMem, probe);
  }
  // On any probe failure the path is forgotten, leaving the store with no swapping.
  if (r) {
    MMemFree(s->hMem, s->path);
    s->path = nullptr;
    s->pathLen = s->nameLen = 0;
  }
  return r;
}

MRESULT VMM_SetStorageSpace(HVMM s, MLong bytes) {
  if (!s) return MERR_INVALID_PARAM;
  s->storageLimit = bytes;
  return 0;
}

// Reports whether a storage path is set, not whether VMM_SetStorageSpace was called.
MBool VMM_IsSetStorageSpace(HVMM s) { return s && s->path ? 1 : 0; }

MRESULT VMM_SetMaxMem(HVMM s, MLong bytes) {
  if (!s) return MERR_INVALID_PARAM;
  // When the current limit is 0, or the new one is at least memInUse, the new limit applies at
  // once. Otherwise blocks are evicted down to it first, and the old limit stays if that fails.
  if (s->memLimit == 0 || bytes >= s->memInUse) {
    s->memLimit = bytes;
    return 0;
  }
  const MRESULT r = s_MakeRoom(s, bytes);
  if (!r) s->memLimit = bytes;
  return r;
}

MRESULT VMM_SetNotify(HVMM s, VMM_PFNNOTIFY fn, MPVoid data) {
  if (!s) return MERR_INVALID_PARAM;
  s->notify = fn, s->notifyData = data;
  return 0;
}

MRESULT VMM_Alloc(HVMM s, MLong size, MLong priority, HVMMBLOCK *out) {
  if (!s || !out) return MERR_INVALID_PARAM;
  *out = nullptr;
  if (size <= 0 || priority < 0 || priority > 4) return MERR_INVALID_PARAM;
  // Computed in 64 bits, because both limits start at 0x7FFFFFFF and their sum would overflow a
  // 32-bit value.
  const int64_t room = int64_t(s->memLimit) + s->storageLimit - s->memInUse - s->storageInUse;
  if (size > s->memLimit || size > room) return MERR_NO_MEMORY;
  VMMBlock *b = static_cast<VMMBlock *>(MMemAlloc(s->hMem, sizeof(VMMBlock)));
  if (!b) return MERR_NO_MEMORY;
  std::memset(b, 0, sizeof(*b));
  b->size = size;
  b->priority = priority;
  // Blocks allocated before a storage path is set get no name, so they are never evicted. A new
  // block has no memory until its first lock.
  if (s->path) {
    b->name = s_Name(s, s->nextIndex++);
    if (!b->name) {
      MMemFree(s->hMem, b);
      return MERR_NO_MEMORY;
    }
  }
  s_Append(s, b);
  *out = b;
  return 0;
}

MRESULT VMM_Lock(HVMM s, HVMMBLOCK b, MPVoid *out) { return s_Lock(s, b, out, true); }
MRESULT VMM_Lock2(HVMM s, HVMMBLOCK b, MPVoid *out) { return s_Lock(s, b, out, false); }

MRESULT VMM_Unlock(HVMM s, HVMMBLOCK b, MBool modified) {
  if (!s || !b) return MERR_INVALID_PARAM;
  b->flags &= ~1u;
  // Once a resident block has changed, its file copy is stale. The file is deleted, and the next
  // eviction writes the block again.
  if (modified && b->mem && b->onFile) {
    std::remove(b->name);
    s->storageInUse -= b->size;
    b->onFile = MFalse;
  }
  return 0;
}

MRESULT VMM_Free(HVMM s, HVMMBLOCK b) {
  if (!s || !b) return MERR_INVALID_PARAM;
  s_Unlink(s, b);
  s_Release(s, b);
  return 0;
}

MRESULT VMM_SetPriority(HVMM s, HVMMBLOCK b, MLong priority) {
  if (!s || !b || priority < 0 || priority > 4) return MERR_INVALID_PARAM;
  if (priority == b->priority) return 0;
  s_Unlink(s, b);
  b->priority = priority;
  s_Append(s, b);
  return 0;
}

MRESULT VMM_GetInfo(HVMM s, MLong info[5]) {
  if (!s || !info) return MERR_INVALID_PARAM;
  MLong locked = 0;
  for (int p = 0; p < 5; ++p)
    for (VMMBlock *b = s->head[p]; b; b = b->next)
      if ((b->flags & 1) && b->mem) locked += b->size;
  // info holds the memory limit, the storage limit, memory in use, storage in use and the resident
  // bytes of locked blocks.
  info[0] = s->memLimit, info[1] = s->storageLimit, info[2] = s->memInUse, info[3] = s->storageInUse, info[4] = locked;
  return 0;
}

MRESULT VMM_ReadWriteGetBytes(HVMM s, MLong *r, MLong *w) {
  if (!s || !r || !w) return MERR_INVALID_PARAM;
  *r = s->read, *w = s->written;
  return 0;
}

MRESULT VMM_ReadWriteGetTotalBytes(HVMM s, MLong *r, MLong *w) {
  if (!s || !r || !w) return MERR_INVALID_PARAM;
  *r = s->totalRead, *w = s->totalWritten;
  return 0;
}

MRESULT VMM_ReadWriteReset(HVMM s) {
  if (!s) return MERR_INVALID_PARAM;
  s->read = s->written = 0;
  return 0;
}

}  // extern "C"
