// Pixel memory of the development machine's android.graphics.Bitmap: a zeroed block under a
// direct buffer. A new bitmap costs no pass over its memory (a Java direct buffer is filled with
// zeros by the JVM, and the decoder then overwrites every byte): a photograph's (2 MiB or more)
// is mapped on its own by MMemAllocZeroed, whose fresh pages are zero already and cover whole
// huge pages where the system offers them (a 12 MiB preview in six faults rather than
// thousands); a smaller one (a template the engines ask the host to decode, once a save) comes
// from the C library's heap, which hands the next one the pages the last one used. The Java side
// frees the block once its buffer is unreachable, or when the bitmap is recycled.
#include <jni.h>

#include <cstdint>
#include <cstdlib>

#include "mmem_pages.h"

#define SP_BITMAP(ret, name) extern "C" JNIEXPORT ret JNICALL Java_android_graphics_Bitmap_##name

namespace {

// From this size on a bitmap's block is mapped on its own.
constexpr jlong kMappedBytes = jlong(2) << 20;

void *Allocate(jlong bytes) {
  return bytes >= kMappedBytes ? MMemAllocZeroed(static_cast<MLong>(bytes)) : std::calloc(static_cast<size_t>(bytes), 1);
}

void Free(void *block, jlong bytes) {
  if (bytes >= kMappedBytes) MMemFreeZeroed(block);
  else std::free(block);
}

}  // namespace

// A direct buffer over `bytes` zeroed bytes, the block's address in address[0]; null (no
// exception pending) when the arguments are wrong or there is no memory.
SP_BITMAP(jobject, nativeAllocate)(JNIEnv *env, jclass, jint bytes, jlongArray address) {
  if (bytes <= 0 || address == nullptr || env->GetArrayLength(address) < 1) return nullptr;
  void *block = Allocate(bytes);
  if (block == nullptr) return nullptr;
  jobject buffer = env->NewDirectByteBuffer(block, bytes);
  if (buffer == nullptr) {
    env->ExceptionClear();
    Free(block, bytes);
    return nullptr;
  }
  const jlong at = static_cast<jlong>(reinterpret_cast<uintptr_t>(block));
  env->SetLongArrayRegion(address, 0, 1, &at);
  return buffer;
}

// The block of nativeAllocate at `address`, of `bytes` bytes.
SP_BITMAP(void, nativeFree)(JNIEnv *, jclass, jlong address, jint bytes) {
  Free(reinterpret_cast<void *>(static_cast<uintptr_t>(address)), bytes);
}
