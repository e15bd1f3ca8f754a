// Template model files: a small text beside each template naming its key points, its grey
// planes (or one 24-bit colour picture) and optional colours, or, without one, a single grey image.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "aff_context.h"
#include "host_file.h"
#include "mstring.h"

namespace {

// Longest path kept. The path buffers hold one more byte for the terminator.
constexpr int kMaxPath = 255;
// Planes one GrayList line can fill.
constexpr int kMaxPlanes = 4;
constexpr MDWord kBgrTemplateFormat = 0x33;  // 24-bit colour, blue first

// Reads one line (at most 511 characters kept, the rest of a longer line dropped). Returns false
// when not a single byte could be read.
bool ReadModelLine(JAVA_FILE *f, char *line, int size) {
  // n counts kept characters, and any records whether any byte was read. So a line holding only a
  // newline still returns true.
  int n = 0;
  bool any = false;
  while (!feof_JAVA(f)) {
    MByte c;
    if (fread_JAVA(f, &c, 1) <= 0) break;
    any = true;
    if (c == '\n') break;
    // Characters past size - 1 are read and dropped, leaving room for the terminator.
    if (n < size - 1) line[n++] = static_cast<char>(c);
  }
  line[n] = '\0';
  return any;
}

// Optional white space, optional sign, decimal digits; refuses values beyond 32 bits.
const char *ScanInt(const char *s, MLong *out) {
  while (*s == ' ' || *s == '\t') ++s;
  bool neg = false;
  if (*s == '+' || *s == '-') neg = (*s++ == '-');
  // Blanks or a sign with no digit after them are refused.
  if (*s < '0' || *s > '9') return nullptr;
  int64_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + (*s - '0');
    // Checked at each digit against 2^31 so the 64-bit value cannot overflow. 2^31 itself survives
    // only with a minus sign.
    if (v > static_cast<int64_t>(INT32_MAX) + 1) return nullptr;
  }
  v = neg ? -v : v;
  // "-2147483648" is accepted, while "2147483648" returns null.
  if (v > INT32_MAX) return nullptr;
  *out = static_cast<MLong>(v);
  return s;
}

// Rounds up to a multiple of four, so an address ending in 5 moves to 8 and the MPOINT array below
// starts aligned.
MByte *AlignUp4(MByte *p) {
  const auto a = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<MByte *>((a + 3) & ~static_cast<uintptr_t>(3));
}

// Gives -1 for anything that is not a hexadecimal digit, which ends the six-digit scan in
// _LoadBGRSeries.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" {

static MLong _LoadKeyPts(MByte **cursor, const MByte *end, const char *text, AfmModel *model) {
  MLong count = 0;
  // Each '(' claims one slot, whether its text parses or not.
  for (const char *p = text; *p != '\0'; ++p) count += (*p == '(');
  if (count == 0) return AFF_MODEL_ERR_NO_KEYPOINT;
  if (*cursor == nullptr || end == nullptr) return AFF_MODEL_ERR_NO_MEMORY;
  MByte *at = AlignUp4(*cursor);
  const int64_t need = static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(MPOINT));
  // The points take room between cursor and end. Too little room returns the error with the cursor
  // unmoved.
  if (at > end || need > end - at) return AFF_MODEL_ERR_NO_MEMORY;
  auto *pts = reinterpret_cast<MPOINT *>(at);
  // Zeroed so a slot whose text does not parse stays (0, 0). For example, "(3,4) (x,5)" gives two
  // points, (3, 4) and (0, 0).
  std::memset(pts, 0, static_cast<size_t>(need));
  *cursor = at + need;
  // A later KeyPoint line takes new room in the buffer and replaces this pointer and count.
  model->pKeyPoints = pts;
  model->lKeyPointNum = count;
  MLong i = 0;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p != '(') continue;
    MLong x, y;
    const char *q = ScanInt(p + 1, &x);
    if (q != nullptr) {
      while (*q == ' ' || *q == '\t') ++q;
      if (*q == ',' && (q = ScanInt(q + 1, &y)) != nullptr) {
        while (*q == ' ' || *q == '\t') ++q;
        if (*q == ')') pts[i] = MPOINT{x, y};
      }
    }
    // i advances for every '(', so points keep their order even after one that fails to parse.
    ++i;
  }
  return 0;
}

