// The parameter text: line reader, sectioned reader, directory configuration, template loads
// and the writer.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "aff_context.h"
#include "aff_pipeline.h"
#include "mstring.h"

namespace {

// Selects how TryKeys reads the value after a key's prefix: ParseInt into an MLong field, ParseHex
// into an MDWord field, or ParseWord into a name field of AFF_NAME_LEN bytes.
enum class Kind { Int, Hex, Str };

// One recognised key of a section; its offset addresses the destination field inside an
// AffParamBlock, so a table entry is all TryKeys needs to store a value.
struct Key {
  const char *prefix;  // key text including "=" (and "#" for colours)
  Kind kind;
  size_t offset;       // field offset inside the parameter block
  MDWord bit;          // template reload bit of a template name, else 0
};

// A bracketed section header and the keys accepted under it; parse_model_param picks its reading
// state from oneKey once MatchHeader returns the section.
struct Section {
  const char *name;
  const Key *keys;
  int keyCount;
  bool oneKey;  // only the line right after the header is tried
};

// Byte offset of a field inside AffParamBlock, used by the key and template tables so one generic
// routine can write or read any field.
#define F(field) offsetof(AffParamBlock, field)

const Key kParamType[] = {{"Type=", Kind::Int, F(lParamType), 0}};
const Key kSkinRegion[] = {{"Enable=", Kind::Int, F(lSkinRegionEnable), 0}};
const Key kMouthRegion[] = {{"Enable=", Kind::Int, F(lMouthRegionEnable), 0}};
const Key kEyeRegion[] = {{"Enable=", Kind::Int, F(lEyeRegionEnable), 0}};
const Key kFaceRegion[] = {{"Enable=", Kind::Int, F(lFaceRegionEnable), 0}};
// The pouch section holds its switch only: its intensity has no key of its own in the text.
const Key kDepoush[] = {{"Enable=", Kind::Int, F(lDepoushEnable), 0}};
// Declares the table of a section holding just a switch and an intensity, both read as decimal.
#define TWO_KEYS(tab, en, in)                                                                  \
  const Key tab[] = {{"Enable=", Kind::Int, F(en), 0}, {"nIntensity=", Kind::Int, F(in), 0}};
TWO_KEYS(kDeBlemish, lDeBlemishEnable, lDeBlemishIntensity)
TWO_KEYS(kSkinWhiten, lSkinWhitenEnable, lSkinWhitenIntensity)
TWO_KEYS(kSkinSoften, lSkinSoftenEnable, lSkinSoftenIntensity)
TWO_KEYS(kTeethWhiten, lTeethWhitenEnable, lTeethWhitenIntensity)
TWO_KEYS(kSmile, lSmileEnable, lSmileIntensity)
TWO_KEYS(kEyeBrighten, lEyeBrightenEnable, lEyeBrightenIntensity)
TWO_KEYS(kEyeEnlarger, lEyeEnlargerEnable, lEyeEnlargerIntensity)
TWO_KEYS(kTZone, lTZoneEnable, lTZoneIntensity)
TWO_KEYS(kSlenderFace, lSlenderFaceEnable, lSlenderFaceIntensity)
TWO_KEYS(kCheekUp, lCheekUpEnable, lCheekUpIntensity)
#undef TWO_KEYS

const Key kBlush[] = {{"Enable=", Kind::Int, F(lBlushEnable), 0},
                      {"nIntensity=", Kind::Int, F(lBlushIntensity), 0},
                      {"ColorNum=", Kind::Int, F(lBlushColorNum), 0},
                      {"Color_0=#", Kind::Hex, F(dwBlushColor[0]), 0},
                      {"Color_1=#", Kind::Hex, F(dwBlushColor[1]), 0},
                      {"Color_2=#", Kind::Hex, F(dwBlushColor[2]), 0},
                      {"Color_3=#", Kind::Hex, F(dwBlushColor[3]), 0},
                      {"Template=", Kind::Str, F(szBlushTemplate), AFF_TPL_BLUSH}};
const Key kLipstick[] = {{"Enable=", Kind::Int, F(lLipstickEnable), 0},
                         {"nIntensity=", Kind::Int, F(lLipstickIntensity), 0},
                         {"Color=#", Kind::Hex, F(dwLipstickColor), 0},
                         {"GlossEnable=", Kind::Int, F(lLipGlossEnable), 0},
                         {"nGlossIntensity=", Kind::Int, F(lLipGlossIntensity), 0},
                         {"Template=", Kind::Str, F(szLipstickTemplate), AFF_TPL_LIPSTICK}};
const Key kEyeBrown[] = {{"Enable=", Kind::Int, F(lEyeBrowEnable), 0},
                         {"nIntensity=", Kind::Int, F(lEyeBrowIntensity), 0},
                         {"Color=#", Kind::Hex, F(dwEyeBrowColor), 0},
                         {"ThicknessEnable=", Kind::Int, F(lEyeBrowThicknessEnable), 0},
                         {"nThicknessIntensity=", Kind::Int, F(lEyeBrowThicknessIntensity), 0},
                         {"Template=", Kind::Str, F(szEyeBrowTemplate), AFF_TPL_EYEBROW}};
const Key kIris[] = {{"Enable=", Kind::Int, F(lIrisEnable), 0},
                     {"nIntensity=", Kind::Int, F(lIrisIntensity), 0},
                     {"Color=#", Kind::Hex, F(dwIrisColor), 0},
                     {"Template=", Kind::Str, F(szIrisTemplate), AFF_TPL_IRIS}};
const Key kContactLens[] = {{"Enable=", Kind::Int, F(lContactLensEnable), 0},
                            {"nIntensity=", Kind::Int, F(lContactLensIntensity), 0},
                            {"Template=", Kind::Str, F(szContactLensTemplate), AFF_TPL_CONTACTLENS}};
const Key kEyeLash[] = {{"Enable=", Kind::Int, F(lEyeLashEnable), 0},
                        {"nIntensity=", Kind::Int, F(lEyeLashIntensity), 0},
                        {"bDown=", Kind::Int, F(lEyeLashDown), 0},
                        {"Color=#", Kind::Hex, F(dwEyeLashColor), 0},
                        {"Template_Upper=", Kind::Str, F(szEyeLashUpperTemplate), AFF_TPL_EYELASH_UPPER},
                        {"Template_Lower=", Kind::Str, F(szEyeLashLowerTemplate), AFF_TPL_EYELASH_LOWER}};
const Key kEyeLiner[] = {{"Enable=", Kind::Int, F(lEyeLinerEnable), 0},
                         {"nIntensity=", Kind::Int, F(lEyeLinerIntensity), 0},
                         {"bDown=", Kind::Int, F(lEyeLinerDown), 0},
                         {"Color=#", Kind::Hex, F(dwEyeLinerColor), 0},
                         {"Template_Upper=", Kind::Str, F(szEyeLinerUpperTemplate), AFF_TPL_EYELINE_UPPER},
                         {"Template_Lower=", Kind::Str, F(szEyeLinerLowerTemplate), AFF_TPL_EYELINE_LOWER}};
const Key kEyeShadow[] = {{"Enable=", Kind::Int, F(lEyeShadowEnable), 0},
                          {"nIntensity=", Kind::Int, F(lEyeShadowIntensity), 0},
                          {"ColorNum=", Kind::Int, F(lEyeShadowColorNum), 0},
                          {"Color_0=#", Kind::Hex, F(dwEyeShadowColor[0]), 0},
                          {"Color_1=#", Kind::Hex, F(dwEyeShadowColor[1]), 0},
                          {"Color_2=#", Kind::Hex, F(dwEyeShadowColor[2]), 0},
                          {"Color_3=#", Kind::Hex, F(dwEyeShadowColor[3]), 0},
                          {"FlashIntensity=", Kind::Int, F(lEyeShadowFlashIntensity), 0},
                          {"FlashEnable=", Kind::Int, F(lEyeShadowFlashEnable), 0},
                          {"Template=", Kind::Str, F(szEyeShadowTemplate), AFF_TPL_EYESHADOW}};

// Builds a Section whose keyCount is the element count of its key table, so adding an entry to a
// table needs no separate count.
#define SEC(name, tab, one) {name, tab, static_cast<int>(sizeof(tab) / sizeof(tab[0])), one}
// Headers are looked up in this order. Entries with a null table and zero keys are still
// recognised so that their lines are skipped: TryKeys never matches under them, and the next line
// starting with '[' ends them.
const Section kSections[] = {
    SEC("ParamType", kParamType, true),     SEC("SkinRegion", kSkinRegion, true),
    SEC("Depoush", kDepoush, true),        SEC("DeBlemish", kDeBlemish, false),
    SEC("SkinWhiten", kSkinWhiten, false),  {"Fundation", nullptr, 0, false},
    SEC("SkinSoften", kSkinSoften, false),  {"SkinColor", nullptr, 0, false},
    {"AntiShine", nullptr, 0, false},       SEC("Blush", kBlush, false),
    SEC("MouthRegion", kMouthRegion, true), SEC("TeethWhiten", kTeethWhiten, false),
    SEC("Lipstick", kLipstick, false),      SEC("Smile", kSmile, false),
    SEC("EyeRegion", kEyeRegion, true),     SEC("EyeBrown", kEyeBrown, false),
    SEC("EyeBrighten", kEyeBrighten, false), SEC("Iris", kIris, false),
    {"CatchLight", nullptr, 0, false},      SEC("ContactLens", kContactLens, false),
    SEC("EyeLash", kEyeLash, false),        SEC("EyeLiner", kEyeLiner, false),
    SEC("EyeShadow", kEyeShadow, false),    SEC("EyeEnlarger", kEyeEnlarger, false),
    SEC("FaceRegion", kFaceRegion, true),   SEC("TZone", kTZone, false),
    SEC("SlenderFace", kSlenderFace, false), SEC("CheekUp", kCheekUp, false),
};
#undef SEC

// Templates loaded from files, in load order: bit, name field, directory slot, buffer, model.
struct TemplateLoad {
  // Reload bit; parse_model_param and aff_load_templates load this template only when the bit is
  // set in their mask.
  MDWord bit;
  // Offset of the template name field inside AffParamBlock, read from the active block at load
  // time.
  size_t nameOffset;
  // Directory slot passed to aff_template_path to pick the sub-directory joined after the root
  // directory.
  MLong dirSlot;
  // Index into ctx->pPlane and g_affPlaneSizes for the buffer the file is loaded into.
  int plane;
  // Index into ctx->models of the record LoadModelFromFile fills.
  int model;
};
// Each entry's bit is the same one set by the matching Template key in the section tables above.
const TemplateLoad kTemplateLoads[] = {
    {AFF_TPL_BLUSH, F(szBlushTemplate), AFF_DIR_BLUSH, 0, AFF_MODEL_BLUSH},
    {AFF_TPL_LIPSTICK, F(szLipstickTemplate), AFF_DIR_LIPSTICK, 1, AFF_MODEL_LIPSTICK},
    {AFF_TPL_IRIS, F(szIrisTemplate), AFF_DIR_IRIS, 2, AFF_MODEL_IRIS},
    {AFF_TPL_EYELASH_UPPER, F(szEyeLashUpperTemplate), AFF_DIR_EYELASH_UPPER, 4, AFF_MODEL_EYELASH_UPPER},
    {AFF_TPL_EYELASH_LOWER, F(szEyeLashLowerTemplate), AFF_DIR_EYELASH_LOWER, 5, AFF_MODEL_EYELASH_LOWER},
    {AFF_TPL_EYELINE_UPPER, F(szEyeLinerUpperTemplate), AFF_DIR_EYELINE_UPPER, 6, AFF_MODEL_EYELINE_UPPER},
    {AFF_TPL_EYELINE_LOWER, F(szEyeLinerLowerTemplate), AFF_DIR_EYELINE_LOWER, 7, AFF_MODEL_EYELINE_LOWER},
    {AFF_TPL_EYESHADOW, F(szEyeShadowTemplate), AFF_DIR_EYESHADOW, 3, AFF_MODEL_EYESHADOW},
    {AFF_TPL_CONTACTLENS, F(szContactLensTemplate), AFF_DIR_CONTACTLENS, 8, AFF_MODEL_CONTACTLENS},
};
#undef F

// Keys searched by ReadDirConfig, indexed by directory slot; on each line they are tried in this
// order.
const char *const kDirKeys[AFF_DIR_SLOTS] = {
    "TemplateRootDir=", "BlushDir=",        "LipstickDir=",     "IrisDir=",
    "CatchLightDir=",   "ContactLensDir=",  "EyeLashUpperDir=", "EyeLashLowerDir=",
    "EyeLineUpperDir=", "EyeLineLowerDir=", "EyeShadowDir=",    "EyeBrowDir="};

// The six characters the C locale treats as white space.
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
// Value of one hexadecimal digit in either case, or -1, which ends ParseHex's digit run.
inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A big image mode of exactly 1 selects bigParams; any other value, including 0, selects params.
// Parsing, template loading and saving all go through this choice.
AffParamBlock *ActiveBlock(FaceContext *ctx) { return ctx->lBigImageMode == 1 ? &ctx->bigParams : &ctx->params; }

// "%d": optional white space and sign, then decimal digits; values outside 32 bits are refused.
bool ParseInt(const char *s, MLong *out) {
  while (IsSpace(*s)) ++s;
  bool neg = false;
  if (*s == '+' || *s == '-') neg = (*s++ == '-');
  // At least one digit must follow the optional sign, so "-" or "+x" alone is refused.
  if (*s < '0' || *s > '9') return false;
  int64_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + (*s - '0');
    // The magnitude may reach INT32_MAX + 1 so that "-2147483648" parses; stopping here also keeps
    // v from overflowing on long digit runs.
    if (v > static_cast<int64_t>(INT32_MAX) + 1) return false;
  }
  // "2147483648" passes the loop but is refused below as a positive value; negated it becomes
  // INT32_MIN and is kept. Text after the digits is ignored, so "50abc" gives 50.
  if (neg) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  *out = static_cast<MLong>(v);
  return true;
}

