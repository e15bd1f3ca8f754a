// BMP decoder: file-offset tables of the stored rows and their mapping onto output rows.
#include <string.h>

#include "bmpdec_int.h"

namespace {
// Zeroed allocation; a size of 0 or above 0x7FFFFFF0 gives null, so an oversized table fails as
// out of memory.
void *zalloc(uint64_t n) {
  if (n == 0 || n > 0x7FFFFFF0u) return nullptr;
  void *p = MMemAlloc(nullptr, static_cast<MLong>(n));
  if (p) MMemSet(p, 0, static_cast<MLong>(n));
  return p;
}

template <typename T>
void reverse(T *a, uint32_t n) {
  for (uint32_t i = 0, j = n - 1; i < j; ++i, --j) {
    T t = a[i];
    a[i] = a[j];
    a[j] = t;
  }
}
}  // namespace

// Rows lie stride bytes apart from pixel_offset: offset 54 and stride 12 put stored row 2 at 78.
// Entry H marks the end of the last row, so each row's length is the difference of neighbouring
// entries.
MRESULT Create_Direct_OffsetTable(BmpDecoder *d) {
  const uint32_t H = static_cast<uint32_t>(d->info.biHeight);
  for (uint32_t i = 0; i <= H; ++i) {
    uint64_t off = uint64_t(d->pixel_offset) + uint64_t(i) * d->stride;
    // Offsets a stream cannot hold are kept as "beyond the data"; reading such a row fails.
    d->stored_offset[i] = off > 0x7FFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(off);
  }
  return 0;
}

// Must run after the output size is fixed, since col_map and the per-output tables are sized by
// out_w and out_h; build_table fills the stored-row tables before they are sampled.
MRESULT CreateTables(BmpDecoder *d) {
  const uint32_t W = static_cast<uint32_t>(d->info.biWidth), H = static_cast<uint32_t>(d->info.biHeight);
  d->stored_offset = static_cast<uint32_t *>(zalloc((uint64_t(H) + 1) * 4));
  d->stored_start = static_cast<uint32_t *>(zalloc((uint64_t(H) + 1) * 4));
  d->col_map = static_cast<uint32_t *>(zalloc(uint64_t(d->out_w) * 4));
  d->row_offset = static_cast<uint32_t *>(zalloc((uint64_t(d->out_h) + 1) * 4));
  d->row_start = static_cast<uint32_t *>(zalloc((uint64_t(d->out_h) + 1) * 4));
  d->row_length = static_cast<uint32_t *>(zalloc((uint64_t(d->out_h) + 1) * 4));
  if (!d->stored_offset || !d->stored_start || !d->col_map || !d->row_offset || !d->row_start || !d->row_length)
    return MERR_NO_MEMORY;
  MRESULT r = d->build_table(d);
  if (r != 0) return r;
  for (uint32_t j = 0; j < d->out_w; ++j) {
    // Truncating j * scale picks the source column: with W 1000 and out_w 250, scale is 4.0 and
    // output column 3 reads column 12. The clamp guards the right edge.
    uint32_t x = static_cast<uint32_t>(j * d->scale);
    d->col_map[j] = x < W ? x : W - 1;
  }
  for (uint32_t i = 0; i < d->out_h; ++i) {
    uint32_t k = static_cast<uint32_t>(i * d->scale);
    if (k >= H) k = H - 1;
    d->row_offset[i] = d->stored_offset[k];
    d->row_start[i] = d->stored_start[k];
    // k is at most H - 1 and stored_offset has H + 1 entries, so entry k + 1 exists.
    d->row_length[i] = d->stored_offset[k + 1] - d->stored_offset[k];
  }
  // Reversing all three per-output tables together makes output row 0 take the last sampled stored
  // row.
  if (d->invert && d->out_h >= 2) {
    reverse(d->row_offset, d->out_h);
    reverse(d->row_start, d->out_h);
    reverse(d->row_length, d->out_h);
  }
  // Set only on success, so the dimension and inversion setters keep working until a build
  // succeeds.
  d->tables_built = 1;
  return 0;
}
