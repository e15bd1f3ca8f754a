// Executable code buffers: private anonymous pages that are written while pinned and then turned
// read-and-execute, with the processor's caches brought up to date over the whole buffer.
#include "mpbase.h"

#include <sys/mman.h>
#include <unistd.h>

#if defined(__arm__)
#include <sys/syscall.h>
#endif

namespace {

struct CodeRecord {
  MPVoid p;      // start of the mapped pages
  MDWord dwSize; // bytes asked for at allocation
  MBool bLocked; // the pages are pinned (pinning is best effort)
};

// Makes freshly written instructions visible to instruction fetch.
void s_SyncCaches(MByte *start, MByte *end) {
#if defined(__arm__)
  // ARM private system call cacheflush(start, end, flags).
  syscall(0xF0002, start, end, 0);
#else
  __builtin___clear_cache(reinterpret_cast<char *>(start), reinterpret_cast<char *>(end));
#endif
}

} // namespace

extern "C" {

MHandle MCodeAlloc(MDWord dwSize) {
  if (dwSize == 0) return nullptr;
  CodeRecord *rec = static_cast<CodeRecord *>(MMemAlloc(nullptr, sizeof(CodeRecord)));
  if (!rec) return nullptr;
  rec->dwSize = dwSize;
  rec->bLocked = MFalse;
  void *pages = mmap(nullptr, dwSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) {
    MMemFree(nullptr, rec);
    return nullptr;
  }
  rec->p = pages;
  return rec;
}

MPVoid MCodeLock(MHandle hCode, MDWord dwSize) {
  CodeRecord *rec = static_cast<CodeRecord *>(hCode);
  if (!rec || !rec->p) return nullptr;
  if (dwSize > rec->dwSize) return nullptr;
  // Pinning only keeps the pages resident while they are written; a refusal (a small locked-memory
  // limit) does not stop the code from being written, so it is not a failure.
  if (!rec->bLocked && mlock(rec->p, dwSize) == 0) rec->bLocked = MTrue;
  return rec->p;
}

MRESULT MCodeUnlockEx(MHandle hCode) {
  CodeRecord *rec = static_cast<CodeRecord *>(hCode);
  if (!rec || !rec->p) return MERR_INVALID_PARAM;
  MByte *p = static_cast<MByte *>(rec->p);
  if (rec->bLocked) {
    munlock(p, rec->dwSize);
    rec->bLocked = MFalse;
  }
  s_SyncCaches(p, p + rec->dwSize);
  MRESULT res = mprotect(p, rec->dwSize, PROT_READ | PROT_EXEC) == 0 ? MOK : MERR_UNSUPPORTED;
  msync(p, rec->dwSize, MS_INVALIDATE | MS_SYNC);
  return res;
}

void MCodeUnlock(MHandle hCode, MDWord dwSize) {
  (void)dwSize; // the recorded size governs
  MCodeUnlockEx(hCode);
}

void MCodeFree(MHandle hCode) {
  CodeRecord *rec = static_cast<CodeRecord *>(hCode);
  if (!rec) return;
  if (rec->p) {
    if (rec->bLocked) munlock(rec->p, rec->dwSize);
    munmap(rec->p, rec->dwSize);
  }
  MMemFree(nullptr, rec);
}

MPVoid MCodeGetAddress(MHandle hCode) {
  CodeRecord *rec = static_cast<CodeRecord *>(hCode);
  return rec ? rec->p : nullptr;
}

} // extern "C"
