// The process-wide gate of the native methods, and the library's log messages.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>

#include "android_log.h"
#include "host_jni.h"

namespace {

constexpr char kLogTag[] = "ZarventSilkPortrait";

std::mutex g_callLock;
// The thread inside a native call; a default id when none is.
std::atomic<std::thread::id> g_callOwner{};

}  // namespace

SpNativeCall::SpNativeCall(const char *method) {
  if (g_callOwner.load() == std::this_thread::get_id()) {
    sp_host_log("%s refused: it was called while another call of the library was running on the same thread "
                "(a host callback may not call back into the library)",
                method);
    return;
  }
  g_callLock.lock();
  g_callOwner.store(std::this_thread::get_id());
  entered_ = true;
}

SpNativeCall::~SpNativeCall() {
  if (!entered_) return;
  g_callOwner.store(std::thread::id{});
  g_callLock.unlock();
}

void sp_host_log(const char *fmt, ...) {
  char text[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  __android_log_write(ANDROID_LOG_WARN, kLogTag, text);
}
