// Streams over files and memory blocks behind one handle, and the file helpers.
//
// A file stream wraps a C library FILE. A memory stream is either fixed (over a block that the
// caller owns) or growable: a chain of blocks that the stream owns and extends by 16,384-byte
// blocks as it is written, so data once written is never moved.
#include "mpbase.h"
#include "mstream.h"
#include "mstring.h"

#include <cstdio>
#include <sys/stat.h>

namespace {

// Values of flag; a record fresh from alloc_record has flag 0, which matches neither kind, so the
// public calls fall through to their default results for it.
enum : MLong { kKindFile = 1, kKindMemory = 2 };
// Only growable memory streams set paratype to this; fixed memory streams and file streams keep
// the 0 left by alloc_record.
constexpr MLong kGrowableTag = 0x1001;
constexpr MLong kBlockSize = MSTREAM_MEM_BLOCK_SIZE;
// Cap on lTotalLen: advance_block refuses a new block once adding kBlockSize would pass it, so the
// 32-bit total never overflows.
constexpr MLong kMaxLen = 0x7FFFFFFF;
// Size of the converted-path buffer with its terminator included, so the longest path accepted has
// 255 units.
constexpr MLong kPathMax = 256;

// One block of a growable stream; its nSize data bytes follow the header directly.
struct MemoryBlock {
  // Capacity of this block's data area, not how much of it holds data; lDataLen of the stream
  // tracks that.
  MLong nSize;
  MemoryBlock *next;
};

// Block chain of a growable stream.
struct MemListHandle {
  // head sits in the same allocation as this record, directly behind it; pCurMemBlock is the block
  // that reads and writes work in, mirrored by handle and mem_pty of the stream.
  MemoryBlock *head;
  MemoryBlock *pCurMemBlock;
};

struct FileTag {
  MPChar file_path;
  MPChar file_name;
};

struct MemTag {
  MLong size;     // byte length of the current block
  MLong off_set;  // position inside the current block
};

struct StreamHandle {
  void *handle;  // FILE* of a file stream; data of the current block of a memory stream
  MLong flag;    // kKindFile or kKindMemory
  // Only mem_pty is used in this file; file streams leave the union zeroed.
  union {
    FileTag file_pty;
    MemTag mem_pty;
  } pty;
  MLong paratype;   // kGrowableTag for a growable memory stream
  void *para;       // MemListHandle* of a growable memory stream
  MLong lDataLen;   // data length of a memory stream
  MLong lTotalLen;  // storage length of a memory stream
  void *thWrite;    // write-behind record: unused, always null
};

#if UINTPTR_MAX == 0xFFFFFFFF
// On 32-bit targets handle, flag, the union's two pointers (8), paratype, para, lDataLen,
// lTotalLen and thWrite add up to 4 × 9 = 36 bytes.
static_assert(sizeof(StreamHandle) == 36, "stream record keeps its 32-bit layout");
// These 16 bytes precede the first block's data in the single allocation that
// MStreamOpenFromMemoryBlock makes.
static_assert(sizeof(MemListHandle) + sizeof(MemoryBlock) == 16, "chain head and first block header");
#endif

inline MByte *block_data(MemoryBlock *b) { return reinterpret_cast<MByte *>(b) + sizeof(MemoryBlock); }
inline FILE *file_of(StreamHandle *s) { return static_cast<FILE *>(s->handle); }
inline MemListHandle *chain_of(StreamHandle *s) { return static_cast<MemListHandle *>(s->para); }

StreamHandle *alloc_record() {
  auto *s = static_cast<StreamHandle *>(MMemAlloc(nullptr, sizeof(StreamHandle)));
  // Zero-filling leaves para null and paratype 0, which is what makes a memory stream fixed, and
  // leaves thWrite null.
  if (s) MMemSet(s, 0, sizeof(StreamHandle));
  return s;
}

// Maps mode numbers 2 to 6 onto fopen modes; any other number, 0 and 1 included, opens the file
// read-only in binary.
const char *mode_text(MWord mode) {
  switch (mode) {
    case 2: return "wb";
    case 3: return "ab";
    case 4: return "rb+";
    case 5: return "wb+";
    case 6: return "ab+";
    default: return "rb";
  }
}

// Converts a 16-bit path for the 8-bit calls. A path that would be cut or that holds a unit
// without an 8-bit form is refused rather than turned into the name of some other file.
bool narrow_path(const MWChar *w, MChar (&out)[kPathMax]) {
  if (w == nullptr) return false;
  const MLong len = MWCsLen(w);
  // len of 256 or more is refused because out needs one place for the terminator: 255 units plus
  // the zero fill all 256 places.
  if (len >= kPathMax) return false;
  for (MLong i = 0; i < len; ++i)
    if (w[i] > 0xFF) return false;
  MWCharToChar(w, out, kPathMax);
  return true;
}

// ---- memory streams ----

MLong AMStreamMemTell(StreamHandle *s) {
  // For a growable stream the position is the capacities of the blocks before the current one plus
  // the offset in it; with a 100-byte first block, the third block at offset 10 gives 100 + 16384
  // + 10 = 16494.
  MemListHandle *list = chain_of(s);
  if (list == nullptr) return s->pty.mem_pty.off_set;
  MLong pos = 0;
  for (MemoryBlock *b = list->head; b != nullptr && b != list->pCurMemBlock; b = b->next) pos += b->nSize;
  return pos + s->pty.mem_pty.off_set;
}

// Every block switch goes through here so that handle and mem_pty always describe the block in
// pCurMemBlock.
void set_current_block(StreamHandle *s, MemoryBlock *b, MLong off) {
  chain_of(s)->pCurMemBlock = b;
  s->handle = block_data(b);
  s->pty.mem_pty.size = b->nSize;
  s->pty.mem_pty.off_set = off;
}

void AMStreamMemSetPointer(StreamHandle *s, int64_t want) {
  // Targets are clamped to the range 0 to lDataLen, so a seek past either end lands on that end
  // instead of failing, and AMStreamMemSeek still returns 0.
  if (want > s->lDataLen) want = s->lDataLen;
  if (want < 0) want = 0;
  MLong rest = static_cast<MLong>(want);
  MemListHandle *list = chain_of(s);
  if (list == nullptr) {
    s->pty.mem_pty.off_set = rest;
    return;
  }
  MemoryBlock *b = list->head;
  // The strict comparison keeps a position at a block's exact end inside that block at offset
  // nSize; want 16384 with a full 16384-byte first block stays there with no room left, and the
  // next write or read calls advance_block to move on.
  while (b != nullptr && rest > b->nSize) {
    rest -= b->nSize;
    b = b->next;
  }
  if (b != nullptr) set_current_block(s, b, rest);
}

MLong AMStreamMemSeek(StreamHandle *s, MShort start, MLong offset) {
  // 64 bits hold base plus offset without overflow before AMStreamMemSetPointer clamps the sum.
  int64_t base;
  switch (start) {
    case MSTREAM_SEEK_BEGIN: base = 0; break;
    case MSTREAM_SEEK_END: base = s->lDataLen; break;
    case MSTREAM_SEEK_CUR: base = AMStreamMemTell(s); break;
    // An unknown origin leaves the position unchanged and returns 1; 0 means the seek was done.
    default: return 1;
  }
  AMStreamMemSetPointer(s, base + offset);
  return 0;
}

// Makes the block after the current one current, adding a block at the end of the chain when
// needed. False when the stream is fixed or no block can be had.
bool advance_block(StreamHandle *s, bool may_grow) {
  MemListHandle *list = chain_of(s);
  if (list == nullptr) return false;
  MemoryBlock *cur = list->pCurMemBlock;
  // A block already after the current one, left by an earlier write and a seek back, is reused
  // rather than allocated again.
  MemoryBlock *next = cur->next;
  if (next == nullptr) {
    // Reads pass may_grow false, so reading never adds storage; only writes extend the chain.
    if (!may_grow || s->lTotalLen > kMaxLen - kBlockSize) return false;
    next = static_cast<MemoryBlock *>(MMemAlloc(nullptr, sizeof(MemoryBlock) + kBlockSize));
    if (next == nullptr) return false;
    next->nSize = kBlockSize;
    next->next = nullptr;
    cur->next = next;
    s->lTotalLen += kBlockSize;
  }
  set_current_block(s, next, 0);
  return true;
}

MLong AMStreamMemWrite(StreamHandle *s, const MByte *buf, MLong size) {
  MLong done = 0;
  while (done < size) {
    // No room means the current block is full; the write then moves to the next block, and ends
    // with a shorter count when a fixed stream's block is full or no block can be allocated.
    const MLong room = s->pty.mem_pty.size - s->pty.mem_pty.off_set;
    if (room <= 0) {
      if (!advance_block(s, true)) break;
      continue;
    }
    const MLong n = room < size - done ? room : size - done;
    MMemCpy(static_cast<MByte *>(s->handle) + s->pty.mem_pty.off_set, buf + done, n);
    s->pty.mem_pty.off_set += n;
    done += n;
  }
  const MLong pos = AMStreamMemTell(s);
  // lDataLen only grows: overwriting existing data keeps it, writing past it raises it to the new
  // position.
  if (pos > s->lDataLen) s->lDataLen = pos;
  return done;
}

MLong AMStreamMemRead(StreamHandle *s, MByte *buf, MLong size) {
  // Only growable streams are clipped to lDataLen here; a fixed stream reads up to the end of its
  // block, whose size is the mem_size given at open.
  if (chain_of(s) != nullptr) {
    const MLong left = s->lDataLen - AMStreamMemTell(s);
    if (size > left) size = left;
  }
  MLong done = 0;
  while (done < size) {
    const MLong room = s->pty.mem_pty.size - s->pty.mem_pty.off_set;
    if (room <= 0) {
      if (!advance_block(s, false)) break;
      continue;
    }
    const MLong n = room < size - done ? room : size - done;
    MMemCpy(buf + done, static_cast<MByte *>(s->handle) + s->pty.mem_pty.off_set, n);
    s->pty.mem_pty.off_set += n;
    done += n;
  }
  return done;
}

MBool AMStreamMemClose(StreamHandle *s) {
  if (MemListHandle *list = chain_of(s)) {
    MemoryBlock *b = list->head->next;  // the first block shares the chain head's allocation
    while (b != nullptr) {
      MemoryBlock *next = b->next;
      MMemFree(nullptr, b);
      b = next;
    }
    // Freeing list also frees the first block, which shares its allocation.
    MMemFree(nullptr, list);
  }
  MMemFree(nullptr, s);
  return 1;
}

StreamHandle *as_stream(HMSTREAM h, MLong kind) {
  auto *s = static_cast<StreamHandle *>(h);
  // Null both for a null handle and for a stream of the other kind.
  return (s != nullptr && s->flag == kind) ? s : nullptr;
}

}  // namespace

