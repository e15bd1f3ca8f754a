// File-type detection by leading bytes and by file name, image size and depth read from file
// headers (BMP, JPEG and its Exif thumbnail, GIF, PNG, WBMP, TIFF, ICO), and the lookup of the
// registered components that can read a type.
#include <cstdint>
#include <cstring>
#include <utility>

#include "amcm.h"
#include "mcodec_internal.h"
#include "mpbase.h"

namespace {

// Reads exactly n bytes; false on a short read.
bool readN(HMSTREAM s, void *buf, MLong n) { return n <= 0 || MStreamRead(s, buf, n) == n; }

// Two-byte readers in big- and little-endian order. The result stays within 0..65535, so bytes 01
// 02 give 258 from be16 and 513 from le16.
MLong be16(const MByte *p) { return p[0] << 8 | p[1]; }
MLong le16(const MByte *p) { return p[0] | p[1] << 8; }
// Each byte is widened to uint32_t before it is shifted, so a first byte of 0x80 or more cannot
// reach the sign bit of int. Bytes 12 34 56 78 give 0x12345678 from be32 and 0x78563412 from le32.
uint32_t be32(const MByte *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t le32(const MByte *p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

// Scans the whole stream from its start in 256-byte chunks for "<svg" inside one chunk.
bool s_FindSvg(HMSTREAM s) {
  if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0) != 0) return false;
  MByte *buf = static_cast<MByte *>(MMemAlloc(nullptr, 256));
  if (!buf) return false;
  bool found = false;
  for (;;) {
    MLong n = MStreamRead(s, buf, 256);
    // A read of zero or fewer bytes ends the scan with no match. A chunk shorter than 256 bytes is
    // searched and then taken as the end of the stream.
    if (n <= 0) break;
    for (MLong i = 0; i + 4 <= n && !found; ++i) found = std::memcmp(buf + i, "<svg", 4) == 0;
    if (found || n < 256) break;
  }
  MMemFree(nullptr, buf);
  return found;
}

// Reads up to the first ten bytes and names the type from them. A known first byte followed by the
// wrong bytes, or an unknown first byte, gives 3. A failed seek or read gives MDUTILS_ERR_READ.
// The stream is left where the reads stopped, and s_ImgInfo restores it.
MRESULT s_Classify(HMSTREAM s, MDWord *type) {
  MByte b[10] = {0};
  MLong size = MStreamGetSize(s);
  // A stream shorter than ten bytes reads only what it holds, and the rest of b stays zero. A
  // negative size reads nothing. An empty stream therefore falls into the 0x00 case and is named
  // WBMP, and s_Header's read of its first two bytes then returns 3.
  MLong want = size < 10 ? size : 10;
  if (want < 0) want = 0;
  if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0) != 0 || !readN(s, b, want)) return MDUTILS_ERR_READ;
  switch (b[0]) {
    case 0xFF: if (b[1] != 0xD8) return 3; *type = MD_FILE_JPEG; return 0;
    case 'G': if (b[1] != 'I' || b[2] != 'F') return 3; *type = MD_FILE_GIF; return 0;
    case 'B': if (b[1] != 'M') return 3; *type = MD_FILE_BMP; return 0;
    case 0x89: if (b[1] != 'P' || b[2] != 'N' || b[3] != 'G') return 3; *type = MD_FILE_PNG; return 0;
    // Both byte-order marks count as TIFF on their first two bytes alone. The rest of the TIFF
    // header is checked only in s_Header.
    case 'I': if (b[1] != 'I') return 3; *type = MD_FILE_TIFF; return 0;
    case 'M': if (b[1] != 'M') return 3; *type = MD_FILE_TIFF; return 0;
    // After 00 00, a third byte of 1 or 2 followed by 0 makes an icon. 00 00 00 with 'f' 't' at
    // bytes 4 and 5 is rejected. Any other 00 00 start is taken as WBMP, which s_FileInfo checks
    // again against a file name.
    case 0x00:
      if (b[1] != 0) return 3;
      if ((b[2] == 1 || b[2] == 2) && b[3] == 0) { *type = MD_FILE_ICO; return 0; }
      if (b[2] == 0 && b[4] == 'f' && b[5] == 't') return 3;
      *type = MD_FILE_WBMP;
      return 0;
    case 'F': if (b[1] != 'W' || b[2] != 'S') return 3; *type = MD_FILE_SWF; return 0;
    case '<':
      // Besides "?xml" right after '<', the whole stream is scanned for "<svg", which moves the
      // stream position.
      if (std::memcmp(b + 1, "?xml", 4) != 0 || !s_FindSvg(s)) return 3;
      *type = MD_FILE_SVG;
      return 0;
    // The gzip signature 1F 8B with method byte 08 is taken as compressed SVG, matching the "svgz"
    // extension accepted by MdUtilsGetFileType.
    case 0x1F: if (b[1] != 0x8B || b[2] != 0x08) return 3; *type = MD_FILE_SVG; return 0;
    default: return 3;
  }
}