static MLong _LoadGraySeries(MByte **cursor, const MByte *end, const char *text, const char *dir, AfmModel *model) {
  int k = 0;
  const char *p = text;
  ASVLOFFSCREEN &img = model->image;
  while ((p = MSCsChr(p, '"')) != nullptr) {
    const char *name = p + 1;
    const char *close = MSCsChr(name, '"');
    // A name without a closing quote runs to the end of the line.
    const size_t nameLen = close != nullptr ? static_cast<size_t>(close - name) : static_cast<size_t>(MSCsLen(name));
    p = close != nullptr ? close + 1 : name + nameLen;
    if (k == kMaxPlanes) break;  // the record has room for four planes; further names are ignored
    char file[kMaxPath + 1];
    // A path that would be too long is refused before formatting, so a truncated name is never
    // opened.
    if (static_cast<size_t>(MSCsLen(dir)) + nameLen > kMaxPath) return -1;
    MSSnprintf(file, sizeof file, "%s%.*s", dir, static_cast<int>(nameLen), name);
    MByte *plane = nullptr;
    MLong w = 0, h = 0, bits = 0;
    // Each plane is a grey image read into the buffer at the cursor, which then moves past it.
    if (fread_jpg(cursor, end, file, &plane, &w, &h, &bits) != 0) return -1;
    if (k == 0) {
      img.i32Width = w;
      img.i32Height = h;
    } else if (w != img.i32Width || h != img.i32Height) {
      // Each plane must match the first one's size. A first name of 64 x 64 followed by one of 64
      // x 32 fails here.
      return AFF_MODEL_ERR_SIZE;
    }
    img.ppu8Plane[k] = plane;
    img.pi32Pitch[k] = SP_GRAY_PITCH(w);
    ++k;
  }
  if (k == 0) return AFF_MODEL_ERR_NO_IMAGE;
  // The format carries the plane count: two names give 0x12.
  img.u32PixelArrayFormat = static_cast<MDWord>(0x10 + k);
  return 0;
}

// A ColorImage line: the first quoted name is read as one 24-bit colour picture (blue, green, red
// bytes), the form of the contact-lens templates.
static MLong _LoadColorImage(MByte **cursor, const MByte *end, const char *text, const char *dir, AfmModel *model) {
  const char *open = MSCsChr(text, '"');
  if (open == nullptr) return AFF_MODEL_ERR_NO_IMAGE;
  const char *name = open + 1;
  const char *close = MSCsChr(name, '"');
  const size_t nameLen = close != nullptr ? static_cast<size_t>(close - name) : static_cast<size_t>(MSCsLen(name));
  if (static_cast<size_t>(MSCsLen(dir)) + nameLen > kMaxPath) return -1;
  char file[kMaxPath + 1];
  MSSnprintf(file, sizeof file, "%s%.*s", dir, static_cast<int>(nameLen), name);
  MByte *plane = nullptr;
  MLong w = 0, h = 0;
  if (fread_jpg_bgr(cursor, end, file, &plane, &w, &h) != 0) return -1;
  ASVLOFFSCREEN &img = model->image;
  // Wipes whatever an earlier GrayList line set, planes and format alike. The planes it read still
  // take their room in the buffer.
  std::memset(&img, 0, sizeof img);
  img.u32PixelArrayFormat = kBgrTemplateFormat;
  img.i32Width = w;
  img.i32Height = h;
  img.ppu8Plane[0] = plane;
  img.pi32Pitch[0] = SP_BGR_PITCH(w);
  return 0;
}

static MLong _LoadBGRSeries(const char *text, AfmModelColors *colors) {
  colors->lCount = 0;
  // Every '#' starts a candidate, and one not followed by six hexadecimal digits is skipped.
  for (const char *p = text; (p = MSCsChr(p, '#')) != nullptr;) {
    ++p;
    int v[6];
    int i = 0;
    for (; i < 6 && p[i] != '\0' && (v[i] = HexValue(p[i])) >= 0; ++i) {
    }
    if (i < 6) continue;  // not six hexadecimal digits
    // At most four colours are kept, and later ones are ignored.
    if (colors->lCount == 4) break;
    const MDWord r = static_cast<MDWord>(v[0] * 16 + v[1]);
    const MDWord g = static_cast<MDWord>(v[2] * 16 + v[3]);
    const MDWord b = static_cast<MDWord>(v[4] * 16 + v[5]);
    // Red goes in the low byte: "#FF8000" gives 0x000080FF.
    colors->dwColors[colors->lCount++] = r | g << 8 | b << 16;
    p += 6;
  }
  return 0;
}