// "%x" after the "#": hexadecimal digits, at most 32 bits.
bool ParseHex(const char *s, MDWord *out) {
  while (IsSpace(*s)) ++s;
  if (HexDigit(*s) < 0) return false;
  uint64_t v = 0;
  for (int d; (d = HexDigit(*s)) >= 0; ++s) {
    v = (v << 4) | static_cast<uint64_t>(d);
    // A ninth significant digit overflows, but leading zeros do not, so "000000FF" gives 0xFF.
    // Text after the digits is ignored, so "ff8800 x" gives 0xFF8800.
    if (v > 0xFFFFFFFFu) return false;
  }
  *out = static_cast<MDWord>(v);
  return true;
}

// "%s": the characters up to the first white space, 1 to 255 of them.
bool ParseWord(const char *s, char *out) {
  while (IsSpace(*s)) ++s;
  size_t n = 0;
  while (s[n] != '\0' && !IsSpace(s[n])) ++n;
  // An empty value or one of AFF_NAME_LEN characters or more is refused with out untouched; an
  // accepted word plus its terminator always fits an AFF_NAME_LEN buffer.
  if (n == 0 || n >= AFF_NAME_LEN) return false;
  std::memcpy(out, s, n);
  out[n] = '\0';
  return true;
}

// Headers must start in the first column. The header word runs from after '[' to the first white
// space. "[Blush]" gives the word "Blush]", which matches with n = 5 because word[5] is ']' and
// word[6] ends it. "[BlushX]" fails on word[5], and "[Blush] extra" matches because the word stops
// at the space.
const Section *MatchHeader(const char *line) {
  if (line[0] != '[') return nullptr;
  char word[AFF_NAME_LEN];
  if (!ParseWord(line + 1, word)) return nullptr;
  for (const Section &sec : kSections) {
    const size_t n = MSCsLen(sec.name);
    if (MSCsNICmp(word, sec.name, n) == 0 && word[n] == ']' && word[n + 1] == '\0') return &sec;
  }
  return nullptr;
}

