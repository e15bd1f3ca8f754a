/* The host class as the native side sees it: its global reference and the seven static methods
 * the library calls back. */
#ifndef SP_HOST_JNI_H
#define SP_HOST_JNI_H

#include <jni.h>

#include <string>

#include "host_file.h"
#include "sp_jni_text.h"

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

/* A Java string as standard UTF-8 (sp_text_from_java) for the length of a scope. get() is null
 * for a null string, and for one that no path may be made of: it holds U+0000 or half of a
 * surrogate pair alone (a text the library reads names paths too: templates, folders), or the JVM
 * could not copy it out; refused() then tells, and why() says why ("holds U+0000 at character 5"),
 * empty otherwise. */
class SpUtf {
 public:
  SpUtf(JNIEnv *env, jstring s) {
    if (s == nullptr) return;
    jsize at = 0;
    const SpTextFault fault = sp_text_from_java(env, s, &text_, &at);
    if (fault == SP_TEXT_OK)
      ok_ = true;
    else
      sp_text_fault_words(env, s, fault, at, why_, sizeof why_);
  }
  SpUtf(const SpUtf &) = delete;
  SpUtf &operator=(const SpUtf &) = delete;
  const char *get() const { return ok_ ? text_.c_str() : nullptr; }
  bool refused() const { return why_[0] != '\0'; }
  const char *why() const { return why_; }

 private:
  std::string text_;
  bool ok_ = false;
  char why_[96] = {};
};

/* The library's messages to the platform's log (warning level, the library's tag). Never call it
 * while an array is pinned with critical access. */
void sp_host_log(const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#endif