// Walks JPEG markers from the current position (just past FF D8) to the frame header. The depth
// counts four components as three (24 bits: what a caller allocates for the picture); *components
// (when asked) is the frame's own count.
MRESULT s_JpegFrame(HMSTREAM s, MSIZE *size, MLong *kind, MLong *bits, MLong *components = nullptr) {
  MByte c;
  for (;;) {
    // Skips to the next FF, then over any run of FF fill bytes. The first other byte is the marker
    // code. Running out of stream gives 3.
    do {
      if (!readN(s, &c, 1)) return 3;
    } while (c != 0xFF);
    do {
      if (!readN(s, &c, 1)) return 3;
    } while (c == 0xFF);
    const MByte m = c;
    const bool sof = (m >= 0xC0 && m <= 0xCF) && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (sof) {
      // Length and precision, then height, width and the component count.
      MByte h[8];
      if (!readN(s, h, 8)) return MDUTILS_ERR_READ;
      // kind is 4 for C0, 5 for C2, C6 and CA, and 1 for the other frame markers.
      if (kind) *kind = m == 0xC0 ? 4 : (m == 0xC2 || m == 0xC6 || m == 0xCA) ? 5 : 1;
      if (size) size->cy = be16(h + 3), size->cx = be16(h + 5);
      // One component gives 8 bits, three give 24, and four also give 24.
      if (bits) *bits = 8 * (h[7] == 4 ? 3 : h[7]);
      if (components) *components = h[7];
      return 0;
    }
    // An end-of-image or start-of-scan marker before any frame header means there is no frame to
    // read, so the walk returns 3.
    if (m == 0xD9 || m == 0xDA) return 3;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;  // markers without a length
    MByte l[2];
    if (!readN(s, l, 2)) return 3;
    // A segment length counts its own two bytes: anything below 2 is corrupt.
    const MLong len = be16(l);
    if (len < 2) return 3;
    // A second tell confirms the seek over the payload, so a seek that stops short at the stream's
    // end ends the walk with 3. For example, a 16-byte segment whose payload starts at 100 must
    // leave the stream at 114.
    const MLong pos = MStreamTell(s);
    if (pos < 0 || MStreamSeek(s, MSTREAM_SEEK_CUR, len - 2) != 0 || MStreamTell(s) != pos + len - 2) return 3;
  }
}