extern "C" {

HMSTREAM MStreamOpenFromFileS(const MChar *fullpath, MWord mode) {
  if (fullpath == nullptr) return nullptr;
  FILE *f = fopen(fullpath, mode_text(mode));
  if (f == nullptr) return nullptr;
  StreamHandle *s = alloc_record();
  if (s == nullptr) {
    // Closing the file here keeps a failed record allocation from leaving the FILE open.
    fclose(f);
    return nullptr;
  }
  s->handle = f;
  s->flag = kKindFile;
  return s;
}

HMSTREAM MStreamOpenFromFileW(const MWChar *fullpath, MWord mode) {
  MChar path[kPathMax];
  if (!narrow_path(fullpath, path)) return nullptr;
  return MStreamOpenFromFileS(path, mode);
}

HMSTREAM MStreamOpenFromMemoryBlock(MPVoid mem, MLong mem_size) {
  if (mem_size < 0) return nullptr;
  StreamHandle *s = alloc_record();
  if (s == nullptr) return nullptr;
  s->flag = kKindMemory;
  if (mem != nullptr) {
    // A caller's block is used in place and never freed by the stream; its whole length counts as
    // data from the start.
    s->handle = mem;
    s->pty.mem_pty.size = mem_size;
    s->lDataLen = s->lTotalLen = mem_size;
    return s;
  }
  // The first block is mem_size bytes when that is between 1 and 16384, otherwise one full block;
  // mem_size 100 gives a 100-byte first block, and later blocks are 16384 bytes each.
  const MLong len = (mem_size == 0 || mem_size > kBlockSize) ? kBlockSize : mem_size;
  // One allocation holds the chain head, the first block's header and its data, which is why
  // AMStreamMemClose frees list instead of the first block.
  auto *raw = static_cast<MByte *>(
      MMemAlloc(nullptr, static_cast<MLong>(sizeof(MemListHandle) + sizeof(MemoryBlock)) + len));
  if (raw == nullptr) {
    MMemFree(nullptr, s);
    return nullptr;
  }
  auto *list = reinterpret_cast<MemListHandle *>(raw);
  auto *first = reinterpret_cast<MemoryBlock *>(raw + sizeof(MemListHandle));
  first->nSize = len;
  first->next = nullptr;
  list->head = list->pCurMemBlock = first;
  s->paratype = kGrowableTag;
  s->para = list;
  s->handle = block_data(first);
  s->pty.mem_pty.size = len;
  s->lDataLen = s->lTotalLen = len;
  return s;
}

MLong MStreamRead(HMSTREAM stream, MPVoid buf, MLong size) {
  auto *s = static_cast<StreamHandle *>(stream);
  // A null buffer or a size of zero or less reads nothing and returns 0, not an error code.
  if (s == nullptr || buf == nullptr || size <= 0) return 0;
  if (s->flag == kKindFile)
    return static_cast<MLong>(fread(buf, 1, static_cast<size_t>(size), file_of(s)));
  if (s->flag == kKindMemory) return AMStreamMemRead(s, static_cast<MByte *>(buf), size);
  return 0;
}

MLong MStreamWrite(HMSTREAM stream, const void *buf, MLong size) {
  auto *s = static_cast<StreamHandle *>(stream);
  if (s == nullptr || buf == nullptr || size <= 0) return 0;
  if (s->flag == kKindFile)
    return static_cast<MLong>(fwrite(buf, 1, static_cast<size_t>(size), file_of(s)));
  if (s->flag == kKindMemory) return AMStreamMemWrite(s, static_cast<const MByte *>(buf), size);
  return 0;
}

MLong MStreamSeek(HMSTREAM stream, MShort start, MLong offset) {
  auto *s = static_cast<StreamHandle *>(stream);
  if (s == nullptr) return 1;
  if (s->flag == kKindFile) {
    // Unknown origins are taken as the start of the file, whereas memory streams refuse them with
    // 1.
    const int whence = start == MSTREAM_SEEK_END ? SEEK_END : (start == MSTREAM_SEEK_CUR ? SEEK_CUR : SEEK_SET);
    return fseek(file_of(s), offset, whence);
  }
  if (s->flag == kKindMemory) return AMStreamMemSeek(s, start, offset);
  return 1;
}

MLong MStreamTell(HMSTREAM stream) {
  auto *s = static_cast<StreamHandle *>(stream);
  if (s == nullptr) return 0;
  if (s->flag == kKindFile) return static_cast<MLong>(ftell(file_of(s)));
  if (s->flag == kKindMemory) return AMStreamMemTell(s);
  return 0;
}

MLong MStreamGetSize(HMSTREAM stream) {
  auto *s = static_cast<StreamHandle *>(stream);
  if (s == nullptr) return 0;
  if (s->flag == kKindFile) {
    FILE *f = file_of(s);
    // The size comes from seeking to the end and back, so the caller's position is kept; a failing
    // ftell makes the result -1.
    const long pos = ftell(f);
    fseek(f, 0, SEEK_END);
    const long end = ftell(f);
    fseek(f, pos, SEEK_SET);
    return static_cast<MLong>(end);
  }
  if (s->flag == kKindMemory) return s->lDataLen;
  return 0;
}

MLong MStreamSetSize(HMSTREAM stream, MLong lSize) {
  StreamHandle *s = as_stream(stream, kKindMemory);
  if (s == nullptr) return -1;
  // The length is clamped to the range 0 to lTotalLen; with lTotalLen 16384, lSize 20000 gives
  // 16384. No storage is added or freed, only lDataLen moves.
  MLong len = lSize < s->lTotalLen ? lSize : s->lTotalLen;
  if (len < 0) len = 0;
  s->lDataLen = len;
  return len;
}

MBool MStreamFlush(HMSTREAM stream) {
  auto *s = static_cast<StreamHandle *>(stream);
  if (s == nullptr) return 0;
  if (s->flag == kKindFile) return fflush(file_of(s)) == 0 ? 1 : 0;
  if (s->flag == kKindMemory) return 1;  // nothing is buffered
  return 0;
}

MBool MStreamClose(HMSTREAM stream) {
  auto *s = static_cast<StreamHandle *>(stream);
  if (s == nullptr) return 0;
  if (s->flag == kKindFile) {
    const int r = fclose(file_of(s));
    MMemFree(nullptr, s);
    return r == 0 ? 1 : 0;
  }
  if (s->flag == kKindMemory) return AMStreamMemClose(s);
  return 0;
}

MLong MStreamCopy(HMSTREAM hSrcStream, HMSTREAM hDstStream, MLong nWriteSize) {
  constexpr MLong kPiece = 4096;
  if (hSrcStream == nullptr || hDstStream == nullptr || nWriteSize <= 0) return 0;
  auto *buf = static_cast<MByte *>(MMemAlloc(nullptr, kPiece));
  if (buf == nullptr) return 0;
  MLong total = 0, remaining = nWriteSize;
  MLong ask = nWriteSize < kPiece ? nWriteSize : kPiece;
  for (;;) {
    const MLong got = MStreamRead(hSrcStream, buf, ask);
    if (got <= 0) break;
    const MLong put = MStreamWrite(hDstStream, buf, got);
    total += put;
    remaining -= put;
    // Stops when the destination takes fewer bytes than were read or when nWriteSize bytes are
    // written; the result counts bytes written, not read.
    if (put < got || remaining <= 0) break;
    ask = remaining < kPiece ? remaining : got;
  }
  MMemFree(nullptr, buf);
  return total;
}

// 1 on success; 0 for a null path or when remove fails.
MBool MStreamFileDeleteS(const MChar *path) { return (path && remove(path) == 0) ? 1 : 0; }

MBool MStreamFileDeleteW(const MWChar *path) {
  MChar p[kPathMax];
  return narrow_path(path, p) ? MStreamFileDeleteS(p) : 0;
}

MBool MStreamFileMoveS(const MChar *dst_file_para, const MChar *src_file_para) {
  // The destination comes first here, the reverse of rename's order.
  return (dst_file_para && src_file_para && rename(src_file_para, dst_file_para) == 0) ? 1 : 0;
}

MBool MStreamFileRenameS(const MChar *old_file_para, const MChar *new_file_para) {
  return (old_file_para && new_file_para && rename(old_file_para, new_file_para) == 0) ? 1 : 0;
}

MLong MStreamFileGetSizeS(const MChar *path) {
  struct stat st;
  // -1 when the path is null or stat fails.
  if (path == nullptr || stat(path, &st) != 0) return -1;
  return static_cast<MLong>(static_cast<MDWord>(st.st_size & 0xFFFFFFFF));
}

HMSTREAM MStreamFileCreateS(const MChar *path) { return MStreamOpenFromFileS(path, MSTREAM_MODE_WRITE); }

HMSTREAM MStreamFileCreateW(const MWChar *path) { return MStreamOpenFromFileW(path, MSTREAM_MODE_WRITE); }

MBool MStreamFileExistsS(const MChar *path) {
  // Existence is tested by opening for reading, so a file that is present but unreadable reports
  // 0.
  HMSTREAM s = MStreamOpenFromFileS(path, MSTREAM_MODE_READ);
  if (s == nullptr) return 0;
  MStreamClose(s);
  return 1;
}

MBool MStreamFileExistsW(const MWChar *path) {
  MChar p[kPathMax];
  return narrow_path(path, p) ? MStreamFileExistsS(p) : 0;
}

MBool MStreamFileCopyS(const MChar *dst_file_para, const MChar *src_file_para, MBool bFailIfExists) {
  if (dst_file_para == nullptr || src_file_para == nullptr) return 0;
  struct stat sst, dst;
  const bool dst_exists = stat(dst_file_para, &dst) == 0;
  if (dst_exists && bFailIfExists) return 0;
  // Opening the destination for writing would truncate the source when both are one file.
  if (dst_exists && stat(src_file_para, &sst) == 0 && sst.st_dev == dst.st_dev && sst.st_ino == dst.st_ino)
    return 0;
  HMSTREAM src = MStreamOpenFromFileS(src_file_para, MSTREAM_MODE_READ);
  if (src == nullptr) return 0;
  HMSTREAM out = MStreamOpenFromFileS(dst_file_para, MSTREAM_MODE_WRITE);
  if (out == nullptr) {
    MStreamClose(src);
    return 0;
  }
  MByte buf[1024];
  MBool ok = 1;
  for (;;) {
    const MLong got = MStreamRead(src, buf, sizeof(buf));
    if (got <= 0) break;
    // A short write stops the copy and reports failure; the partial destination file is left in
    // place.
    if (MStreamWrite(out, buf, got) < got) {
      ok = 0;
      break;
    }
  }
  MStreamClose(src);
  // fclose writes out buffered data, so its failure also fails the copy.
  if (!MStreamClose(out)) ok = 0;
  return ok;
}

MBool MStreamFileCopyW(const MWChar *dst_file_para, const MWChar *src_file_para, MBool bFailIfExists) {
  MChar d[kPathMax], s[kPathMax];
  // Both paths must convert before anything is opened or checked.
  if (!narrow_path(dst_file_para, d) || !narrow_path(src_file_para, s)) return 0;
  return MStreamFileCopyS(d, s, bFailIfExists);
}

}  // extern "C"
