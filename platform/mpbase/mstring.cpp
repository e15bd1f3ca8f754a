// String layer of the platform base: 8-bit strings over the C library, 16-bit strings and the
// conversions between the widths and UTF-8 written out here.
#define SP_MSTRING_NO_SPRINTF_GUARD
#include "mstring.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

constexpr MLong kNoLimit = 0x7FFFFFFF;

inline int lower_ascii(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Saturating decimal parse shared by MStoi and MStol.
MLong parse_decimal(const MChar *s) {
  if (s == nullptr) return 0;
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  bool neg = false;
  if (*s == '+' || *s == '-') neg = (*s++ == '-');
  int64_t v = 0;
  const int64_t cap = neg ? 2147483648LL : 2147483647LL;
  while (*s >= '0' && *s <= '9') {
    v = v * 10 + (*s++ - '0');
    if (v > cap) v = cap;  // keep parsing the digits, the value saturates
  }
  return static_cast<MLong>(neg ? -v : v);
}

// Shared body of the width conversions: `conv` maps one source unit to a destination unit; the
// conversion ends after writing a zero unit (the last place of the destination is kept for it).
template <typename Src, typename Dst, typename Conv>
MLong convert_width(const Src *src, Dst *dst, MLong len, Conv conv) {
  MLong count = 1;
  if (src == nullptr || dst == nullptr) return len > 0 ? 0 : 1;
  while (len > 0) {
    const Dst unit = len == 1 ? Dst(0) : conv(*src);
    *dst = unit;
    if (unit == 0) break;
    ++dst;
    ++src;
    --len;
    ++count;
  }
  return count;
}

}  // namespace