// Finds the Exif thumbnail and leaves the stream at its start; 0 or 2.
MRESULT s_SeekThumbnail(HMSTREAM s) {
  MByte b[12];
  if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0) != 0 || !readN(s, b, 3) || b[0] != 0xFF || b[1] != 0xD8 ||
      b[2] != 0xFF)
    return 2;
  MByte m;
  // m is the byte after an FF, and fill bytes are skipped. E1 ends the search. Any other marker
  // must be E0..EF with a length to skip and must be followed directly by FF. For example, FF E0
  // 00 10 skips 14 bytes and then expects the next marker.
  for (;;) {
    if (!readN(s, &m, 1)) return 2;
    while (m == 0xFF)
      if (!readN(s, &m, 1)) return 2;
    if (m == 0xE1) break;
    if (m < 0xE0 || m > 0xEF || !readN(s, b, 2)) return 2;
    const MLong len = be16(b);
    if (len < 2 || MStreamSeek(s, MSTREAM_SEEK_CUR, len - 2) != 0 || !readN(s, &m, 1) || m != 0xFF) return 2;
  }
  // app1 is the APP1 segment length, used below as the bound for the second IFD's offset.
  if (!readN(s, b, 2)) return 2;
  const MLong app1 = be16(b);
  if (!readN(s, b, 6) || std::memcmp(b, "Exif\0\0", 6) != 0) return 2;
  // base is the offset of the TIFF header after "Exif\0\0". Every IFD and thumbnail offset is
  // relative to it.
  const MLong base = MStreamTell(s);
  if (!readN(s, b, 8)) return 2;
  const bool le = b[0] == 'I' && b[1] == 'I';
  auto r16 = [le](const MByte *p) { return le ? le16(p) : be16(p); };
  auto r32 = [le](const MByte *p) { return le ? le32(p) : be32(p); };
  uint32_t ifd0 = r32(b + 4);
  // An IFD0 offset of 8 is the byte right after the 8-byte header, which is where the stream
  // already is.
  if (ifd0 != 8 && MStreamSeek(s, MSTREAM_SEEK_BEGIN, static_cast<MLong>(base + ifd0)) != 0) return 2;
  if (!readN(s, b, 2)) return 2;
  // Each IFD entry is 12 bytes, so an IFD0 of 5 entries skips 60 bytes to reach the 4-byte offset
  // of the next IFD.
  if (MStreamSeek(s, MSTREAM_SEEK_CUR, r16(b) * 12) != 0 || !readN(s, b, 4)) return 2;
  const uint32_t ifd1 = r32(b);
  // An offset of 0 means there is no second IFD. The sum is formed in 64 bits so a huge offset
  // cannot wrap around the bound.
  if (ifd1 == 0 || int64_t(ifd1) + 8 >= app1) return 2;
  if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, static_cast<MLong>(base + ifd1)) != 0 || !readN(s, b, 2)) return 2;
  const MLong n = r16(b);
  if (n == 0) return 2;
  bool found = false;
  int64_t start = 0;
  // Every entry is read. Tag 0x201 sets start to base plus its value and marks it found, and tag
  // 0x202 with value 0 clears found, so whichever of the two comes later in entry order decides.
  for (MLong i = 0; i < n; ++i) {
    if (!readN(s, b, 12)) return 2;
    const MLong tag = r16(b);
    const uint32_t value = r32(b + 8);
    if (tag == 0x201) found = true, start = base + int64_t(value);
    if (tag == 0x202 && value == 0) found = false;
  }
  // The absolute start must fit a positive 32-bit MLong before the seek.
  if (!found || start > 0x7FFFFFFF || MStreamSeek(s, MSTREAM_SEEK_BEGIN, static_cast<MLong>(start)) != 0) return 2;
  return 0;
}

