/*
 * Serves the library's host file interface from disk for the tests. The stream callbacks wrap
 * stdio FILE handles, and Decode reads a binary P5 or P6 header and expands the samples into an
 * RGBA buffer whose rows end in extraStride bytes of 0xEE padding. Every callback gets the
 * StdioHost through the user pointer: Open and Decode raise its opened and decoded counters, Close
 * and Release lower them, so a fixture can check that every stream and image came back. The
 * helpers below make temporary folders, removed at exit, and write test files into them.
 */
#include "stdio_backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <sys/stat.h>

namespace {

struct DecodedImage {
  std::vector<MByte> pixels;
};

void *Open(void *user, const MChar *path) {
  auto *h = static_cast<StdioHost *>(user);
  h->opens.push_back(path);
  FILE *f = std::fopen(path, "rb");
  if (f != nullptr) ++h->opened;
  return f;
}
// Seeks to the end and back to the saved position, so a caller partway through a file keeps
// reading where it was.
MLong Length(void *, void *stream) {
  FILE *f = static_cast<FILE *>(stream);
  const long pos = std::ftell(f);
  std::fseek(f, 0, SEEK_END);
  const long len = std::ftell(f);
  std::fseek(f, pos, SEEK_SET);
  return static_cast<MLong>(len);
}
// Offsets are absolute from the start; the result is fseek's, 0 on success.
MLong Seek(void *, void *stream, MLong offset) { return std::fseek(static_cast<FILE *>(stream), offset, SEEK_SET); }
MLong Read(void *user, void *stream, MByte *dst, MLong count) {
  auto *h = static_cast<StdioHost *>(user);
  const size_t n = std::fread(dst, 1, static_cast<size_t>(count), static_cast<FILE *>(stream));
  // A read of nothing stays 0, which callers take as end of file; any other count is overstated by
  // readExtra.
  return n == 0 ? 0 : static_cast<MLong>(n) + h->readExtra;
}
void Close(void *user, void *stream) {
  --static_cast<StdioHost *>(user)->opened;
  std::fclose(static_cast<FILE *>(stream));
}

MLong Decode(void *user, const MChar *path, SpHostImage *img) {
  auto *h = static_cast<StdioHost *>(user);
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return -1;
  char magic[3] = {};
  int w = 0, hgt = 0, maxv = 0;
  // Only a maximum of 255 is accepted, so each sample is one byte; widths and heights must be
  // positive.
  if (std::fscanf(f, "%2s %d %d %d", magic, &w, &hgt, &maxv) != 4 || w <= 0 || hgt <= 0 || maxv != 255) {
    std::fclose(f);
    return -1;
  }
  // Skips the single whitespace byte that ends the header, which fscanf's %d leaves unread.
  std::fgetc(f);
  const int channels = std::strcmp(magic, "P5") == 0 ? 1 : (std::strcmp(magic, "P6") == 0 ? 3 : 0);
  if (channels == 0) {
    std::fclose(f);
    return -1;
  }
  // E.g. a 2 x 1 P6 image needs 2 * 1 * 3 = 6 bytes; a shorter file fails with -1.
  std::vector<MByte> raw(static_cast<size_t>(w) * hgt * channels);
  const bool ok = std::fread(raw.data(), 1, raw.size(), f) == raw.size();
  std::fclose(f);
  if (!ok) return -1;
  auto *d = new DecodedImage;
  // E.g. width 10 with extraStride 8 gives rows of 48 bytes, the last 8 left at 0xEE.
  const int stride = w * 4 + h->extraStride;
  d->pixels.assign(static_cast<size_t>(stride) * hgt, 0xEE);
  for (int y = 0; y < hgt; ++y)
    for (int x = 0; x < w; ++x) {
      const MByte *s = &raw[(static_cast<size_t>(y) * w + x) * channels];
      MByte *p = &d->pixels[static_cast<size_t>(y) * stride + x * 4];
      p[0] = s[0];
      // Grey samples fill red, green and blue alike.
      p[1] = channels == 3 ? s[1] : s[0];
      p[2] = channels == 3 ? s[2] : s[0];
      p[3] = 255;
    }
  img->lWidth = w;
  img->lHeight = hgt;
  img->lStride = stride;
  // The reported format can differ from the RGBA bytes actually written, so tests can feed the
  // library a mismatch.
  img->lFormat = h->forceFormat != 0 ? h->forceFormat : SP_HOST_FORMAT_RGBA_8888;
  img->pPixels = d->pixels.data();
  // pPixels points into the DecodedImage that pHandle owns; it stays valid until Release deletes
  // it.
  img->pHandle = d;
  ++h->decoded;
  return 0;
}
void Release(void *user, SpHostImage *img) {
  --static_cast<StdioHost *>(user)->decoded;
  delete static_cast<DecodedImage *>(img->pHandle);
}

}  // namespace

void InstallStdioBackend(StdioHost *host) {
  SpHostFileBackend b{Open, Length, Seek, Read, Close, Decode, Release, host};
  sp_host_set_file_backend(&b);
}

namespace {

// Folders made by MakeTempDir, removed with their contents when the test program ends (also after
// failed tests; a crash leaves them).
struct TempDirs {
  std::vector<std::string> made;
  ~TempDirs() {
    for (const std::string &d : made) {
      std::error_code ec;
      std::filesystem::remove_all(d, ec);
    }
  }
};

TempDirs &Made() {
  // A function-local static, so its destructor removes the folders at program exit, after all
  // tests.
  static TempDirs dirs;
  return dirs;
}

}  // namespace

std::string MakeTempDir() {
  char tmpl[] = "/tmp/sp_host_test_XXXXXX";
  // mkdtemp fills in the template in place; the path is copied into the list and the returned
  // string before tmpl goes out of scope.
  const char *d = mkdtemp(tmpl);
  if (d == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  Made().made.push_back(d);
  return d;
}

void WriteFile(const std::string &path, const std::string &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// E.g. x 3, y 1, seed 50 gives 48 + 3 + 50 = 101; the mask wraps larger sums.
unsigned char PgmValue(int x, int y, int seed) { return static_cast<unsigned char>((x * 16 + y * 3 + seed) & 255); }

void WritePgm(const std::string &path, int width, int height, int seed) {
  std::string s = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) s.push_back(static_cast<char>(PgmValue(x, y, seed)));
  WriteFile(path, s);
}