extern "C" {

MLong MSCsLen(const MChar *s) { return s ? static_cast<MLong>(strlen(s)) : 0; }
MChar *MSCsCpy(MChar *dst, const MChar *src) { return strcpy(dst, src); }
MChar *MSCsNCpy(MChar *dst, const MChar *src, MLong n) {
  return n > 0 ? strncpy(dst, src, static_cast<size_t>(n)) : dst;
}
MChar *MSCsCat(MChar *dst, const MChar *src) { return strcat(dst, src); }
MLong MSCsCmp(const MChar *a, const MChar *b) { return strcmp(a, b); }
MLong MSCsNCmp(const MChar *a, const MChar *b, MLong n) {
  return n > 0 ? strncmp(a, b, static_cast<size_t>(n)) : 0;
}
MLong MSCsICmp(const MChar *a, const MChar *b) { return strcasecmp(a, b); }
MLong MSCsNICmp(const MChar *a, const MChar *b, MLong n) {
  return n > 0 ? strncasecmp(a, b, static_cast<size_t>(n)) : 0;
}
MChar *MSCsStr(const MChar *haystack, const MChar *needle) {
  return const_cast<MChar *>(strstr(haystack, needle));
}
MChar *MSCsChr(const MChar *s, MLong ch) { return const_cast<MChar *>(strchr(s, ch & 0xFF)); }
MChar *MSCsRChr(const MChar *s, MLong ch) { return const_cast<MChar *>(strrchr(s, ch & 0xFF)); }

MLong MStoi(const MChar *s) { return parse_decimal(s); }
MLong MStol(const MChar *s) { return parse_decimal(s); }

MLong MSSnprintf(MChar *buf, MLong size, const MChar *fmt, ...) {
  if (buf == nullptr || fmt == nullptr || size < 1) return -1;
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(buf, static_cast<size_t>(size), fmt, ap);
  va_end(ap);
  if (n < 0) {
    buf[0] = 0;
    return 0;
  }
  return n < size ? n : size - 1;
}

MLong MSSprintf(MChar *buf, const MChar *fmt, ...) {
  if (buf == nullptr || fmt == nullptr) return -1;
  va_list ap;
  va_start(ap, fmt);
  const int n = vsprintf(buf, fmt, ap);
  va_end(ap);
  return n;
}

MLong MWCsLen(const MWChar *s) {
  if (s == nullptr) return 0;
  MLong n = 0;
  while (s[n] != 0) ++n;
  return n;
}

MWChar *MWCsCpy(MWChar *dst, const MWChar *src) {
  MWChar *d = dst;
  while ((*d++ = *src++) != 0) {
  }
  return dst;
}

MWChar *MWCsCat(MWChar *dst, const MWChar *src) {
  MWCsCpy(dst + MWCsLen(dst), src);
  return dst;
}

MLong MWCsICmp(const MWChar *a, const MWChar *b) {
  for (;; ++a, ++b) {
    const int ca = lower_ascii(*a), cb = lower_ascii(*b);
    if (ca != cb || ca == 0) return ca - cb;
  }
}

MRESULT MSCsMakeLower(MChar *s) {
  if (s == nullptr) return MERR_INVALID_PARAM;
  for (; *s; ++s)
    if (*s >= 'A' && *s <= 'Z') *s = static_cast<MChar>(*s + 32);
  return MOK;
}

MRESULT MSCsMakeUpper(MChar *s) {
  if (s == nullptr) return MERR_INVALID_PARAM;
  for (; *s; ++s)
    if (*s >= 'a' && *s <= 'z') *s = static_cast<MChar>(*s - 32);
  return MOK;
}

MRESULT MWCsMakeLower(MWChar *s) {
  if (s == nullptr) return MERR_INVALID_PARAM;
  for (; *s; ++s)
    if (*s >= 65 && *s <= 90) *s = static_cast<MWChar>(*s + 32);
  return MOK;
}

MRESULT MWCsMakeUpper(MWChar *s) {
  if (s == nullptr) return MERR_INVALID_PARAM;
  for (; *s; ++s)
    if (*s >= 97 && *s <= 122) *s = static_cast<MWChar>(*s - 32);
  return MOK;
}

MLong MCharToWChar(const MChar *szA, MWChar *szW, MLong lLenW) {
  return convert_width(szA, szW, lLenW,
                       [](MChar c) { return static_cast<MWChar>(static_cast<MByte>(c)); });
}

// The string ends at the first unit that has no 8-bit form (such a unit, 0x0100 for one, is taken as
// the terminator), so no unit turns into an unrelated character.
MLong MWCharToChar(const MWChar *szW, MChar *szA, MLong lLenA) {
  return convert_width(szW, szA, lLenA, [](MWChar u) { return static_cast<MChar>(u <= 0xFF ? u : 0); });
}

MLong MUnicodeToUTF8(const MWChar *szW, MChar *szA, MLong lLenA) {
  if (szW == nullptr || (szA != nullptr && lLenA < 1)) return 0;
  const MLong limit = szA ? lLenA : kNoLimit;
  MLong total = 0;
  auto *out = reinterpret_cast<MByte *>(szA);
  for (; *szW; ++szW) {
    const MWChar c = *szW;
    const MLong n = c < 0x80 ? 1 : (c < 0x800 ? 2 : 3);
    total += n;
    if (total >= limit) return 0;
    if (out == nullptr) continue;
    if (n == 1) {
      *out++ = static_cast<MByte>(c);
    } else if (n == 2) {
      *out++ = static_cast<MByte>(0xC0 | (c >> 6));
      *out++ = static_cast<MByte>(0x80 | (c & 0x3F));
    } else {
      *out++ = static_cast<MByte>(0xE0 | (c >> 12));
      *out++ = static_cast<MByte>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<MByte>(0x80 | (c & 0x3F));
    }
  }
  if (out) *out = 0;
  return total;
}

MLong MUTF8ToUnicode(const MChar *szA, MWChar *szW, MLong lLenW) {
  if (szA == nullptr || (szW != nullptr && lLenW < 1)) return 0;
  const MLong limit = szW ? lLenW : kNoLimit;
  const auto *in = reinterpret_cast<const MByte *>(szA);
  MLong count = 0;
  MWChar *out = szW;
  while (*in) {
    ++count;
    if (count >= limit) return 0;
    const MByte b = *in;
    int n;
    uint32_t v;
    if (b < 0x80) {
      n = 1;
      v = b & 0x7F;
    } else if ((b & 0xE0) == 0xC0) {
      n = 2;
      v = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      n = 3;
      v = b & 0x0F;
    } else {
      return -1;
    }
    // The following bytes are checked one by one so that a sequence cut by the terminator
    // never makes the decoder step over it.
    for (int i = 1; i < n; ++i) {
      if (in[i] == 0) return -1;
      v = ((v << 6) | (in[i] & 0x3F)) & 0xFFFF;
    }
    if (out) *out++ = static_cast<MWChar>(v);
    in += n;
  }
  if (out) *out = 0;
  return count;
}

}  // extern "C"