// Fills size, kind and bits from the header of an already classified type. kind starts at 0 and
// only the JPEG walk changes it. thumb matters only for JPEG. SVG returns 0 without touching size
// or bits.
MRESULT s_Header(HMSTREAM s, MDWord type, MSIZE *size, MLong *kind, MLong *bits, bool thumb) {
  MByte b[40];
  if (kind) *kind = 0;
  switch (type) {
    case MD_FILE_BMP: {
      // The info header starts after the 14-byte file header, and its first four bytes are its own
      // size.
      if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, 14) != 0) return MDUTILS_ERR_SEEK;
      if (!readN(s, b, 4)) return MDUTILS_ERR_READ;
      const uint32_t hs = le32(b);
      // For these sizes, 32-bit width and height follow the size field, with the 16-bit bit count
      // at offset 10. Any other size is read as 16-bit width, height, planes and bit count.
      if (hs == 40 || hs == 56 || hs == 108 || hs == 124) {
        if (!readN(s, b, 36)) return MDUTILS_ERR_READ;
        const int32_t h = static_cast<int32_t>(le32(b + 4));
        // A top-down image stores its height negated; the one height whose negation has no
        // 32-bit value is no size at all.
        if (h == INT32_MIN) return MDUTILS_ERR_UNSUPPORTED;
        // A stored height of -480 gives cy 480.
        if (size) size->cx = static_cast<MLong>(le32(b)), size->cy = h < 0 ? -h : h;
        if (bits) *bits = le16(b + 10);
      } else {
        if (!readN(s, b, 8)) return MDUTILS_ERR_READ;
        if (size) size->cx = le16(b), size->cy = le16(b + 2);
        if (bits) *bits = le16(b + 6);
      }
      return 0;
    }
    case MD_FILE_JPEG: {
      if (thumb) {
        if (s_SeekThumbnail(s)) return 2;
      } else if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0) != 0) {
        return MDUTILS_ERR_SEEK;
      }
      if (!readN(s, b, 2) || b[0] != 0xFF || b[1] != 0xD8) return 3;
      return s_JpegFrame(s, size, kind, bits);
    }
    case MD_FILE_GIF:
      if (MStreamGetSize(s) <= 12) return 3;
      if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0) != 0 || !readN(s, b, 13)) return MDUTILS_ERR_READ;
      if (size) size->cx = le16(b + 6), size->cy = le16(b + 8);
      // The low three bits of the packed byte are the bit count minus one, so 0xF7 gives 8.
      if (bits) *bits = (b[10] & 7) + 1;
      return 0;
    case MD_FILE_PNG: {
      if (MStreamGetSize(s) < 26) return 3;
      if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0) != 0 || !readN(s, b, 26)) return MDUTILS_ERR_READ;
      if (b[0] != 0x89 || b[1] != 'P' || b[2] != 'N' || b[3] != 'G') return 3;
      if (size) size->cx = static_cast<MLong>(be32(b + 16)), size->cy = static_cast<MLong>(be32(b + 20));
      // bits is depth times channels: colour type 2 at depth 8 gives 24, type 6 gives 32, and
      // palette type 3 gives 8. Unlisted types are counted as three channels.
      const int ct = b[25], ch = (ct == 0 || ct == 3) ? 1 : ct == 4 ? 2 : ct == 6 ? 4 : 3;
      if (bits) *bits = b[24] * ch;
      return 0;
    }
    case MD_FILE_WBMP: {
      // After two zero bytes come width and then height, seven bits per byte, with the high bit
      // meaning more bytes follow. At most three bytes are read per value, and the result is
      // masked to 16 bits. For example, 81 00 gives 128, and a zero dimension gives 3.
      if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0) != 0 || !readN(s, b, 2) || b[0] != 0 || b[1] != 0) return 3;
      MLong dim[2];
      for (MLong &d : dim) {
        d = 0;
        for (int i = 0; i < 3; ++i) {
          MByte c;
          if (!readN(s, &c, 1)) return 3;
          d = (d << 7) | (c & 0x7F);
          if (!(c & 0x80)) break;
        }
        d &= 0xFFFF;
        if (d == 0) return 3;
      }
      if (size) size->cx = dim[0], size->cy = dim[1];
      if (bits) *bits = 1;
      return 0;
    }
    case MD_FILE_TIFF: {
      // The header needs II or MM, the value 42 in that byte order, and a first-IFD offset that
      // fits a positive MLong.
      if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0) != 0 || !readN(s, b, 8)) return 3;
      const bool le = b[0] == 'I' && b[1] == 'I';
      if (!le && !(b[0] == 'M' && b[1] == 'M')) return 3;
      auto r16 = [le](const MByte *p) { return le ? le16(p) : be16(p); };
      auto r32 = [le](const MByte *p) { return le ? le32(p) : be32(p); };
      if (r16(b + 2) != 42) return 3;
      const uint32_t ifd = r32(b + 4);
      if (ifd > 0x7FFFFFFF || MStreamSeek(s, MSTREAM_SEEK_BEGIN, static_cast<MLong>(ifd)) != 0 || !readN(s, b, 2))
        return 3;
      const MLong n = r16(b);
      // The spare byte keeps the allocation nonzero for an IFD with no entries.
      MByte *e = static_cast<MByte *>(MMemAlloc(nullptr, n * 12 + 1));
      if (!e) return MDUTILS_ERR_NO_MEMORY;
      MRESULT r = readN(s, e, n * 12) ? 0 : 3;
      MLong w = 0, h = 0, spp = 1, depth = 0, depthCount = 0;
      uint32_t depthValue = 0;
      for (MLong i = 0; i < n && !r; ++i) {
        const MByte *p = e + i * 12;
        const MLong tag = r16(p), t = r16(p + 2);
        const uint32_t count = r32(p + 4);
        // For type-3 entries only the first two bytes of the value field are read, in the file's
        // byte order. Other types read all four.
        const uint32_t v = t == 3 ? static_cast<uint32_t>(r16(p + 8)) : r32(p + 8);
        if (tag == 256) w = static_cast<MLong>(v);
        if (tag == 257) h = static_cast<MLong>(v);
        if (tag == 277) spp = static_cast<MLong>(v);
        // With a single value the depth sits in the entry itself. With more than one, the value is
        // the offset of the list.
        if (tag == 258) depthCount = static_cast<MLong>(count), depthValue = v;
      }
      MMemFree(nullptr, e);
      if (r) return r;
      // Fewer depth values than samples per pixel gives 3. With no depth tag, depth stays 0, and
      // missing width or height tags also give 0.
      if (depthCount) {
        if (depthCount < spp) return 3;
        if (depthCount == 1) {
          depth = static_cast<MLong>(depthValue);
        } else {
          // The list of bits per sample: its first value, in the file's byte order.
          if (depthValue > 0x7FFFFFFF || MStreamSeek(s, MSTREAM_SEEK_BEGIN, static_cast<MLong>(depthValue)) != 0 ||
              !readN(s, b, 2))
            return 3;
          // Only the first sample's depth is reported, so an 8,8,8 RGB list gives 8.
          depth = r16(b);
        }
      }
      if (size) size->cx = w, size->cy = h;
      if (bits) *bits = depth;
      return 0;
    }
    case MD_FILE_ICO: {
      // A zero image count gives 3. Otherwise the first 16-byte directory entry supplies the
      // offset of that image's 40-byte header.
      if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0) != 0 || !readN(s, b, 6)) return MDUTILS_ERR_READ;
      if (le16(b + 4) == 0) return 3;
      if (!readN(s, b, 16)) return MDUTILS_ERR_READ;
      const uint32_t off = le32(b + 12);
      if (off > 0x7FFFFFFF || MStreamSeek(s, MSTREAM_SEEK_BEGIN, static_cast<MLong>(off)) != 0)
        return MDUTILS_ERR_SEEK;
      if (!readN(s, b, 40)) return MDUTILS_ERR_READ;
      // The stored height covers both the image and its mask, so an entry stored as 32 by 64
      // reports 32 by 32.
      if (size) size->cx = static_cast<MLong>(le32(b + 4)), size->cy = static_cast<MLong>(le32(b + 8)) / 2;
      if (bits) *bits = le16(b + 14);
      return 0;
    }
    // No header is read here for SVG; s_FileInfo asks a decoder for its size.
    case MD_FILE_SVG:
      return 0;
    default:
      return 3;
  }
}