// Tries a line against the keys of a section; true when one matched and its value was taken.
bool TryKeys(const Section *sec, const char *line, AffParamBlock *block, MDWord *bits) {
  auto *base = reinterpret_cast<MByte *>(block);
  for (int i = 0; i < sec->keyCount; ++i) {
    const Key &k = sec->keys[i];
    const size_t n = MSCsLen(k.prefix);
    // Prefixes are compared from the line's first character, so indented keys do not match; the
    // prefix includes "=" (and "#"), so "Enable=" cannot match "EnableX=".
    if (MSCsNCmp(line, k.prefix, n) != 0) continue;
    const char *v = line + n;
    switch (k.kind) {
      case Kind::Int: {
        MLong x;
        // A value that does not parse makes the line count as unmatched and leaves the field
        // unchanged.
        if (!ParseInt(v, &x)) continue;
        // The colour lists hold four entries.
        if ((k.offset == offsetof(AffParamBlock, lBlushColorNum) ||
             k.offset == offsetof(AffParamBlock, lEyeShadowColorNum)) &&
            (x < 0 || x > AFF_MAX_COLORS))
          continue;
        std::memcpy(base + k.offset, &x, sizeof x);
        return true;
      }
      case Kind::Hex: {
        MDWord x;
        if (!ParseHex(v, &x)) continue;
        std::memcpy(base + k.offset, &x, sizeof x);
        return true;
      }
      case Kind::Str: {
        char word[AFF_NAME_LEN];
        if (!ParseWord(v, word)) continue;
        char *field = reinterpret_cast<char *>(base + k.offset);
        // The name is rewritten and its reload bit set only when it differs from the stored name,
        // so repeating the current name in the text triggers no template load; the line still
        // counts as matched.
        if (MSCsNICmp(word, field, AFF_NAME_LEN) != 0) {
          // The whole field is rewritten, so no bytes of a longer earlier name stay behind it.
          std::memset(field, 0, AFF_NAME_LEN);
          std::memcpy(field, word, MSCsLen(word));
          *bits |= k.bit;
        }
        return true;
      }
    }
  }
  // False lets parse_model_param treat the line as a possible header.
  return false;
}

