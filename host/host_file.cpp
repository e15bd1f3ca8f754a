// The host file layer: a handle over the host's input stream, with its own position, and the
// grey plane of an image that the host decodes.
#include "host_file.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sp_pixconv.h"

namespace {

// The one backend every function below calls through. sp_host_set_file_backend copies it in, so
// the caller's struct need not outlive that call.
SpHostFileBackend g_backend;
// False until a backend is installed, and false again after a null one. While false, each entry
// point returns its failure value (null, 0, 1 for feof_JAVA, or -1) and never touches the backend.
bool g_haveBackend = false;

}  // namespace

void sp_host_set_file_backend(const SpHostFileBackend *backend) {
  // A null backend also zeroes the stored copy, so its old function pointers cannot be reached
  // afterwards.
  if (backend == nullptr) {
    g_haveBackend = false;
    std::memset(&g_backend, 0, sizeof g_backend);
    return;
  }
  g_backend = *backend;
  g_haveBackend = true;
}

extern "C" {

JAVA_FILE *fopen_JAVA(const MChar *path) {
  if (path == nullptr || !g_haveBackend) return nullptr;
  void *stream = g_backend.open(g_backend.user, path);
  if (stream == nullptr) return nullptr;  // nothing taken yet, nothing to leak
  auto *f = static_cast<JAVA_FILE *>(std::malloc(sizeof(JAVA_FILE)));
  if (f == nullptr) {
    g_backend.close(g_backend.user, stream);
    return nullptr;
  }
  f->stream = stream;
  f->position = 0;
  f->length = 0;
  // The length is asked of the backend once, at open, and kept. feof_JAVA compares the bytes read
  // so far against it, so a stream whose length call gives 0 reads as ended from the start.
  f->length = ftell_JAVA(f);
  return f;
}

MLong fread_JAVA(JAVA_FILE *f, void *dst, MLong count) {
  if (f == nullptr || dst == nullptr || count <= 0 || !g_haveBackend) return 0;
  MLong n = g_backend.read(g_backend.user, f->stream, static_cast<MByte *>(dst), count);
  if (n > count) n = count;  // a host that claims more than was asked for is not believed
  // The position advances only by bytes actually delivered. A zero or negative result leaves it
  // where it was.
  if (n > 0) f->position += n;
  return n;
}

MLong feof_JAVA(JAVA_FILE *f) {
  if (f == nullptr) return 1;
  // For example, a 100-byte stream after reads of 60 and 40 bytes has position 100 ≥ 100, so this
  // gives 1.
  return f->position >= f->length ? 1 : 0;
}

MLong ftell_JAVA(JAVA_FILE *f) {
  if (f == nullptr || !g_haveBackend) return 0;
  // Returns the backend's length of the whole stream, not the read position.
  return g_backend.length(g_backend.user, f->stream);
}

MLong fseek_JAVA(JAVA_FILE *f, MLong offset) {
  if (f == nullptr || !g_haveBackend) return 0;
  const MLong r = g_backend.seek(g_backend.user, f->stream, offset);
  // The position becomes the requested offset whatever the backend answers. The backend's own
  // result r is passed back to the caller.
  f->position = offset;
  return r;
}

void fclose_JAVA(JAVA_FILE *f) {
  if (f == nullptr) return;
  // The stream is closed through the backend only if one is still installed. The handle's memory
  // is freed either way.
  if (g_haveBackend) g_backend.close(g_backend.user, f->stream);
  std::free(f);
}

MLong sp_host_decode_image(const MChar *path, SpHostImage *image) {
  if (path == nullptr || image == nullptr || !g_haveBackend) return -1;
  *image = SpHostImage{};
  return g_backend.decode(g_backend.user, path, image) == 0 ? 0 : -1;
}

void sp_host_release_image(SpHostImage *image) {
  // Only an image that still holds a handle is released, so a failed or already released image
  // passed here does nothing.
  if (image != nullptr && image->pHandle != nullptr && g_haveBackend) g_backend.release(g_backend.user, image);
}

}  // extern "C"

namespace {

// Has the host decode an image and writes its rows at *cursor with bytesPerPixel bytes a pixel
// (1: the grey plane, 3: blue, green, red), each row padded with zeros to a multiple of four.
MLong ReadDecoded(MByte **cursor, const MByte *end, const MChar *path, MLong bytesPerPixel, MByte **plane,
                  MLong *width, MLong *height) {
  if (cursor == nullptr || *cursor == nullptr || end == nullptr || path == nullptr || !g_haveBackend) return -1;
  SpHostImage img{};
  if (g_backend.decode(g_backend.user, path, &img) != 0) return -1;
  MLong result = -1;
  const MLong w = img.lWidth, h = img.lHeight;
  // The width cap keeps w * 3 plus the 3 added by rounding within 32 bits. The stride check makes
  // each source row hold w four-byte pixels.
  if (img.lFormat == SP_HOST_FORMAT_RGBA_8888 && img.pPixels != nullptr && w > 0 && h > 0 &&
      w <= (INT32_MAX - 3) / 3 && static_cast<int64_t>(img.lStride) >= 4 * static_cast<int64_t>(w)) {
    const int64_t rowBytes = static_cast<int64_t>(w) * bytesPerPixel;
    // Rounded up to four bytes: w = 5 at 3 bytes a pixel gives 15 bytes, a pitch of 16, and one
    // zero pad byte per row.
    const int64_t pitch = (rowBytes + 3) & ~static_cast<int64_t>(3);
    const int64_t need = pitch * h;
    MByte *d = *cursor;
    // The whole plane must fit between cursor and end. Otherwise nothing is written and the cursor
    // stays where it was.
    if (end >= d && need <= end - d) {
      for (MLong y = 0; y < h; ++y) {
        MByte *row = d + static_cast<ptrdiff_t>(y * pitch);
        const MByte *src = img.pPixels + static_cast<ptrdiff_t>(y) * img.lStride;
        if (bytesPerPixel == 1) {
          RGBA8888_to_Gray(src, row, w, 1, img.lStride);
        } else {
          for (MLong x = 0; x < w; ++x) {
            // Source bytes are R, G, B, A, so byte 2 (blue) is written first to give blue, green,
            // red.
            row[3 * x] = src[4 * x + 2];
            row[3 * x + 1] = src[4 * x + 1];
            row[3 * x + 2] = src[4 * x];
          }
        }
        std::memset(row + rowBytes, 0, static_cast<size_t>(pitch - rowBytes));
      }
      *cursor = d + need;
      if (plane != nullptr) *plane = d;
      if (width != nullptr) *width = w;
      if (height != nullptr) *height = h;
      result = 0;
    }
  }
  // Reached on every path after a successful decode, so the host's image is released whether the
  // copy fit or not.
  g_backend.release(g_backend.user, &img);
  return result;
}

}  // namespace

extern "C" {

MLong fread_jpg(MByte **cursor, const MByte *end, const MChar *path, MByte **plane, MLong *width, MLong *height,
                MLong *bits) {
  const MLong r = ReadDecoded(cursor, end, path, 1, plane, width, height);
  // The grey plane is one byte a pixel, so bits reports 8.
  if (r == 0 && bits != nullptr) *bits = 8;
  return r;
}

MLong fread_jpg_bgr(MByte **cursor, const MByte *end, const MChar *path, MByte **plane, MLong *width,
                    MLong *height) {
  // Same buffer and cursor rules as fread_jpg, but three bytes a pixel and no bit depth reported.
  return ReadDecoded(cursor, end, path, 3, plane, width, height);
}

}  // extern "C"
