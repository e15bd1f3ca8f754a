// The native PNG writer behind the development machine's android.graphics.Bitmap.compress: the
// pixels of an RGBA_8888 bitmap coded by the library's PNG encoder (the Up filter and Huffman
// codes alone, a few times faster than zlib's default level for a somewhat larger file) and
// handed to the caller's java.io.OutputStream as they are made. A bitmap whose pixels are all
// opaque is written as RGB, any other as RGBA. A phone's platform has its own encoder. Also the
// main command's before/after picture, composed a row at a time as it is coded, to a stream or
// straight to its file.
#include <fcntl.h>
#include <jni.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "android_bitmap.h"
#include "host_jni.h"
#include "pngenc.h"

#define SP_BITMAP(ret, name) extern "C" JNIEXPORT ret JNICALL Java_android_graphics_Bitmap_##name

namespace {

// The file's bytes written straight to its descriptor, as the encoder hands them over (chunks of
// about 64 KiB): no Java array and stream between, which copied each chunk twice more. The
// system's error number of a write that failed is kept (EIO for one that wrote nothing).
struct FileWriter {
  int fd;
  int error;
};

int WriteToFile(void *user, const uint8_t *data, size_t n) {
  auto *f = static_cast<FileWriter *>(user);
  while (n > 0) {
    const ssize_t k = ::write(f->fd, data, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      f->error = k < 0 ? errno : EIO;
      return 1;
    }
    data += k;
    n -= size_t(k);
  }
  return 0;
}

// The stream's write(byte[], int, int), through one Java array the size of the encoder's chunks.
struct StreamWriter {
  JNIEnv *env;
  jobject stream;
  jmethodID write;
  jbyteArray array;
  jsize capacity;
};

int WriteToStream(void *user, const uint8_t *data, size_t n) {
  auto *w = static_cast<StreamWriter *>(user);
  while (n > 0) {
    const jsize k = n < size_t(w->capacity) ? jsize(n) : w->capacity;
    w->env->SetByteArrayRegion(w->array, 0, k, reinterpret_cast<const jbyte *>(data));
    w->env->CallVoidMethod(w->stream, w->write, w->array, 0, k);
    if (w->env->ExceptionCheck()) {
      w->env->ExceptionClear();  // as a phone's compress, the failure is its result
      return 1;
    }
    data += k;
    n -= size_t(k);
  }
  return 0;
}

// Whether every pixel's alpha (the fourth byte) is 255: the pixels ANDed four bytes at a time.
bool AllOpaque(const uint8_t *pixels, uint32_t width, uint32_t height, uint32_t stride) {
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t *p = pixels + size_t(y) * stride;
    uint32_t all = ~0u;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t v;
      std::memcpy(&v, p + 4 * size_t(x), 4);
      all &= v;
    }
    uint8_t bytes[4];
    std::memcpy(bytes, &all, 4);
    if (bytes[3] != 255) return false;
  }
  return true;
}

// The first three bytes of each of n RGBA pixels. Four pixels at a time where words are stored
// low byte first: their twelve colour bytes packed into three words.
void RgbFromRgba(const uint8_t *rgba, uint8_t *rgb, uint32_t n) {
  uint32_t x = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; x + 4 <= n; x += 4) {
      uint32_t w[4];
      std::memcpy(w, rgba + 4 * size_t(x), 16);
      // Stored as the registers hold them (one word of eight bytes, one of four): words put
      // together in memory first and read back wider would wait on the stores.
      const uint64_t first = ((w[0] & 0xFFFFFFu) | w[1] << 24) | uint64_t((w[1] >> 8 & 0xFFFFu) | w[2] << 16) << 32;
      const uint32_t last = (w[2] >> 16 & 0xFFu) | w[3] << 8;
      std::memcpy(rgb + 3 * size_t(x), &first, 8);
      std::memcpy(rgb + 3 * size_t(x) + 8, &last, 4);
    }
  }
  for (; x < n; ++x) {
    rgb[3 * x] = rgba[4 * x];
    rgb[3 * x + 1] = rgba[4 * x + 1];
    rgb[3 * x + 2] = rgba[4 * x + 2];
  }
}