// Fills ctx->szDir from "key=value" lines; slots whose keys are absent keep their previous
// contents, and a null text leaves every slot as it was.
void ReadDirConfig(FaceContext *ctx, const char *text) {
  if (text == nullptr) return;
  char line[AFF_LINE_SIZE];
  const char *p = text;
  while (*p != '\0') {
    p = read_line(p, line, sizeof line);
    for (int slot = 0; slot < AFF_DIR_SLOTS; ++slot) {
      // The key may appear anywhere in the line, not only at its start; the value runs to the end
      // of the line, spaces included, with only a trailing '\r' removed by read_line.
      const char *at = MSCsStr(line, kDirKeys[slot]);
      if (at == nullptr) continue;
      const char *value = at + MSCsLen(kDirKeys[slot]);
      const size_t n = MSCsLen(value);
      // The copy includes the terminator; a value of AFF_NAME_LEN characters or more leaves the
      // slot unchanged.
      if (n < AFF_NAME_LEN) std::memcpy(ctx->szDir[slot], value, n + 1);
      break;  // the first key found decides (an over-long value keeps the slot)
    }
  }
}

// Loads one file template of the active block into its buffer and model record.
MLong LoadTemplate(FaceContext *ctx, const TemplateLoad &t) {
  // The name comes from whichever block ActiveBlock picks at call time, so the big image mode must
  // be set before loading.
  const auto *block = reinterpret_cast<const MByte *>(ActiveBlock(ctx));
  const char *name = reinterpret_cast<const char *>(block + t.nameOffset);
  char path[AFF_NAME_LEN];
  AfmModel *model = &ctx->models[t.model];
  if (aff_template_path(ctx, t.dirSlot, name, path, sizeof path) != 0) {
    // When the path does not fit or cannot be built, the model record is cleared and no file is
    // read.
    std::memset(model, 0, sizeof *model);
    return -1;
  }
  // Otherwise the result is LoadModelFromFile's, passed through unchanged.
  return LoadModelFromFile(ctx->pPlane[t.plane], g_affPlaneSizes[t.plane], path, model, nullptr);
}

