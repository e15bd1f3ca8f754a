// The host file layer: a handle over the host's input stream, with its own position, and the
// grey plane of an image that the host decodes.
#include "host_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "sp_pixconv.h"

namespace {

SpHostFileBackend g_backend;
bool g_haveBackend = false;

// Templates decoded by the host, kept for the process: every save, and every face of it, loads
// the look's templates again, and the host's decode of one costs far more than reading its
// bytes. An entry serves a later load only while the file holds exactly the bytes it was decoded
// from, and only under the backend that decoded it (installing one lets them all go).
struct KeptTemplate {
  std::string path;
  MLong bytesPerPixel;
  std::vector<MByte> file;  // the file's bytes when it was decoded
  MLong width, height;
  std::vector<MByte> rows;  // what the decode wrote at the cursor
};
std::mutex g_keptLock;
std::vector<KeptTemplate> g_kept;  // the most recently used last
size_t g_keptBytes = 0;
constexpr size_t kKeptBudget = size_t(8) << 20;   // bytes of files and rows kept at most
constexpr MLong kKeptFileMax = MLong(1) << 20;    // a larger file is decoded every time

void DropKept() {
  std::lock_guard<std::mutex> lock(g_keptLock);
  g_kept.clear();
  g_kept.shrink_to_fit();
  g_keptBytes = 0;
}

}  // namespace

void sp_host_set_file_backend(const SpHostFileBackend *backend) {
  DropKept();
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
  f->length = ftell_JAVA(f);
  return f;
}

MLong fread_JAVA(JAVA_FILE *f, void *dst, MLong count) {
  if (f == nullptr || dst == nullptr || count <= 0 || !g_haveBackend) return 0;
  MLong n = g_backend.read(g_backend.user, f->stream, static_cast<MByte *>(dst), count);
  if (n > count) n = count;  // a host that claims more than was asked for is not believed
  if (n > 0) f->position += n;
  return n;
}

MLong feof_JAVA(JAVA_FILE *f) {
  if (f == nullptr) return 1;
  return f->position >= f->length ? 1 : 0;
}

MLong ftell_JAVA(JAVA_FILE *f) {
  if (f == nullptr || !g_haveBackend) return 0;
  return g_backend.length(g_backend.user, f->stream);
}

MLong fseek_JAVA(JAVA_FILE *f, MLong offset) {
  if (f == nullptr || !g_haveBackend) return 0;
  const MLong r = g_backend.seek(g_backend.user, f->stream, offset);
  f->position = offset;
  return r;
}

void fclose_JAVA(JAVA_FILE *f) {
  if (f == nullptr) return;
  if (g_haveBackend) g_backend.close(g_backend.user, f->stream);
  std::free(f);
}

MLong sp_host_decode_image(const MChar *path, SpHostImage *image) {
  if (path == nullptr || image == nullptr || !g_haveBackend) return -1;
  *image = SpHostImage{};
  return g_backend.decode(g_backend.user, path, image) == 0 ? 0 : -1;
}

