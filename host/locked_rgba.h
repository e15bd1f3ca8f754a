// An RGBA_8888 bitmap's pixels locked for the length of a native method of the main command's
// classes (its pixel passes): its size, and where each row starts.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>

#include "android_bitmap.h"

class LockedRgba {
 public:
  // ok() false (nothing locked) for a null bitmap, one of another format, or one without pixels.
  LockedRgba(JNIEnv *env, jobject bitmap) : env_(env), bitmap_(bitmap) {
    void *px = nullptr;
    ok_ = bitmap != nullptr && AndroidBitmap_getInfo(env, bitmap, &info_) == ANDROID_BITMAP_RESULT_SUCCESS &&
          info_.format == ANDROID_BITMAP_FORMAT_RGBA_8888 && info_.width > 0 && info_.height > 0 &&
          info_.stride >= 4 * uint64_t(info_.width) &&
          AndroidBitmap_lockPixels(env, bitmap, &px) == ANDROID_BITMAP_RESULT_SUCCESS;
    px_ = static_cast<const uint8_t *>(px);
  }
  ~LockedRgba() {
    if (ok_) AndroidBitmap_unlockPixels(env_, bitmap_);
  }
  LockedRgba(const LockedRgba &) = delete;
  LockedRgba &operator=(const LockedRgba &) = delete;

  bool ok() const { return ok_; }
  uint32_t width() const { return info_.width; }
  uint32_t height() const { return info_.height; }
  // Row y's pixels: bytes R, G, B, A each.
  const uint8_t *row(uint32_t y) const { return px_ + size_t(y) * info_.stride; }

 private:
  JNIEnv *env_;
  jobject bitmap_;
  AndroidBitmapInfo info_{};
  const uint8_t *px_ = nullptr;
  bool ok_ = false;
};
