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

#endif