// Bounded text writer: every append is checked, an overflow marks the whole text as failed.
struct Writer {
  char *out;
  size_t size;
  size_t used = 0;
  bool failed = false;
  // Appends one formatted line ending in "\r\n"; after the first failure every later call does
  // nothing.
  void Line(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (failed) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(out + used, size - used, fmt, ap);
    va_end(ap);
    // Room is needed for the text, "\r\n" and the terminator: with 10 bytes left, n = 7 fits (nine
    // characters, terminator in the tenth byte), while n = 8 fails. A truncated piece may remain
    // in the buffer; aff_save_model clears it on failure.
    if (n < 0 || static_cast<size_t>(n) + 2 >= size - used) {
      failed = true;
      return;
    }
    used += static_cast<size_t>(n);
    out[used++] = '\r';
    out[used++] = '\n';
    out[used] = '\0';
  }
};

void WriteColors(Writer &w, MLong count, const MDWord *colors) {
  // Counts are clamped to 0..AFF_MAX_COLORS so only stored colour entries are written; -1 writes
  // none, 9 writes AFF_MAX_COLORS.
  const MLong n = count < 0 ? 0 : (count > AFF_MAX_COLORS ? AFF_MAX_COLORS : count);
  for (MLong i = 0; i < n; ++i) w.Line("Color_%d=#%x", static_cast<int>(i), colors[i]);
}

}  // namespace

