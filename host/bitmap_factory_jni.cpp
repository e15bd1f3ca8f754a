// The native decoder behind the development machine's android.graphics.BitmapFactory: a JPEG
// file (or a plain PNG, or a run-length BMP) is decoded by the library's own codec framework
// straight to the size the caller asks for (a JPEG reduced inside the decoder, then resampled band
// by band, never held whole at full size), into the pixels of an RGBA_8888 bitmap the Java side
// made. A phone's platform decoder does the same with a sample size; javax.imageio, which the
// class falls back to for every other file, decodes the whole photograph first, takes a fifth of a
// second to start and is several times slower.
#include <jni.h>

#include <cstdint>

#include "aff_save.h"
#include "android_bitmap.h"
#include "bmpdec.h"
#include "host_jni.h"
#include "mcodec.h"
#include "mdbitmap.h"
#include "mpbase.h"

#define SP_FACTORY(ret, name) extern "C" JNIEXPORT ret JNICALL Java_android_graphics_BitmapFactory_##name

namespace {

// Results of the two calls: 0 done; the Java side falls back to javax.imageio on any other.
constexpr jint kNotTaken = 1, kBadArguments = 2, kDecodeFailed = 3;

// A BMP whose pixels are run-length coded (8 or 4 bits). javax.imageio reads such codes only as
// far as the header's image size says, where the library's decoder, the one the full-size save
// reads the photograph with, reads them to their end marker as the format has them (the size is
// advisory for them): a size too large had javax.imageio refuse the file, one too small left the
// rest of the picture black (no face found), while the save read the whole picture. Decoded
// here, the preview is the picture the save reads.
bool RunLengthBmp(HMSTREAM s) {
  BMP_INFOHEADER info;
  return BMP_GetFileInfo(s, &info) == 0 && ((info.biCompression == 1 && info.biBitCount == 8) ||
                                            (info.biCompression == 2 && info.biBitCount == 4));
}

// The stored size and kind of a file the native road decodes as javax.imageio would: a JPEG, or
// a PNG of 8 bits or fewer per sample without transparency (javax.imageio keeps alpha apart and
// rounds 16-bit samples where the library's decoder composites and truncates); and a run-length
// BMP, which javax.imageio reads otherwise. False for anything else.
bool FileSize(MHandle mgr, const char *path, MLong *width, MLong *height, MDWord *type) {
  HMSTREAM s = MStreamOpenFromFileS(path, MSTREAM_MODE_READ);
  if (s == nullptr) return false;
  MSIZE size{};
  MLong bits = 0, transparent = 1;
  *type = 0;
  bool ok = MdUtilsGetImgInfo(s, type, &size, &bits) == 0 && size.cx > 0 && size.cy > 0 &&
            (*type == MD_FILE_JPEG || (*type == MD_FILE_BMP && RunLengthBmp(s)) ||
             (*type == MD_FILE_PNG && (bits <= 8 || bits == 24) && MdUtilsImgIsTransparent(mgr, s, &transparent) == 0 &&
              transparent == 0));
  MStreamClose(s);
  *width = size.cx, *height = size.cy;
  return ok;
}

// A component manager of the call's own: decodes may run on any thread, beside a call of the
// library.
class Manager {
 public:
  Manager() : mgr_(createAMCM()) {}
  ~Manager() {
    if (mgr_ != nullptr) destroyAMCM(mgr_);
  }
  Manager(const Manager &) = delete;
  Manager &operator=(const Manager &) = delete;
  MHandle get() const { return mgr_; }

 private:
  MHandle mgr_;
};

}  // namespace

// size[0], size[1] (and size[2] when there is room: 2 JPEG, 8 PNG, 1 BMP): the stored width and
// height of a file the native road takes.
SP_FACTORY(jint, nativeBounds)(JNIEnv *env, jclass, jstring path, jintArray size) {
  if (path == nullptr || size == nullptr || env->GetArrayLength(size) < 2) return kBadArguments;
  SpUtf p(env, path);
  Manager mgr;
  if (p.get() == nullptr || mgr.get() == nullptr) return kBadArguments;
  MLong w = 0, h = 0;
  MDWord type = 0;
  if (!FileSize(mgr.get(), p.get(), &w, &h, &type)) return kNotTaken;
  const jint wh[3] = {static_cast<jint>(w), static_cast<jint>(h), static_cast<jint>(type)};
  env->SetIntArrayRegion(size, 0, env->GetArrayLength(size) >= 3 ? 3 : 2, wh);
  return 0;
}

// Decodes the file at path (as nativeBounds takes it) into the bitmap, scaled to the bitmap's
// size (alpha 255).
SP_FACTORY(jint, nativeDecode)(JNIEnv *env, jclass, jstring path, jobject bitmap) {
  if (path == nullptr || bitmap == nullptr) return kBadArguments;
  SpUtf p(env, path);
  AndroidBitmapInfo info;
  if (p.get() == nullptr || AndroidBitmap_getInfo(env, bitmap, &info) != ANDROID_BITMAP_RESULT_SUCCESS ||
      info.format != ANDROID_BITMAP_FORMAT_RGBA_8888 || info.width == 0 || info.height == 0 ||
      info.width > INT32_MAX / 4 || info.height > INT32_MAX || info.stride < 4 * info.width ||
      info.stride > INT32_MAX)
    return kBadArguments;
  Manager mgr;
  MLong w = 0, h = 0;
  MDWord type = 0;
  if (mgr.get() == nullptr || !FileSize(mgr.get(), p.get(), &w, &h, &type)) return kNotTaken;
  void *pixels = nullptr;
  if (AndroidBitmap_lockPixels(env, bitmap, &pixels) != ANDROID_BITMAP_RESULT_SUCCESS) return kDecodeFailed;
  MBITMAP bm{};
  bm.dwPixelArrayFormat = MCOLOR_RGBA8888;
  bm.lWidth = static_cast<MLong>(info.width), bm.lHeight = static_cast<MLong>(info.height);
  bm.lPitch[0] = static_cast<MLong>(info.stride);
  bm.pPlane[0] = static_cast<MByte *>(pixels);
  const jint r = MdBitmapLoad2(mgr.get(), p.get(), type, &bm) == 0 ? 0 : kDecodeFailed;
  AndroidBitmap_unlockPixels(env, bitmap);
  return r;
}