// The stream's write method and a Java array for the encoder's chunks; false (nothing pending)
// when the stream has none.
bool OpenWriter(JNIEnv *env, jobject stream, StreamWriter *w) {
  jclass cls = env->GetObjectClass(stream);
  const jmethodID write = env->GetMethodID(cls, "write", "([BII)V");
  env->DeleteLocalRef(cls);
  if (write == nullptr) {
    env->ExceptionClear();
    return false;
  }
  constexpr jsize kArray = 1 << 16;
  jbyteArray array = env->NewByteArray(kArray);
  if (array == nullptr) return false;
  *w = StreamWriter{env, stream, write, array, kArray};
  return true;
}

// An RGBA_8888 bitmap's size and locked pixels; false (nothing locked) for any other bitmap.
struct Locked {
  AndroidBitmapInfo info;
  const uint8_t *px;
};

bool LockRgba(JNIEnv *env, jobject bitmap, Locked *l) {
  void *pixels = nullptr;
  if (AndroidBitmap_getInfo(env, bitmap, &l->info) != ANDROID_BITMAP_RESULT_SUCCESS ||
      l->info.format != ANDROID_BITMAP_FORMAT_RGBA_8888 || l->info.width == 0 || l->info.height == 0 ||
      l->info.stride < 4 * uint64_t(l->info.width) ||
      AndroidBitmap_lockPixels(env, bitmap, &pixels) != ANDROID_BITMAP_RESULT_SUCCESS)
    return false;
  l->px = static_cast<const uint8_t *>(pixels);
  return true;
}

// Codes width x height pixels as PNG, RGB when opaque, else RGBA: row y's bytes in that layout
// made by row(y, buffer) (a buffer of a row's bytes), which returns where they are.
template <typename Row>
int EncodeRows(uint32_t width, uint32_t height, bool opaque, AmPngEncWriteFn write, void *user, Row row) {
  const uint32_t channels = opaque ? 3 : 4;
  AmPngEncoder *e = nullptr;
  int r = Am_Png_Enc_Create(width, height, channels, write, user, &e);
  std::vector<uint8_t> buffer(size_t(width) * channels);
  for (uint32_t y = 0; r == AM_PNGENC_OK && y < height; ++y) r = Am_Png_Enc_Row(e, row(y, buffer.data()));
  if (r == AM_PNGENC_OK) r = Am_Png_Enc_Finish(e);
  Am_Png_Enc_Release(e);
  return r;
}

}  // namespace

// True when the bitmap was written whole to the stream; false when it is not an RGBA_8888 bitmap
// or the stream failed (its exception is not passed on).
SP_BITMAP(jboolean, nativeCompressPng)(JNIEnv *env, jclass, jobject bitmap, jobject stream) {
  if (bitmap == nullptr || stream == nullptr) return JNI_FALSE;
  StreamWriter writer;
  if (!OpenWriter(env, stream, &writer)) return JNI_FALSE;
  Locked b;
  if (!LockRgba(env, bitmap, &b)) {
    env->DeleteLocalRef(writer.array);
    return JNI_FALSE;
  }
  const bool opaque = AllOpaque(b.px, b.info.width, b.info.height, b.info.stride);
  const int r = EncodeRows(b.info.width, b.info.height, opaque, WriteToStream, &writer, [&](uint32_t y, uint8_t *row) {
    const uint8_t *p = b.px + size_t(y) * b.info.stride;
    if (!opaque) return p;
    RgbFromRgba(p, row, b.info.width);
    return static_cast<const uint8_t *>(row);
  });
  AndroidBitmap_unlockPixels(env, bitmap);
  env->DeleteLocalRef(writer.array);
  return r == AM_PNGENC_OK ? JNI_TRUE : JNI_FALSE;
}