extern "C" {

// Copies one line of src into dst and returns where the next line starts: just past the '\n', or
// at the terminating '\0' on the last line, so callers loop until *p is '\0'.
const MChar *read_line(const MChar *src, MChar *dst, MLong dstSize) {
  // With no room in dst, src is returned unmoved and dst is left untouched.
  if (dst == nullptr || dstSize < 1) return src;
  dst[0] = '\0';
  // A null src leaves dst empty and is returned as it came.
  if (src == nullptr) return src;
  MLong n = 0;
  const MChar *p = src;
  for (; *p != '\0' && *p != '\n'; ++p) {
    if (n < dstSize - 1) dst[n++] = *p;  // the rest of an over-long line is dropped
  }
  dst[n] = '\0';
  // One trailing '\r' is removed, so "\r\n" line ends read like "\n". Example:
  // "Enable=1\r\nnIntensity=50" gives "Enable=1" and returns a pointer to "nIntensity=50".
  if (n > 0 && dst[n - 1] == '\r') dst[n - 1] = '\0';
  return *p == '\n' ? p + 1 : p;
}

// Zeroes the whole block, so every switch is off, every colour and count is 0 and every template
// name is empty, then sets each listed intensity to 50; a null block is ignored.
void aff_default_params(AffParamBlock *b) {
  if (b == nullptr) return;
  std::memset(b, 0, sizeof *b);
  b->lDeBlemishIntensity = 50;
  b->lDepoushIntensity = 50;
  b->lSkinWhitenIntensity = 50;
  b->lSkinSoftenIntensity = 50;
  b->lBlushIntensity = 50;
  b->lSmileIntensity = 50;
  b->lTeethWhitenIntensity = 50;
  b->lLipstickIntensity = 50;
  b->lLipGlossIntensity = 50;
  b->lEyeLinerIntensity = 50;
  b->lEyeLashIntensity = 50;
  b->lEyeShadowIntensity = 50;
  b->lEyeShadowFlashIntensity = 50;
  b->lIrisIntensity = 50;
  b->lEyeBrightenIntensity = 50;
  b->lEyeEnlargerIntensity = 50;
  b->lSlenderFaceIntensity = 50;
  b->lCheekUpIntensity = 50;
  b->lTZoneIntensity = 50;
}

// Builds "root/dir/name", dropping any part whose directory string is empty. Returns -1 when an
// argument is null or out of range, or when the path would not fit, in which case out is left
// empty.
MLong aff_template_path(const FaceContext *ctx, MLong dirSlot, const MChar *name, MChar *out, MLong outSize) {
  if (ctx == nullptr || name == nullptr || out == nullptr || outSize < 1 || dirSlot < 0 ||
      dirSlot >= AFF_DIR_SLOTS)
    return -1;
  const char *root = ctx->szDir[AFF_DIR_ROOT];
  const char *dir = ctx->szDir[dirSlot];
  const bool haveRoot = root[0] != '\0', haveDir = dir[0] != '\0';
  // The whole path must fit: it is measured before it is written.
  const int64_t need = (haveRoot ? MSCsLen(root) + 1 : 0) + (haveDir ? MSCsLen(dir) + 1 : 0) + MSCsLen(name);
  out[0] = '\0';
  if (need >= outSize) return -1;
  if (haveRoot && haveDir)
    MSSnprintf(out, outSize, "%s/%s/%s", root, dir, name);
  else if (haveRoot)
    MSSnprintf(out, outSize, "%s/%s", root, name);
  else if (haveDir)
    MSSnprintf(out, outSize, "%s/%s", dir, name);
  else
    MSSnprintf(out, outSize, "%s", name);
  return 0;
}

// Reads sectioned text into the active block: only keys present change fields, others keep their
// values. Name changes are collected as reload bits, the matching templates are loaded, and the
// bits are reported through bits when it is non-null. Returns 0 for any non-null ctx, even when
// template loads fail; null text reads as empty.
MLong parse_model_param(FaceContext *ctx, const MChar *text, MDWord *bits) {
  if (ctx == nullptr) return -1;
  AffParamBlock *block = ActiveBlock(ctx);
  MDWord changed = 0;
  // kSeek waits for a header; kOneKey tries only the line right after a oneKey header; kMulti
  // tries every line until an unmatched line that starts with '['.
  enum { kSeek, kOneKey, kMulti } state = kSeek;
  const Section *cur = nullptr;
  char line[AFF_LINE_SIZE];
  const char *p = text != nullptr ? text : "";
  bool again = false;  // the current line is examined once more as a header
  // again keeps the loop going after the text is exhausted, so a header on the last line that
  // ended a section is still examined.
  while (again || *p != '\0') {
    if (!again) p = read_line(p, line, sizeof line);
    again = false;
    if (state == kSeek) {
      if ((cur = MatchHeader(line)) != nullptr) state = cur->oneKey ? kOneKey : kMulti;
    } else if (state == kOneKey) {
      state = kSeek;
      // The section is left whether or not the line matched; an unmatched line gets a second look
      // as a header, so "[SkinRegion]\n[Blush]" still opens Blush.
      again = !TryKeys(cur, line, block, &changed);
    } else if (!TryKeys(cur, line, block, &changed) && line[0] == '[') {
      state = kSeek;
      again = true;
    }
  }
  // Loaded in table order; load failures are not reported by this function.
  for (const TemplateLoad &t : kTemplateLoads) {
    if (changed & t.bit) LoadTemplate(ctx, t);
  }
  if (bits != nullptr) *bits = changed;
  return 0;
}

// Loads each template whose bit is in bits, carrying on after a failure; returns -1 if any of them
// failed, otherwise 0, including when no bit matches.
MLong aff_load_templates(FaceContext *ctx, MDWord bits) {
  if (ctx == nullptr) return -1;
  MLong result = 0;
  for (const TemplateLoad &t : kTemplateLoads) {
    if ((bits & t.bit) != 0 && LoadTemplate(ctx, t) != 0) result = -1;
  }
  return result;
}

// Directories are read before parsing so templates loaded during the parse use the new paths. The
// active block is reset to defaults first, so keys missing from the text take default values, and
// any Template key with a non-empty name differs from the cleared name and sets its bit.
MLong aff_load_model(FaceContext *ctx, const MChar *paramText, const MChar *dirConfig) {
  if (ctx == nullptr || paramText == nullptr) return -1;
  ReadDirConfig(ctx, dirConfig);
  aff_default_params(ActiveBlock(ctx));
  MDWord bits = 0;
  const MLong r = parse_model_param(ctx, paramText, &bits);
  // Only the bits of names that changed during this parse are stored as pending.
  ctx->dwPendingModels = bits;
  return r;
}

// A caller's block may hold unterminated names or colour counts beyond the four entries.
void aff_sanitize_param_block(AffParamBlock *p) {
  // Forcing the last byte of each name to '\0' keeps later string reads inside the field; shorter
  // names are unchanged. p must be non-null.
  char *names[] = {p->szBlushTemplate,         p->szLipstickTemplate,      p->szEyeBrowTemplate,
                   p->szEyeLinerUpperTemplate, p->szEyeLinerLowerTemplate, p->szEyeLashUpperTemplate,
                   p->szEyeLashLowerTemplate,  p->szEyeShadowTemplate,     p->szIrisTemplate,
                   p->szContactLensTemplate};
  for (char *n : names) n[AFF_NAME_LEN - 1] = '\0';
  // Example: a count of 7 becomes AFF_MAX_COLORS and -1 becomes 0.
  for (MLong *c : {&p->lBlushColorNum, &p->lEyeShadowColorNum}) {
    if (*c < 0) *c = 0;
    if (*c > AFF_MAX_COLORS) *c = AFF_MAX_COLORS;
  }
}

// Copies a caller's block into params, whatever the big image mode, and loads all nine file
// templates from it regardless of which names changed. Returns -1 if any load failed; the copied
// block stays in place either way.
MLong aff_load_model_struct(FaceContext *ctx, const AffParamBlock *block, const MChar *dirConfig) {
  if (ctx == nullptr || block == nullptr) return -1;
  ReadDirConfig(ctx, dirConfig);
  std::memcpy(&ctx->params, block, sizeof ctx->params);
  aff_sanitize_param_block(&ctx->params);
  // Every bit is marked pending, not only those of changed names.
  ctx->dwPendingModels = 0xFFFFFFFFu;
  const MLong saved = ctx->lBigImageMode;
  // LoadTemplate reads names through ActiveBlock, so the mode is forced to 0 for the loads to use
  // params, then restored.
  ctx->lBigImageMode = 0;
  MLong result = 0;
  for (const TemplateLoad &t : kTemplateLoads) {
    if (LoadTemplate(ctx, t) != 0) result = -1;
  }
  ctx->lBigImageMode = saved;
  return result;
}

// Copies params, not bigParams, whatever the big image mode.
MLong aff_get_model_struct(FaceContext *ctx, AffParamBlock *out) {
  if (ctx == nullptr || out == nullptr) return -1;
  std::memcpy(out, &ctx->params, sizeof *out);
  return 0;
}

// Writes the active block as sectioned text in kSections order with "\r\n" line ends. Returns -1
// with out emptied when the text does not fit, otherwise 0.
MLong aff_save_model(FaceContext *ctx, MChar *out, MLong outSize) {
  if (ctx == nullptr || out == nullptr || outSize < 1) return -1;
  const AffParamBlock &b = *ActiveBlock(ctx);
  Writer w{out, static_cast<size_t>(outSize)};
  out[0] = '\0';
  w.Line("[ParamType]");
  // The type is written as 0 whatever lParamType holds.
  w.Line("Type=0");
  w.Line("[SkinRegion]");
  w.Line("Enable=%d", b.lSkinRegionEnable);
  w.Line("[Depoush]");
  w.Line("Enable=%d", b.lDepoushEnable);
  w.Line("nIntensity=%d", b.lDepoushIntensity);
  w.Line("[DeBlemish]");
  w.Line("Enable=%d", b.lDeBlemishEnable);
  w.Line("nIntensity=%d", b.lDeBlemishIntensity);
  w.Line("[SkinWhiten]");
  w.Line("Enable=%d", b.lSkinWhitenEnable);
  w.Line("nIntensity=%d", b.lSkinWhitenIntensity);
  // Sections with no keys in kSections are written with fixed values; parse_model_param skips
  // their lines.
  w.Line("[Fundation]");
  w.Line("Enable=0");
  w.Line("nIntensity=50");
  w.Line("Color=16179196");
  w.Line("[SkinSoften]");
  w.Line("Enable=%d", b.lSkinSoftenEnable);
  w.Line("nIntensity=%d", b.lSkinSoftenIntensity);
  w.Line("[SkinColor]");
  w.Line("Enable=0");
  w.Line("nIntensity=50");
  w.Line("[AntiShine]");
  w.Line("Enable=0");
  w.Line("nIntensity=60");
  w.Line("[Blush]");
  w.Line("Enable=%d", b.lBlushEnable);
  w.Line("nIntensity=%d", b.lBlushIntensity);
  // Clamped to 0..4 like WriteColors does, so the written count matches the colour lines that
  // follow it.
  const MLong blushN = b.lBlushColorNum < 0 ? 0 : (b.lBlushColorNum > 4 ? 4 : b.lBlushColorNum);
  w.Line("ColorNum=%d", blushN);
  WriteColors(w, blushN, b.dwBlushColor);
  // %.255s bounds the read of a name field even when it holds no terminator.
  w.Line("Template=%.255s", b.szBlushTemplate);
  w.Line("[MouthRegion]");
  w.Line("Enable=%d", b.lMouthRegionEnable);
  w.Line("[TeethWhiten]");
  w.Line("Enable=%d", b.lTeethWhitenEnable);
  w.Line("nIntensity=%d", b.lTeethWhitenIntensity);
  w.Line("[Lipstick]");
  w.Line("Enable=%d", b.lLipstickEnable);
  w.Line("nIntensity=%d", b.lLipstickIntensity);
  w.Line("Color=#%x", b.dwLipstickColor);
  w.Line("GlossEnable=%d", b.lLipGlossEnable);
  w.Line("nGlossIntensity=%d", b.lLipGlossIntensity);
  w.Line("Template=%.255s", b.szLipstickTemplate);
  w.Line("[Smile]");
  w.Line("Enable=%d", b.lSmileEnable);
  w.Line("nIntensity=%d", b.lSmileIntensity);
  w.Line("[EyeRegion]");
  w.Line("Enable=%d", b.lEyeRegionEnable);
  w.Line("[EyeBrown]");
  w.Line("Enable=%d", b.lEyeBrowEnable);
  w.Line("nIntensity=%d", b.lEyeBrowIntensity);
  w.Line("Color=#%x", b.dwEyeBrowColor);
  w.Line("Template=%.255s", b.szEyeBrowTemplate);
  w.Line("ThicknessEnable=%d", b.lEyeBrowThicknessEnable);
  w.Line("nThicknessIntensity=%d", b.lEyeBrowThicknessIntensity);
  // The text always closes the brow section with the stock brow settings; a reader of it takes them.
  w.Line("Enable=0");
  w.Line("nIntensity=5");
  w.Line("Color=#917573");
  w.Line("Template=eyebrown4.bmp");
  w.Line("ThicknessEnable=1");
  w.Line("nThicknessIntensity=50");
  w.Line("[EyeBrighten]");
  w.Line("Enable=%d", b.lEyeBrightenEnable);
  w.Line("nIntensity=%d", b.lEyeBrightenIntensity);
  w.Line("[Iris]");
  w.Line("Enable=%d", b.lIrisEnable);
  w.Line("nIntensity=%d", b.lIrisIntensity);
  w.Line("Color=#%x", b.dwIrisColor);
  w.Line("Template=%.255s", b.szIrisTemplate);
  w.Line("[CatchLight]");
  w.Line("Enable=0");
  w.Line("nIntensity=50");
  w.Line("Template=");
  w.Line("[ContactLens]");
  w.Line("Enable=%d", b.lContactLensEnable);
  w.Line("nIntensity=%d", b.lContactLensIntensity);
  w.Line("Template=%.255s", b.szContactLensTemplate);
  w.Line("[EyeLash]");
  w.Line("Enable=%d", b.lEyeLashEnable);
  w.Line("nIntensity=%d", b.lEyeLashIntensity);
  w.Line("bDown=%d", b.lEyeLashDown);
  w.Line("Color=#%x", b.dwEyeLashColor);
  w.Line("Template_Upper=%.255s", b.szEyeLashUpperTemplate);
  w.Line("Template_Lower=%.255s", b.szEyeLashLowerTemplate);
  w.Line("[EyeLiner]");
  w.Line("Enable=%d", b.lEyeLinerEnable);
  w.Line("nIntensity=%d", b.lEyeLinerIntensity);
  w.Line("bDown=%d", b.lEyeLinerDown);
  w.Line("Color=#%x", b.dwEyeLinerColor);
  w.Line("Template_Upper=%.255s", b.szEyeLinerUpperTemplate);
  w.Line("Template_Lower=%.255s", b.szEyeLinerLowerTemplate);
  w.Line("[EyeShadow]");
  w.Line("Enable=%d", b.lEyeShadowEnable);
  w.Line("nIntensity=%d", b.lEyeShadowIntensity);
  const MLong shadowN = b.lEyeShadowColorNum < 0 ? 0 : (b.lEyeShadowColorNum > 4 ? 4 : b.lEyeShadowColorNum);
  w.Line("ColorNum=%d", shadowN);
  WriteColors(w, shadowN, b.dwEyeShadowColor);
  w.Line("FlashIntensity=%d", b.lEyeShadowFlashIntensity);
  w.Line("FlashEnable=%d", b.lEyeShadowFlashEnable);
  w.Line("Template=%.255s", b.szEyeShadowTemplate);
  w.Line("[EyeEnlarger]");
  w.Line("Enable=%d", b.lEyeEnlargerEnable);
  w.Line("nIntensity=%d", b.lEyeEnlargerIntensity);
  w.Line("[FaceRegion]");
  w.Line("Enable=%d", b.lFaceRegionEnable);
  w.Line("[TZone]");
  w.Line("Enable=%d", b.lTZoneEnable);
  w.Line("nIntensity=%d", b.lTZoneIntensity);
  w.Line("[SlenderFace]");
  w.Line("Enable=%d", b.lSlenderFaceEnable);
  w.Line("nIntensity=%d", b.lSlenderFaceIntensity);
  w.Line("[CheekUp]");
  w.Line("Enable=%d", b.lCheekUpEnable);
  w.Line("nIntensity=%d", b.lCheekUpIntensity);
  // A failed writer stops appending, so the buffer may hold a partial text; it is cleared so
  // callers get either the whole text or an empty string.
  if (w.failed) {
    out[0] = '\0';
    return -1;
  }
  return 0;
}

}  // extern "C"