void sp_host_release_image(SpHostImage *image) {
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
  if (img.lFormat == SP_HOST_FORMAT_RGBA_8888 && img.pPixels != nullptr && w > 0 && h > 0 &&
      w <= (INT32_MAX - 3) / 3 && static_cast<int64_t>(img.lStride) >= 4 * static_cast<int64_t>(w)) {
    const int64_t rowBytes = static_cast<int64_t>(w) * bytesPerPixel;
    const int64_t pitch = (rowBytes + 3) & ~static_cast<int64_t>(3);
    const int64_t need = pitch * h;
    MByte *d = *cursor;
    if (end >= d && need <= end - d) {
      for (MLong y = 0; y < h; ++y) {
        MByte *row = d + static_cast<ptrdiff_t>(y * pitch);
        const MByte *src = img.pPixels + static_cast<ptrdiff_t>(y) * img.lStride;
        if (bytesPerPixel == 1) {
          RGBA8888_to_Gray(src, row, w, 1, img.lStride);
        } else {
          for (MLong x = 0; x < w; ++x) {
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
  g_backend.release(g_backend.user, &img);
  return result;
}

}  // namespace

extern "C" {

MLong fread_jpg(MByte **cursor, const MByte *end, const MChar *path, MByte **plane, MLong *width, MLong *height,
                MLong *bits) {
  const MLong r = ReadDecoded(cursor, end, path, 1, plane, width, height);
  if (r == 0 && bits != nullptr) *bits = 8;
  return r;
}

MLong fread_jpg_bgr(MByte **cursor, const MByte *end, const MChar *path, MByte **plane, MLong *width,
                    MLong *height) {
  return ReadDecoded(cursor, end, path, 3, plane, width, height);
}

MLong fread_template(MByte **cursor, const MByte *end, const MChar *path, MLong bytesPerPixel, MByte **plane,
                     MLong *width, MLong *height) {
  if (bytesPerPixel != 1 && bytesPerPixel != 3) return -1;
  if (cursor == nullptr || *cursor == nullptr || end == nullptr || path == nullptr || !g_haveBackend) return -1;
  // The file's bytes as they are now, through the host (a file too large, or one that cannot be
  // read whole, is decoded as it is and not kept).
  std::vector<MByte> file;
  if (JAVA_FILE *f = fopen_JAVA(path)) {
    if (f->length > 0 && f->length <= kKeptFileMax) {
      file.resize(static_cast<size_t>(f->length));
      MLong got = 0;
      while (got < f->length) {
        const MLong n = fread_JAVA(f, file.data() + got, f->length - got);
        if (n <= 0) break;
        got += n;
      }
      if (got != f->length) file.clear();
    }
    fclose_JAVA(f);
  }
  if (!file.empty()) {
    std::lock_guard<std::mutex> lock(g_keptLock);
    for (size_t i = 0; i < g_kept.size(); ++i) {
      KeptTemplate &k = g_kept[i];
      if (k.bytesPerPixel != bytesPerPixel || k.path != path || k.file != file) continue;
      MByte *d = *cursor;
      if (end < d || static_cast<size_t>(end - d) < k.rows.size()) return -1;
      std::memcpy(d, k.rows.data(), k.rows.size());
      *cursor = d + k.rows.size();
      if (plane != nullptr) *plane = d;
      if (width != nullptr) *width = k.width;
      if (height != nullptr) *height = k.height;
      if (i + 1 != g_kept.size()) std::rotate(g_kept.begin() + static_cast<ptrdiff_t>(i),
                                              g_kept.begin() + static_cast<ptrdiff_t>(i) + 1, g_kept.end());
      return 0;
    }
  }
  MByte *start = *cursor, *at = nullptr;
  MLong w = 0, h = 0;
  const MLong r = ReadDecoded(cursor, end, path, bytesPerPixel, &at, &w, &h);
  if (r != 0) return r;
  if (plane != nullptr) *plane = at;
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  const size_t rowsBytes = static_cast<size_t>(*cursor - start), cost = rowsBytes + file.size();
  if (file.empty() || cost > kKeptBudget) return 0;
  std::lock_guard<std::mutex> lock(g_keptLock);
  while (!g_kept.empty() && g_keptBytes + cost > kKeptBudget) {
    g_keptBytes -= g_kept.front().rows.size() + g_kept.front().file.size();
    g_kept.erase(g_kept.begin());
  }
  // An older entry of the same path and kind (its file changed since) gives way.
  for (size_t i = 0; i < g_kept.size(); ++i)
    if (g_kept[i].bytesPerPixel == bytesPerPixel && g_kept[i].path == path) {
      g_keptBytes -= g_kept[i].rows.size() + g_kept[i].file.size();
      g_kept.erase(g_kept.begin() + static_cast<ptrdiff_t>(i));
      break;
    }
  g_kept.push_back(KeptTemplate{path, bytesPerPixel, std::move(file), w, h, std::vector<MByte>(start, *cursor)});
  g_keptBytes += cost;
  return 0;
}

}  // extern "C"
