// Test-only native methods: a headless GL context for the JVM tests of the preview methods.
#include <jni.h>

#include <string>

#include "egl_context.h"

// Expands to the exported C-linkage name that the JVM resolves for the static native method `name`
// of the GlContext test class.
#define GL_NATIVE(ret, name) extern "C" JNIEXPORT ret JNICALL Java_com_tolvik_SilkPortrait_tests_GlContext_##name

GL_NATIVE(jstring, create)(JNIEnv *env, jclass, jint w, jint h) {
  std::string why;
  // Null tells the Java side that creation succeeded; otherwise it receives the failure reason as
  // a string.
  return EglCreate(w, h, &why) ? nullptr : env->NewStringUTF(why.c_str());
}
GL_NATIVE(void, destroy)(JNIEnv *, jclass) { EglDestroy(); }
GL_NATIVE(void, fill)(JNIEnv *, jclass, jint x, jint y, jint w, jint h, jint r, jint g, jint b, jint a) {
  EglFill(x, y, w, h, r, g, b, a);
}
GL_NATIVE(jint, genTexture)(JNIEnv *, jclass) { return static_cast<jint>(EglGenTexture()); }
GL_NATIVE(jbyteArray, readTexture)(JNIEnv *env, jclass, jint tex, jint w, jint h) {
  std::vector<uint8_t> px = EglReadTexture(static_cast<unsigned>(tex), w, h);
  // If the array cannot be allocated, null goes back to Java along with the JVM's pending
  // exception.
  jbyteArray a = env->NewByteArray(static_cast<jsize>(px.size()));
  if (a != nullptr) env->SetByteArrayRegion(a, 0, static_cast<jsize>(px.size()), reinterpret_cast<jbyte *>(px.data()));
  return a;
}
