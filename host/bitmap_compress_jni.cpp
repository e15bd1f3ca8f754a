// The native PNG writer behind the development machine's android.graphics.Bitmap.compress: the
// pixels of an RGBA_8888 bitmap coded by the library's PNG encoder (the Up filter and Huffman
// codes alone, a few times faster than zlib's default level for a somewhat larger file) and
// handed to the caller's java.io.OutputStream as they are made. A bitmap whose pixels are all
// opaque is written as RGB, any other as RGBA. A phone's platform has its own encoder.
#include <jni.h>

#include <cstdint>
#include <vector>

#include "android_bitmap.h"
#include "pngenc.h"

#define SP_BITMAP(ret, name) extern "C" JNIEXPORT ret JNICALL Java_android_graphics_Bitmap_##name

namespace {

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

bool AllOpaque(const uint8_t *pixels, uint32_t width, uint32_t height, uint32_t stride) {
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t *p = pixels + size_t(y) * stride;
    uint8_t all = 255;
    for (uint32_t x = 0; x < width; ++x) all &= p[4 * x + 3];
    if (all != 255) return false;
  }
  return true;
}

}  // namespace

// True when the bitmap was written whole to the stream; false when it is not an RGBA_8888 bitmap
// or the stream failed (its exception is not passed on).
SP_BITMAP(jboolean, nativeCompressPng)(JNIEnv *env, jclass, jobject bitmap, jobject stream) {
  if (bitmap == nullptr || stream == nullptr) return JNI_FALSE;
  AndroidBitmapInfo info;
  if (AndroidBitmap_getInfo(env, bitmap, &info) != ANDROID_BITMAP_RESULT_SUCCESS ||
      info.format != ANDROID_BITMAP_FORMAT_RGBA_8888 || info.width == 0 || info.height == 0 ||
      info.stride < 4 * uint64_t(info.width))
    return JNI_FALSE;
  jclass cls = env->GetObjectClass(stream);
  const jmethodID write = env->GetMethodID(cls, "write", "([BII)V");
  env->DeleteLocalRef(cls);
  if (write == nullptr) {
    env->ExceptionClear();
    return JNI_FALSE;
  }
  constexpr jsize kArray = 1 << 16;
  jbyteArray array = env->NewByteArray(kArray);
  if (array == nullptr) return JNI_FALSE;
  StreamWriter writer{env, stream, write, array, kArray};
  void *pixels = nullptr;
  if (AndroidBitmap_lockPixels(env, bitmap, &pixels) != ANDROID_BITMAP_RESULT_SUCCESS) {
    env->DeleteLocalRef(array);
    return JNI_FALSE;
  }
  const auto *px = static_cast<const uint8_t *>(pixels);
  const uint32_t channels = AllOpaque(px, info.width, info.height, info.stride) ? 3 : 4;
  AmPngEncoder *e = nullptr;
  int r = Am_Png_Enc_Create(info.width, info.height, channels, WriteToStream, &writer, &e);
  std::vector<uint8_t> rgb(channels == 3 ? size_t(info.width) * 3 : 0);
  for (uint32_t y = 0; r == AM_PNGENC_OK && y < info.height; ++y) {
    const uint8_t *row = px + size_t(y) * info.stride;
    if (channels == 3) {
      for (uint32_t x = 0; x < info.width; ++x) {
        rgb[3 * x] = row[4 * x];
        rgb[3 * x + 1] = row[4 * x + 1];
        rgb[3 * x + 2] = row[4 * x + 2];
      }
      row = rgb.data();
    }
    r = Am_Png_Enc_Row(e, row);
  }
  if (r == AM_PNGENC_OK) r = Am_Png_Enc_Finish(e);
  Am_Png_Enc_Release(e);
  AndroidBitmap_unlockPixels(env, bitmap);
  env->DeleteLocalRef(array);
  return r == AM_PNGENC_OK ? JNI_TRUE : JNI_FALSE;
}