// Remembers the position, classifies, and reads the header only when some output wants it. It
// seeks back even on failure, provided the first tell succeeded. *type is set once classification
// succeeds, even if the header read then fails.
MRESULT s_ImgInfo(HMSTREAM s, MDWord *type, MSIZE *size, MLong *kind, MLong *bits, bool thumb) {
  if (!s) return MDUTILS_ERR_INVALID_PARAM;
  const MLong pos = MStreamTell(s);
  MDWord t = 0;
  MRESULT r = s_Classify(s, &t);
  if (!r) {
    if (type) *type = t;
    if (size || kind || bits) r = s_Header(s, t, size, kind, bits, thumb);
  }
  if (pos >= 0) MStreamSeek(s, MSTREAM_SEEK_BEGIN, pos);
  return r;
}

}  // namespace

extern "C" {

MRESULT MdUtilsGetImgInfo(HMSTREAM s, MDWord *type, MSIZE *size, MLong *bits) {
  return s_ImgInfo(s, type, size, nullptr, bits, false);
}

MRESULT MdUtilsGetImgInfoEx(HMSTREAM s, MDWord *type, MSIZE *size, MLong *kind, MLong *bits) {
  return s_ImgInfo(s, type, size, kind, bits, false);
}

MRESULT MdUtilsGetThumbImgInfoEx(HMSTREAM s, MDWord *type, MSIZE *size, MLong *kind, MLong *bits) {
  return s_ImgInfo(s, type, size, kind, bits, true);
}

// Walks to the JPEG frame header and reports the raw component count, without the rule that counts
// four components as three. *components stays 0 on any failure, and the position is restored.
MRESULT MdUtilsGetJpegComponents(HMSTREAM s, MLong *components) {
  if (!s || !components) return MDUTILS_ERR_INVALID_PARAM;
  *components = 0;
  const MLong pos = MStreamTell(s);
  MByte b[2];
  MRESULT r = MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0) != 0 ? MDUTILS_ERR_SEEK : 0;
  if (!r && (!readN(s, b, 2) || b[0] != 0xFF || b[1] != 0xD8)) r = 3;
  if (!r) r = s_JpegFrame(s, nullptr, nullptr, nullptr, components);
  if (pos >= 0) MStreamSeek(s, MSTREAM_SEEK_BEGIN, pos);
  return r;
}

