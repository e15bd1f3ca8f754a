/* Platform base: zero-terminated 8-bit strings (MSCs), 16-bit strings (MWCs), width and UTF-8
 * conversions, number parsing and formatted printing. */
#ifndef SP_MSTRING_H
#define SP_MSTRING_H

#include "sp_types.h"

SP_EXTERN_C_BEGIN

/* ---- 8-bit strings: the C library's string functions under the platform base's names ---- */
SP_EXPORT MLong MSCsLen(const MChar *s);
SP_EXPORT MChar *MSCsCpy(MChar *dst, const MChar *src);
SP_EXPORT MChar *MSCsNCpy(MChar *dst, const MChar *src, MLong n);
SP_EXPORT MChar *MSCsCat(MChar *dst, const MChar *src);
SP_EXPORT MLong MSCsCmp(const MChar *a, const MChar *b);
SP_EXPORT MLong MSCsNCmp(const MChar *a, const MChar *b, MLong n);
SP_EXPORT MLong MSCsICmp(const MChar *a, const MChar *b);
SP_EXPORT MLong MSCsNICmp(const MChar *a, const MChar *b, MLong n);
SP_EXPORT MChar *MSCsStr(const MChar *haystack, const MChar *needle);
/* Searches for the low 8 bits of ch. */
SP_EXPORT MChar *MSCsChr(const MChar *s, MLong ch);
SP_EXPORT MChar *MSCsRChr(const MChar *s, MLong ch);

/* Decimal parsing in the manner of atoi/atol: leading white space, an optional sign, digits up
 * to the first other character; 0 without digits. Values beyond 32 bits saturate. */
SP_EXPORT MLong MStoi(const MChar *s);
SP_EXPORT MLong MStol(const MChar *s);

/* Bounded formatted printing: writes at most size - 1 characters and always a terminator.
 * Returns the number of characters stored (terminator excluded), so the result never reaches
 * past the buffer; -1 for a null buffer or format, or a size below 1. */
SP_EXPORT MLong MSSnprintf(MChar *buf, MLong size, const MChar *fmt, ...)
    __attribute__((format(printf, 3, 4)));

/* Unbounded form kept for the exported interface: the caller guarantees the room. Inside the
 * library (C++), MSSprintf is redirected below to MSSnprintf with the destination array's size,
 * so it only accepts arrays and cannot overflow; pointer destinations must use MSSnprintf. */
SP_EXPORT MLong MSSprintf(MChar *buf, const MChar *fmt, ...) __attribute__((format(printf, 2, 3)));

/* ---- 16-bit strings ---- */
SP_EXPORT MLong MWCsLen(const MWChar *s);
SP_EXPORT MWChar *MWCsCpy(MWChar *dst, const MWChar *src);
SP_EXPORT MWChar *MWCsCat(MWChar *dst, const MWChar *src);
/* Case-insensitive comparison (ASCII letters), negative, 0 or positive like MSCsICmp. */
SP_EXPORT MLong MWCsICmp(const MWChar *a, const MWChar *b);

/* ASCII case mapping in place: 2 for a null string, else 0. */
SP_EXPORT MRESULT MSCsMakeLower(MChar *s);
SP_EXPORT MRESULT MSCsMakeUpper(MChar *s);
SP_EXPORT MRESULT MWCsMakeLower(MWChar *s);
SP_EXPORT MRESULT MWCsMakeUpper(MWChar *s);

/* ---- Conversions; lengths count destination units including the terminator ----
 * Width conversions return the units written including the terminator when the source fit,
 * the destination length when it was cut, and 1 when the length is 0 (nothing written).
 * MWCharToChar keeps units 0x01..0xFF as they are and writes '?' for units above 0xFF. */
SP_EXPORT MLong MCharToWChar(const MChar *szA, MWChar *szW, MLong lLenW);
SP_EXPORT MLong MWCharToChar(const MWChar *szW, MChar *szA, MLong lLenA);
/* UTF-8 encoding: byte count without terminator, 0 when the result and its terminator do not fit
 * in lLenA; a null destination gives the count needed. */
SP_EXPORT MLong MUnicodeToUTF8(const MWChar *szW, MChar *szA, MLong lLenA);
/* UTF-8 decoding: unit count without terminator, 0 when it does not fit, -1 for a lead byte of a
 * four-byte (or longer) sequence, a stray continuation byte, or a sequence cut by the terminator. */
SP_EXPORT MLong MUTF8ToUnicode(const MChar *szA, MWChar *szW, MLong lLenW);

SP_EXTERN_C_END

#if defined(__cplusplus) && !defined(SP_MSTRING_NO_SPRINTF_GUARD)
namespace sp_detail {
template <typename T, size_t N>
constexpr MLong sprintf_room(T (&)[N]) {
  static_assert(sizeof(T) == 1, "MSSprintf writes 8-bit characters");
  return static_cast<MLong>(N);
}
}  // namespace sp_detail
#define MSSprintf(buf, ...) MSSnprintf((buf), sp_detail::sprintf_room(buf), __VA_ARGS__)
#endif

#endif
