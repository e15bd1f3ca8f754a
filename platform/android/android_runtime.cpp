// The runtime's environment getter: the virtual machine is kept from the library's load.
#include "android_bitmap.h"

namespace {
JavaVM *g_vm = nullptr;
}

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *vm, void *) {
  g_vm = vm;
  return JNI_VERSION_1_6;
}

extern "C" void sp_android_remember_vm(JNIEnv *env) {
  if (g_vm != nullptr || env == nullptr) return;
  JavaVM *vm = nullptr;
  if (env->GetJavaVM(&vm) == JNI_OK) g_vm = vm;
}

namespace android {

JNIEnv *AndroidRuntime::getJNIEnv() {
  if (g_vm == nullptr) return nullptr;
  void *env = nullptr;
  if (g_vm->GetEnv(&env, JNI_VERSION_1_6) == JNI_OK) return static_cast<JNIEnv *>(env);
  JNIEnv *attached = nullptr;
  if (g_vm->AttachCurrentThread(reinterpret_cast<void **>(&attached), nullptr) != JNI_OK) return nullptr;
  return attached;
}

}  // namespace android