// The search for the last dot starts at the second character, so ".bmp" has no extension.
// "photo.JPEG" gives JPEG, while "a.jpg.bak" and a name ending in a dot give 0.
MDWord MdUtilsGetFileType(const MChar *name) {
  if (!name) return 0;
  const size_t n = std::strlen(name);
  if (n <= 1) return 0;
  const char *dot = std::strrchr(name + 1, '.');
  if (!dot || !dot[1]) return 0;
  const char *ext = dot + 1;
  // No listed extension starts outside 'B'..'w' in either case.
  if (ext[0] < 'B' || ext[0] > 'w') return 0;
  // Matches the whole extension against a lowercase word, folding only ASCII capitals, so "jp" and
  // "jpgx" both fail against "jpg".
  auto is = [ext](const char *w) {
    size_t i = 0;
    for (; ext[i] && w[i]; ++i) {
      char c = ext[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != w[i]) return false;
    }
    return !ext[i] && !w[i];
  };
  if (is("bmp")) return MD_FILE_BMP;
  if (is("gif")) return MD_FILE_GIF;
  if (is("ico") || is("icon")) return MD_FILE_ICO;
  if (is("jpg") || is("jpeg")) return MD_FILE_JPEG;
  if (is("png")) return MD_FILE_PNG;
  if (is("swf")) return MD_FILE_SWF;
  if (is("svg") || is("svgz")) return MD_FILE_SVG;
  if (is("tif") || is("tiff")) return MD_FILE_TIFF;
  if (is("wbmp")) return MD_FILE_WBMP;
  return 0;
}

// Each listed file type maps to its own small number; any other type gives 0.
MDWord GetCodecSubType(MDWord t) {
  switch (t) {
    case MD_FILE_BMP: return 1;
    case MD_FILE_JPEG: return 2;
    case MD_FILE_GIF: return 3;
    case MD_FILE_PNG: return 4;
    case MD_FILE_WBMP: return 5;
    case MD_FILE_SWF: return 7;
    case MD_FILE_SVG: return 8;
    case MD_FILE_TIFF: return 6;
    case MD_FILE_ICO: return 9;
    case MD_FILE_MBITMAP: return 10;
    default: return 0;
  }
}

// A record is read into the next free slot and kept only by advancing n, so a non-matching record
// is overwritten by the next one. Enumeration stops after ten matches. A component of subtype
// 0xFFFF matches any requested subtype.
MRESULT MdUtilsFindCodecComponents(MHandle mgr, MDWord wanted, MDWord *ids, MLong highest) {
  if (!mgr || !ids) return MDUTILS_ERR_INVALID_PARAM;
  AMCMComponentInfo kept[10];
  int n = 0;
  MHandle cur = nullptr;
  if (AMCM_EnumComponentStart(mgr, &cur) == 0) {
    while (n < 10 && AMCM_EnumComponentNext(mgr, cur, &kept[n]) == 0) {
      const AMCMComponentInfo &i = kept[n];
      const MDWord sub = wanted & 0xFFFF;  // 0xFFFF asks for any decoder of the class
      if (i.dwClass == (wanted & 0xFF000000u) && (sub == 0xFFFF || i.dwSubType == sub || i.dwSubType == 0xFFFF)) ++n;
    }
    AMCM_EnumComponentEnd(mgr, cur);
  }
  if (n == 0) return MDUTILS_ERR_NO_CODEC;
  // Stable by flags (insertion sort keeps the enumeration order among equal flags).
  for (int i = 1; i < n; ++i)
    for (int j = i; j > 0 && kept[j - 1].dwFlags > kept[j].dwFlags; --j) std::swap(kept[j - 1], kept[j]);
  // ids are written from the largest flags down while w <= highest, which gives up to highest+1
  // ids. For example, highest 2 with five matches writes the three with the largest flags, so ids
  // must hold that many.
  MLong w = 0;
  for (int i = n - 1; i >= 0 && w <= highest; --i) ids[w++] = kept[i].dwID;
  return 0;
}

