/* The host class as the native side sees it: its global reference and the seven static methods
 * the library calls back. */
#ifndef SP_HOST_JNI_H
#define SP_HOST_JNI_H

#include <jni.h>

#include "host_file.h"

struct SpHostClass {
  jclass cls = nullptr;  // global reference
  jmethodID openFile = nullptr, fileLength = nullptr, seekFile = nullptr, readFile = nullptr,
            closeFile = nullptr, readJpg = nullptr, recycleBitmap = nullptr;
};

/* Serves the host file layer through the host class (null: no backend). */
void sp_host_install_jni_backend(SpHostClass *host);

/* Every native method runs inside one of these. One call of the library runs at a time in the
 * process: a call from another thread waits until the running one has ended, and a call made
 * from inside a running one on the same thread (a host callback calling back into the library)
 * is refused: refused() is true, the method changes nothing and the refusal is logged. */
class SpNativeCall {
 public:
  explicit SpNativeCall(const char *method);
  ~SpNativeCall();
  SpNativeCall(const SpNativeCall &) = delete;
  SpNativeCall &operator=(const SpNativeCall &) = delete;
  bool refused() const { return !entered_; }

 private:
  bool entered_ = false;
};

/* A Java string as modified UTF-8 for the length of a scope; get() is null for a null string or
 * when the JVM could not make the copy. */
class SpUtf {
 public:
  SpUtf(JNIEnv *env, jstring s) : env_(env), s_(s) {
    if (s != nullptr) p_ = env->GetStringUTFChars(s, nullptr);
  }
  ~SpUtf() {
    if (p_ != nullptr) env_->ReleaseStringUTFChars(s_, p_);
  }
  SpUtf(const SpUtf &) = delete;
  SpUtf &operator=(const SpUtf &) = delete;
  const char *get() const { return p_; }

 private:
  JNIEnv *env_;
  jstring s_;
  const char *p_ = nullptr;
};

/* The library's messages to the platform's log (warning level, the library's tag). Never call it
 * while an array is pinned with critical access. */
void sp_host_log(const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#endif
