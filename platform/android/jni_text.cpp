// Java strings to the library's UTF-8 and back (see sp_jni_text.h).
#include "sp_jni_text.h"

#include <cstdio>
#include <vector>

namespace {

bool HighSurrogate(jchar c) { return c >= 0xD800 && c <= 0xDBFF; }
bool LowSurrogate(jchar c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Appends the UTF-8 bytes of code point cp (below U+110000, no surrogate).
void Put(std::string *out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The UTF-16 units as UTF-8 into *out; the first fault and its unit's index otherwise.
SpTextFault Encode(const jchar *u, jsize n, std::string *out, jsize *at) {
  out->reserve(static_cast<size_t>(n) + static_cast<size_t>(n) / 2);
  for (jsize i = 0; i < n; ++i) {
    const jchar c = u[i];
    SpTextFault fault = SP_TEXT_OK;
    if (c == 0) {
      fault = SP_TEXT_NUL;
    } else if (HighSurrogate(c) && i + 1 < n && LowSurrogate(u[i + 1])) {
      Put(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(u[i + 1]) - 0xDC00));
      ++i;
      continue;
    } else if (HighSurrogate(c) || LowSurrogate(c)) {
      fault = SP_TEXT_LONE_SURROGATE;
    }
    if (fault != SP_TEXT_OK) {
      out->clear();
      *at = i;
      return fault;
    }
    Put(out, c);
  }
  return SP_TEXT_OK;
}

// The bytes a UTF-8 character beginning with lead b takes (0: b begins none), and the range its
// second byte must lie in (which leaves out overlong forms, surrogates and code points beyond
// U+10FFFF).
int Lead(unsigned char b, unsigned char *lo, unsigned char *hi) {
  *lo = 0x80, *hi = 0xBF;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b == 0xE0) return *lo = 0xA0, 3;
  if (b == 0xED) return *hi = 0x9F, 3;
  if (b >= 0xE1 && b <= 0xEF) return 3;
  if (b == 0xF0) return *lo = 0x90, 4;
  if (b == 0xF4) return *hi = 0x8F, 4;
  if (b >= 0xF1 && b <= 0xF3) return 4;
  return 0;
}

}  // namespace

SpTextFault sp_text_from_java(JNIEnv *env, jstring s, std::string *out, jsize *at) {
  jsize unused = 0;
  jsize &where = at != nullptr ? *at : unused;
  where = 0;
  out->clear();
  const jsize n = env->GetStringLength(s);
  // The characters in place (nothing else of the JVM's is called while they are held).
  const jchar *u = env->GetStringCritical(s, nullptr);
  if (u == nullptr) {
    env->ExceptionClear();
    return SP_TEXT_NOT_COPIED;
  }
  const SpTextFault fault = Encode(u, n, out, &where);
  env->ReleaseStringCritical(s, u);
  return fault;
}

void sp_text_fault_words(JNIEnv *env, jstring s, SpTextFault fault, jsize at, char *out, size_t size) {
  if (out == nullptr || size == 0) return;
  jchar unit = 0;
  if (fault == SP_TEXT_LONE_SURROGATE) {
    env->GetStringRegion(s, at, 1, &unit);
    env->ExceptionClear();
  }
  switch (fault) {
    case SP_TEXT_OK: out[0] = '\0'; break;
    case SP_TEXT_NUL: std::snprintf(out, size, "holds U+0000 at character %d", int(at)); break;
    case SP_TEXT_LONE_SURROGATE:
      std::snprintf(out, size, "holds half of a surrogate pair alone (U+%04X) at character %d", unsigned(unit),
                    int(at));
      break;
    case SP_TEXT_NOT_COPIED: std::snprintf(out, size, "could not be copied out of the JVM"); break;
  }
}

jstring sp_text_to_java(JNIEnv *env, const char *text) {
  const auto *p = reinterpret_cast<const unsigned char *>(text != nullptr ? text : "");
  std::vector<jchar> u;
  while (*p != 0) {
    unsigned char lo, hi;
    const int len = Lead(p[0], &lo, &hi);
    char32_t cp = len == 1 ? p[0] : len == 2 ? (p[0] & 0x1Fu) : len == 3 ? (p[0] & 0x0Fu) : (p[0] & 0x07u);
    int k = 1;
    // The continuation bytes, the second within its own range; a sequence cut short is one
    // replacement character, and the byte that cut it begins the next.
    for (; k < len; ++k) {
      const unsigned char b = p[k];
      if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
      cp = (cp << 6) | (b & 0x3Fu);
    }
    if (len == 0 || k < len) {
      u.push_back(0xFFFD);
      p += k;
      continue;
    }
    p += len;
    if (cp >= 0x10000) {
      u.push_back(static_cast<jchar>(0xD800 + ((cp - 0x10000) >> 10)));
      u.push_back(static_cast<jchar>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      u.push_back(static_cast<jchar>(cp));
    }
  }
  const jchar none = 0;
  return env->NewString(u.empty() ? &none : u.data(), static_cast<jsize>(u.size()));
}