// Classification and header, a GIF's frame count, and for types the headers do not describe a
// decoder opened through the factory (by file name for an unknown type).
static MRESULT s_FileInfo(MHandle mgr, HMSTREAM s, const MChar *name, MDWord *type, MSIZE *size, MLong *kind,
                          MLong *bits) {
  if (!s) return MDUTILS_ERR_INVALID_PARAM;
  MDWord t = 0;
  MRESULT r = MdUtilsGetImgInfoEx(s, &t, size, kind, bits);
  // Any 00 00 start classifies as WBMP, so when a name is given it must also end in wbmp.
  // Otherwise *type is cleared and 3 is returned.
  if (r == 0 && t == MD_FILE_WBMP && name) {
    if (MdUtilsGetFileType(name) != MD_FILE_WBMP) {
      if (type) *type = 0;
      return 3;
    }
  }
  if (r == 0 && t == MD_FILE_GIF && kind) {
    // Frame walk: a second image block makes the file an animation.
    const MLong pos = MStreamTell(s);
    MByte b[16];
    int images = 0;
    r = 5;
    if (MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0) == 0 && readN(s, b, 13) && std::memcmp(b, "GIF", 3) == 0) {
      r = 0;
      // A colour table holds 3 << (N+1) bytes for low bits N, so N = 7 skips 768 bytes.
      if (b[10] & 0x80) MStreamSeek(s, MSTREAM_SEEK_CUR, 3 << ((b[10] & 7) + 1));
      // Data sub-blocks are a length byte followed by that many bytes, ending at a zero length or
      // at the end of the stream.
      auto skipBlocks = [s]() {
        MByte len;
        while (readN(s, &len, 1) && len) MStreamSeek(s, MSTREAM_SEEK_CUR, len);
      };
      MByte c;
      // An image (2C) is nine descriptor bytes, an optional local table, one more byte, and then
      // sub-blocks. An extension (21) is a label byte and sub-blocks. Any other byte ends the
      // walk, as does a second image.
      while (images < 2 && readN(s, &c, 1)) {
        if (c == 0x2C) {
          if (!readN(s, b, 9)) break;
          if (b[8] & 0x80) MStreamSeek(s, MSTREAM_SEEK_CUR, 3 << ((b[8] & 7) + 1));
          if (!readN(s, b, 1)) break;
          skipBlocks();
          ++images;
        } else if (c == 0x21) {
          if (!readN(s, b, 1)) break;
          skipBlocks();
        } else {
          break;
        }
      }
      *kind = images >= 2 ? 3 : 2;
    }
    if (pos >= 0) MStreamSeek(s, MSTREAM_SEEK_BEGIN, pos);
  }
  // Only a failed signature match counts as unknown; a read or seek error keeps its own code.
  const bool unknown = r == 3 && t == 0;
  // This path needs a manager, and the stream is rewound for the decoder. An unknown type is
  // opened by file name with any type allowed, and SVG is opened by its type.
  if (mgr && ((r == 0 && t == MD_FILE_SVG) || unknown)) {
    // Sizes of types the headers do not describe come from a component when one is registered.
    MCodecHandle h = nullptr;
    const MLong pos = MStreamTell(s);
    MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
    const MRESULT dr = unknown ? MCodec_CreateDecoderExWithFileName(mgr, s, name, 0xFFFFFFFFu, nullptr, nullptr, 0, &h)
                               : MCodec_CreateDecoderEx(mgr, s, MD_FILE_SVG, nullptr, nullptr, 0, &h);
    if (!dr) {
      MLong wh[2] = {0, 0};
      MDWord fmt = 0;
      // Property 2 fills width and height, and the format property's colour ID is converted to
      // bits. A successfully opened unknown file reports type 0xFFFFFFFF.
      MCodec_GetProp(h, 2, wh, 8);
      if (size) size->cx = wh[0], size->cy = wh[1];
      if (kind) *kind = 1;
      if (MCodec_GetProp(h, 0x1008, &fmt, 4) == 0 && bits) MdUtilsFormatOldColorID(fmt, nullptr, nullptr, bits, nullptr);
      MCodec_Destroy(h);
      if (unknown) t = 0xFFFFFFFFu;
    }
    // The decoder's creation result replaces r, so an unknown type succeeds whenever some
    // component opens it.
    r = dr;
    if (pos >= 0) MStreamSeek(s, MSTREAM_SEEK_BEGIN, pos);
  }
  if (type) *type = r == 0 ? t : 0;
  return r;
}

MRESULT MImgGetFileInfo(MHandle mgr, HMSTREAM s, MDWord *type, MSIZE *size, MLong *kind, MLong *bits) {
  return s_FileInfo(mgr, s, nullptr, type, size, kind, bits);
}

MRESULT MImgGetFileInfoWithFileName(MHandle mgr, HMSTREAM s, const MChar *name, MDWord *type, MSIZE *size, MLong *kind,
                                    MLong *bits) {
  return s_FileInfo(mgr, s, name, type, size, kind, bits);
}

