// The log calls over the project's android.util.Log class: a message reaches the JVM's own
// output as the platform's log would show it. Without a virtual machine (or the class) the line
// goes to standard error in the same form.
#include "android_log.h"

#include <cstdarg>
#include <cstdio>

#include "android_bitmap.h"
#include "sp_jni_text.h"

namespace {

constexpr char kLogClass[] = "android/util/Log";

char Letter(int prio) {
  switch (prio) {
    case ANDROID_LOG_VERBOSE: return 'V';
    case ANDROID_LOG_DEBUG: return 'D';
    case ANDROID_LOG_INFO: return 'I';
    case ANDROID_LOG_WARN: return 'W';
    case ANDROID_LOG_ERROR: return 'E';
    case ANDROID_LOG_FATAL: return 'F';
    default: return 'I';
  }
}

bool ToJava(int prio, const char *tag, const char *text) {
  JNIEnv *env = android::AndroidRuntime::getJNIEnv();
  if (env == nullptr || env->ExceptionCheck()) return false;
  jclass log = env->FindClass(kLogClass);
  if (log == nullptr) {
    env->ExceptionClear();
    return false;
  }
  bool ok = false;
  jmethodID println = env->GetStaticMethodID(log, "println", "(ILjava/lang/String;Ljava/lang/String;)I");
  // The library's messages are UTF-8 and may hold paths with characters of four bytes.
  jstring jtag = println != nullptr ? sp_text_to_java(env, tag) : nullptr;
  jstring jtext = jtag != nullptr ? sp_text_to_java(env, text) : nullptr;
  if (jtext != nullptr) {
    env->CallStaticIntMethod(log, println, static_cast<jint>(prio), jtag, jtext);
    ok = !env->ExceptionCheck();
  }
  env->ExceptionClear();
  if (jtext != nullptr) env->DeleteLocalRef(jtext);
  if (jtag != nullptr) env->DeleteLocalRef(jtag);
  env->DeleteLocalRef(log);
  return ok;
}

}  // namespace

extern "C" {

int __android_log_write(int prio, const char *tag, const char *text) {
  if (tag == nullptr) tag = "";
  if (text == nullptr) text = "";
  if (!ToJava(prio, tag, text)) std::fprintf(stderr, "%c/%s: %s\n", Letter(prio), tag, text);
  return 1;
}

int __android_log_print(int prio, const char *tag, const char *fmt, ...) {
  if (fmt == nullptr) return __android_log_write(prio, tag, "");
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  return __android_log_write(prio, tag, text);
}

}  // extern "C"
