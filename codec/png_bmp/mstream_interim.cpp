// Interim stream calls (fixed memory blocks and read-only files) so that the decoders build and
// run before the platform base's streams are part of the build. Removed when those land.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "pngbmp_stream.h"

namespace {
// Each stream is backed by either a file or a caller's memory block; file is null for memory
// streams, and calloc starts pos at 0.
struct Stream {
  FILE *file;
  uint8_t *mem;
  MLong size;
  MLong pos;
};
}  // namespace

extern "C" {
HMSTREAM MStreamOpenFromFileS(const MChar *fullpath, MWord mode) {
  // Modes 2 to 6 pick write, append or update modes; any other value opens for reading.
  const char *m = mode == 2 ? "wb" : mode == 3 ? "ab" : mode == 4 ? "rb+" : mode == 5 ? "wb+" : mode == 6 ? "ab+" : "rb";
  FILE *f = fopen(fullpath, m);
  if (!f) return nullptr;
  Stream *s = static_cast<Stream *>(calloc(1, sizeof(Stream)));
  if (!s) {
    fclose(f);
    return nullptr;
  }
  s->file = f;
  return s;
}
// Only the pointer is kept: the block must outlive the stream, and MStreamClose does not free it.
HMSTREAM MStreamOpenFromMemoryBlock(MPVoid mem, MLong mem_size) {
  if (!mem || mem_size < 0) return nullptr;
  Stream *s = static_cast<Stream *>(calloc(1, sizeof(Stream)));
  if (!s) return nullptr;
  s->mem = static_cast<uint8_t *>(mem);
  s->size = mem_size;
  return s;
}
// Memory reads copy at most the bytes left after pos and return 0 at the end; file reads return
// what fread delivered.
MLong MStreamRead(HMSTREAM h, MPVoid buf, MLong size) {
  Stream *s = static_cast<Stream *>(h);
  if (!s || size <= 0) return 0;
  if (s->file) return static_cast<MLong>(fread(buf, 1, static_cast<size_t>(size), s->file));
  MLong n = s->size - s->pos;
  if (n > size) n = size;
  if (n <= 0) return 0;
  memcpy(buf, s->mem + s->pos, static_cast<size_t>(n));
  s->pos += n;
  return n;
}
// Memory writes overwrite inside the block and stop at its end; the block never grows.
MLong MStreamWrite(HMSTREAM h, MPVoid buf, MLong size) {
  Stream *s = static_cast<Stream *>(h);
  if (!s || size <= 0) return 0;
  if (s->file) return static_cast<MLong>(fwrite(buf, 1, static_cast<size_t>(size), s->file));
  MLong n = s->size - s->pos;
  if (n > size) n = size;
  if (n <= 0) return 0;
  memcpy(s->mem + s->pos, buf, static_cast<size_t>(n));
  s->pos += n;
  return n;
}
// start 0 seeks from the beginning, 1 from the end, 2 from the current position. File streams
// return fseek's result, 0 on success. Memory positions are clamped into 0..size, so seeking past
// the end lands at the end and returns 0; any other start returns 1 with pos unchanged.
MLong MStreamSeek(HMSTREAM h, MShort start, MLong offset) {
  Stream *s = static_cast<Stream *>(h);
  if (!s) return 1;
  if (s->file) return fseek(s->file, offset, start == 1 ? SEEK_END : start == 2 ? SEEK_CUR : SEEK_SET);
  int64_t p = start == 0 ? offset : start == 1 ? int64_t(s->size) + offset : start == 2 ? int64_t(s->pos) + offset : -1;
  if (start < 0 || start > 2) return 1;
  if (p < 0) p = 0;
  if (p > s->size) p = s->size;
  s->pos = static_cast<MLong>(p);
  return 0;
}
MLong MStreamTell(HMSTREAM h) {
  Stream *s = static_cast<Stream *>(h);
  if (!s) return 0;
  return s->file ? static_cast<MLong>(ftell(s->file)) : s->pos;
}
// For files the size is found by seeking to the end and back to the saved position.
MLong MStreamGetSize(HMSTREAM h) {
  Stream *s = static_cast<Stream *>(h);
  if (!s) return 0;
  if (!s->file) return s->size;
  long cur = ftell(s->file);
  fseek(s->file, 0, SEEK_END);
  long end = ftell(s->file);
  fseek(s->file, cur, SEEK_SET);
  return static_cast<MLong>(end);
}
// Returns 1 after closing and 0 for a null handle.
MBool MStreamClose(HMSTREAM h) {
  Stream *s = static_cast<Stream *>(h);
  if (!s) return 0;
  if (s->file) fclose(s->file);
  free(s);
  return 1;
}
}