namespace {

// The main command's before/after picture written as PNG without the picture itself: `before` on
// the left, `gap` white columns, then `after` from its top left corner cut to before's size, the
// rest white: the bytes compress gives of that picture drawn on a white canvas (both bitmaps
// copied as they are, as a canvas copies bitmaps without alpha), each row composed as it is
// coded. Saves a bitmap of twice the preview's size (its fresh pages, its fill and two copies).
// AM_PNGENC_OK when written whole; not when either is not an RGBA_8888 bitmap, the picture's
// width overflows, or the write failed.
int WriteSideBySide(JNIEnv *env, jobject before, jobject after, jint gap, AmPngEncWriteFn write, void *user) {
  Locked a, b;
  const bool lockedB = LockRgba(env, before, &b), lockedA = lockedB && LockRgba(env, after, &a);
  const uint64_t width = lockedA ? 2 * uint64_t(b.info.width) + uint64_t(gap) : 0;
  int r = AM_PNGENC_OK + 1;
  if (lockedA && width <= 0x7FFFFFFF) {
    const uint32_t w = b.info.width, h = b.info.height;
    const uint32_t n = a.info.width < w ? a.info.width : w, rows = a.info.height < h ? a.info.height : h;
    const bool opaque = AllOpaque(b.px, w, h, b.info.stride) && AllOpaque(a.px, n, rows, a.info.stride);
    // Each row composed in the layout coded: before, then white, with after over the white from
    // column w + gap while it has rows.
    const size_t c = opaque ? 3 : 4, left = size_t(w) * c, right = size_t(w + uint32_t(gap)) * c;
    r = EncodeRows(uint32_t(width), h, opaque, write, user, [&](uint32_t y, uint8_t *row) {
      const uint8_t *pb = b.px + size_t(y) * b.info.stride;
      if (opaque) RgbFromRgba(pb, row, w);
      else std::memcpy(row, pb, left);
      std::memset(row + left, 255, size_t(width) * c - left);
      if (y < rows) {
        const uint8_t *pa = a.px + size_t(y) * a.info.stride;
        if (opaque) RgbFromRgba(pa, row + right, n);
        else std::memcpy(row + right, pa, size_t(n) * 4);
      }
      return static_cast<const uint8_t *>(row);
    });
  }
  if (lockedA) AndroidBitmap_unlockPixels(env, after);
  if (lockedB) AndroidBitmap_unlockPixels(env, before);
  return r;
}

}  // namespace

// The picture (WriteSideBySide) handed to the stream; true when written whole. False when either
// bitmap is not an RGBA_8888 bitmap, the picture's width overflows, or the stream failed.
extern "C" JNIEXPORT jboolean JNICALL Java_com_tolvik_SilkPortrait_app_SideBySide_nativeWrite(
    JNIEnv *env, jclass, jobject before, jobject after, jint gap, jobject stream) {
  if (before == nullptr || after == nullptr || stream == nullptr || gap < 0) return JNI_FALSE;
  StreamWriter writer;
  if (!OpenWriter(env, stream, &writer)) return JNI_FALSE;
  const int r = WriteSideBySide(env, before, after, gap, WriteToStream, &writer);
  env->DeleteLocalRef(writer.array);
  return r == AM_PNGENC_OK ? JNI_TRUE : JNI_FALSE;
}

// The picture (WriteSideBySide) written to the file at path, made or emptied, with the system's
// usual permissions for a new file (as a Java stream opens it): 0 when written and closed whole;
// -1 when the file could not be opened (nothing written: the caller tells why); -2 when a bitmap
// is not taken; else the system's error number of the write or close that failed. The file is
// then left as it stands for the caller to remove.
extern "C" JNIEXPORT jint JNICALL Java_com_tolvik_SilkPortrait_app_SideBySide_nativeWriteFile(
    JNIEnv *env, jclass, jobject before, jobject after, jint gap, jstring path) {
  if (before == nullptr || after == nullptr || path == nullptr || gap < 0) return -2;
  SpUtf p(env, path);
  if (p.get() == nullptr) return -1;
  FileWriter file{-1, 0};
  do file.fd = ::open(p.get(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  while (file.fd < 0 && errno == EINTR);
  if (file.fd < 0) return -1;
  const int r = WriteSideBySide(env, before, after, gap, WriteToFile, &file);
  int error = r == AM_PNGENC_OK ? 0 : file.error != 0 ? file.error : -2;
  if (::close(file.fd) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  return error;
}

// The system's words for an error number, as a Java stream's IOException gives them.
extern "C" JNIEXPORT jstring JNICALL Java_com_tolvik_SilkPortrait_app_SideBySide_nativeReason(JNIEnv *env, jclass,
                                                                                            jint error) {
  return sp_text_to_java(env, std::strerror(error));
}