MLong LoadModelFromFile(MByte *buffer, MLong bufferSize, const MChar *path, AfmModel *model,
                        AfmModelColors *colors) {
  if (model == nullptr) return -1;
  // Model and colours are zeroed first, so any field no line sets reads as zero.
  std::memset(model, 0, sizeof *model);
  if (colors != nullptr) std::memset(colors, 0, sizeof *colors);
  if (path == nullptr) return -1;
  const size_t len = static_cast<size_t>(MSCsLen(path));
  // The last four characters are taken as the extension. "m/lip.png" gives stem "m/lip" and the
  // text path "m/lip.ini".
  if (len < 4 || len > kMaxPath) return -1;
  MByte *cursor = buffer;
  // With no buffer or a size that is not positive, end equals buffer, and no key point or image
  // fits.
  const MByte *end = buffer != nullptr && bufferSize > 0 ? buffer + bufferSize : buffer;
  const int stem = static_cast<int>(len - 4);

  char iniPath[kMaxPath + 1];
  MSSnprintf(iniPath, sizeof iniPath, "%.*s.ini", stem, path);
  // Image names are relative to the directory of the template path (either separator counts).
  char dir[kMaxPath + 1];
  int dirLen = 0;
  for (int i = 0; i < stem; ++i) {
    // The directory is everything up to the last separator in the stem. "m/lip.png" gives "m/",
    // and a bare name gives "".
    if (path[i] == '/' || path[i] == '\\') dirLen = i + 1;
  }
  MSSnprintf(dir, sizeof dir, "%.*s", dirLen, path);

  JAVA_FILE *f = fopen_JAVA(iniPath);
  if (f != nullptr) {
    char line[AFF_LINE_SIZE];
    // Lines are read until the end or a failed read. A line starting with none of the four
    // keywords leaves r at 0 and is skipped.
    while (!feof_JAVA(f) && ReadModelLine(f, line, sizeof line)) {
      MLong r = 0;
      if (MSCsNCmp(line, "KeyPoint", 8) == 0)
        r = _LoadKeyPts(&cursor, end, line + 8, model);
      else if (MSCsNCmp(line, "GrayList", 8) == 0)
        r = _LoadGraySeries(&cursor, end, line + 8, dir, model);
      else if (MSCsNCmp(line, "ColorImage", 10) == 0)
        r = _LoadColorImage(&cursor, end, line + 10, dir, model);
      else if (colors != nullptr && MSCsNCmp(line, "ColorList", 9) == 0)
        r = _LoadBGRSeries(line + 9, colors);
      // The first failing line ends the load with its error code and closes the file.
      if (r != 0) {
        fclose_JAVA(f);
        return r;
      }
    }
  }
  MLong result = 0;
  // If the text gave no image (no text file, or no GrayList or ColorImage line), one grey image
  // beside the template is read instead.
  if (model->image.u32PixelArrayFormat == 0) {
    char gryPath[kMaxPath + 1];
    // Keeps the path through its dot and adds "gry", so "m/lip.png" becomes "m/lip.gry".
    MSSnprintf(gryPath, sizeof gryPath, "%.*sgry", static_cast<int>(len - 3), path);
    MByte *plane = nullptr;
    MLong w = 0, h = 0, bits = 0;
    if (fread_jpg(&cursor, end, gryPath, &plane, &w, &h, &bits) != 0) {
      result = -1;
    } else {
      model->image.ppu8Plane[0] = plane;
      model->image.i32Width = w;
      model->image.i32Height = h;
      model->image.pi32Pitch[0] = SP_GRAY_PITCH(w);
      // The format for one grey plane, the same value _LoadGraySeries gives for a single name.
      model->image.u32PixelArrayFormat = 0x11;
    }
  }
  if (f != nullptr) fclose_JAVA(f);
  return result;
}

}  // extern "C"