// The image-information record {type, kind, width, height, bits}: the header's, with a GIF's
// frame kind (2 one image, 3 several) from a decoder handle.
MRESULT MdGetImgFileInfo(MHandle mgr, HMSTREAM s, MDWord info[5]) {
  static const MDWord kList[5] = {2, 4, 3, 0x1005, 0x1006};
  if (!info) return MDUTILS_ERR_INVALID_PARAM;
  if (!s) return MDUTILS_ERR_INVALID_PARAM;
  const MLong pos = MStreamTell(s);
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
  std::memset(info, 0, 5 * sizeof(MDWord));
  MDWord type = 0;
  MSIZE size = {0, 0};
  MLong kind = 0, bits = 0;
  // The first pass has no manager. For SVG, a second pass with the manager supplies size and bits,
  // and its result replaces r.
  MRESULT r = MdUtilsGetImgInfoEx(s, &type, &size, &kind, &bits);
  if (type == MD_FILE_SVG) {
    MDWord t2 = 0;
    r = MImgGetFileInfo(mgr, s, &t2, &size, &kind, &bits);
  }
  info[0] = type, info[2] = static_cast<MDWord>(size.cx), info[3] = static_cast<MDWord>(size.cy);
  info[4] = static_cast<MDWord>(bits);
  // For GIF, kind comes from a decoder's frame count: fewer than two frames gives 2, otherwise 3.
  // If the decoder or the property fails, kind stays 1.
  if (type == MD_FILE_GIF) {
    kind = 1;
    MCodecHandle h = nullptr;
    MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
    if (MCodec_DecodeCreate(mgr, s, 0, &h) == 0) {
      MLong frames = 0;
      if (MCodec_GetProp(h, 0x1306, &frames, 4) == 0) kind = frames < 2 ? 2 : 3;
      MCodec_Destroy(h);
    }
  }
  info[1] = static_cast<MDWord>(kind);
  if (pos >= 0) MStreamSeek(s, MSTREAM_SEEK_BEGIN, pos);
  // The record is filled even when r reports a failure, and the result is mapped through kList.
  return MdUtilConvertErrorCode(r, kList, 5);
}

MRESULT MdUtilsImgGetFileInfo(MHandle mgr, HMSTREAM s, MDWord *type, MSIZE *size, MLong *kind, MLong *bits) {
  return MImgGetFileInfo(mgr, s, type, size, kind, bits);
}

// 1 for 32 bits per pixel, for a PNG whose decoder reports transparency, for a GIF frame marked
// transparent, and for an icon.
MRESULT MdUtilsImgIsTransparent(MHandle mgr, HMSTREAM s, MLong *flag) {
  if (!s || !flag) return MDUTILS_ERR_INVALID_PARAM;
  *flag = 0;
  MDWord type = 0;
  MSIZE size = {0, 0};
  MLong kind = 0, bits = 0;
  const MRESULT r = MdUtilsImgGetFileInfo(mgr, s, &type, &size, &kind, &bits);
  if (r) return r;
  // The 32-bit and icon checks need no decoder. Types other than PNG and GIF end here with 0.
  if (bits == 32) {
    *flag = 1;
    return 0;
  }
  if (type == MD_FILE_ICO) {
    *flag = 1;
    return 0;
  }
  if (type != MD_FILE_PNG && type != MD_FILE_GIF) return 0;
  const MLong pos = MStreamTell(s);
  // Only this decoder path restores the position itself; the earlier calls restore their own.
  MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
  MCodecHandle h = nullptr;
  MRESULT res = MCodec_DecodeCreate(mgr, s, 0, &h);
  if (!res && type == MD_FILE_PNG) {
    res = MCodec_GetProp(h, 0x1402, flag, 4);
  } else if (!res) {
    MByte rec[32] = {0};
    res = MCodec_GetProp(h, 0x1305, rec, 32);
    // The GIF record's bytes 24..27 are read as a little-endian 32-bit value. Byte 27 is widened
    // to MDWord first so its shift cannot overflow int.
    if (!res) *flag = static_cast<MLong>(rec[24] | rec[25] << 8 | rec[26] << 16 | static_cast<MDWord>(rec[27]) << 24);
  }
  MCodec_Destroy(h);
  if (pos >= 0) MStreamSeek(s, MSTREAM_SEEK_BEGIN, pos);
  return res;
}

MDWord MdUtilPixelFormatNew2Old(MDWord id) { return MdUtilsNewColorID2Old(id); }

}  // extern "C"
