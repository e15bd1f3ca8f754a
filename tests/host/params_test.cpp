/*
 * Drives the face-parameter text reader and writer through gtest tables: line splitting, the
 * section-and-key parser, directory configuration and template paths, text output and its round
 * trip, and loading from a struct. Each case builds its own context through HeapContext, so no
 * parsed state leaks between cases. Tests that load template files first install a stdio file
 * backend and check the opens and the open count it records. They remove that backend with
 * sp_host_set_file_backend(nullptr) before the host object goes out of scope.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "aff_context.h"
#include "stdio_backend.h"

namespace {

// Owns one context from aff_init for a test's lifetime; the destructor hands it back to aff_done
// even when a check has failed.
struct HeapContext {
  FaceContext *ctx = nullptr;
  HeapContext() { EXPECT_EQ(0, aff_init(nullptr, &ctx)); }
  ~HeapContext() { aff_done(&ctx); }
};

TEST(ReadLine, Table) {
  struct Case {
    const char *src;
    const char *line;
    // advance counts every byte consumed, the line ending included: "abc\r\ndef" gives 3
    // characters plus CR and LF, so 5.
    size_t advance;
  } cases[] = {
      {"abc\r\ndef", "abc", 5}, {"abc\ndef", "abc", 4}, {"abc", "abc", 3}, {"\nx", "", 1},
      {"", "", 0},              {"a\r\r\n", "a\r", 4}, {"\r\n", "", 2},
  };
  // Only a CR directly before the LF is stripped: "a\r\r\n" keeps one CR in the line and still
  // advances 4, and empty input advances 0.
  for (const Case &c : cases) {
    char dst[512];
    const char *next = read_line(c.src, dst, sizeof dst);
    EXPECT_STREQ(dst, c.line) << c.src;
    EXPECT_EQ(static_cast<size_t>(next - c.src), c.advance) << c.src;
  }
  // A line longer than the buffer is cut; the reader still moves past all of it.
  std::string longLine(700, 'x');
  longLine += "\nnext";
  char small[8];
  const char *next = read_line(longLine.c_str(), small, sizeof small);
  // An 8-byte buffer holds 7 characters plus the terminator, yet the returned pointer lands past
  // the newline, on "next".
  EXPECT_STREQ(small, "xxxxxxx");
  EXPECT_STREQ(next, "next");
}

using Check = std::function<void(const AffParamBlock &)>;

// Each case parses its text into a fresh context and checks only the fields it names; fields the
// text leaves alone keep their defaults, such as an intensity of 50.
TEST(ParamText, ParseTable) {
  struct Case {
    const char *name;
    std::string text;
    Check check;
  } cases[] = {
      {"plain keys", "[Blush]\nEnable=1\nnIntensity=70\nColorNum=2\nColor_0=#ff8000\nColor_1=#ABCDEF\n",
       [](const AffParamBlock &b) {
         EXPECT_EQ(b.lBlushEnable, 1);
         EXPECT_EQ(b.lBlushIntensity, 70);
         EXPECT_EQ(b.lBlushColorNum, 2);
         EXPECT_EQ(b.dwBlushColor[0], 0xff8000u);
         EXPECT_EQ(b.dwBlushColor[1], 0xabcdefu);
       }},
      {"crlf and lower-case header", "[blush]\r\nEnable=1\r\n[SMILE]\r\nnIntensity=12\r\n",
       [](const AffParamBlock &b) {
         EXPECT_EQ(b.lBlushEnable, 1);
         EXPECT_EQ(b.lSmileIntensity, 12);
       }},
      {"last line without line feed", "[Smile]\nEnable=1",
       [](const AffParamBlock &b) { EXPECT_EQ(b.lSmileEnable, 1); }},
      {"space before equals is no key", "[Smile]\nEnable =1\nnIntensity= 33\n",
       [](const AffParamBlock &b) {
         // With a space before '=', "Enable " is not a key, so the switch keeps its default 0.
         EXPECT_EQ(b.lSmileEnable, 0);
         EXPECT_EQ(b.lSmileIntensity, 33);  // white space after the key is allowed
       }},
      {"key case matters", "[Smile]\nenable=1\n", [](const AffParamBlock &b) { EXPECT_EQ(b.lSmileEnable, 0); }},
      {"header right after a one-key header", "[SkinRegion]\n[Blush]\nEnable=1\n",
       [](const AffParamBlock &b) {
         // The header directly after the one-key SkinRegion header is still taken as a header, so
         // Blush is read.
         EXPECT_EQ(b.lSkinRegionEnable, 0);
         EXPECT_EQ(b.lBlushEnable, 1);
       }},
      {"one-key section reads one line", "[SkinRegion]\nEnable=1\nEnable=0\n[MouthRegion]\nx\nEnable=1\n",
       [](const AffParamBlock &b) {
         // A one-key section reads only the line after its header: the second Enable=0 is ignored,
         // and MouthRegion's "x" line uses up its one read, so its Enable=1 is never seen.
         EXPECT_EQ(b.lSkinRegionEnable, 1);
         EXPECT_EQ(b.lMouthRegionEnable, 0);
       }},
      {"ParamType", "[ParamType]\nType=7\n", [](const AffParamBlock &b) { EXPECT_EQ(b.lParamType, 7); }},
      {"bad values leave fields", "[Smile]\nnIntensity=abc\nEnable=99999999999\n[Iris]\nColor=#zz\nColor=12\n",
       [](const AffParamBlock &b) {
         // Both bad values are refused: the non-numeric intensity keeps its default 50 and the
         // too-large switch keeps 0; neither Iris colour line changes the colour from 0.
         EXPECT_EQ(b.lSmileIntensity, 50);
         EXPECT_EQ(b.lSmileEnable, 0);
         EXPECT_EQ(b.dwIrisColor, 0u);
       }},
      {"signs and trailing text", "[CheekUp]\nEnable=-3\nnIntensity=+42abc\n",
       [](const AffParamBlock &b) {
         // A leading sign is accepted and trailing text after the digits is ignored, so "+42abc"
         // reads as 42.
         EXPECT_EQ(b.lCheekUpEnable, -3);
         EXPECT_EQ(b.lCheekUpIntensity, 42);
       }},
      {"colour counts beyond four refused", "[Blush]\nColorNum=5\n[EyeShadow]\nColorNum=-1\nColorNum=4\n",
       [](const AffParamBlock &b) {
         // Only colour counts from 0 to 4 are accepted: 5 and -1 are refused, 4 is stored.
         EXPECT_EQ(b.lBlushColorNum, 0);
         EXPECT_EQ(b.lEyeShadowColorNum, 4);
       }},
      {"unknown section and keys skipped", "[Foo]\nEnable=1\n[Smile]\nbar=1\nnIntensity=20\n[Nope]\nEnable=1\n",
       [](const AffParamBlock &b) {
         EXPECT_EQ(b.lSmileIntensity, 20);
         EXPECT_EQ(b.lSmileEnable, 0);
       }},
      {"sections with nothing stored", "[Fundation]\nEnable=1\nnIntensity=9\n[TZone]\nEnable=1\n",
       [](const AffParamBlock &b) {
         // The Fundation lines are parsed without storing anything, and TZone after them is still
         // read; its intensity keeps the default 50.
         EXPECT_EQ(b.lTZoneEnable, 1);
         EXPECT_EQ(b.lTZoneIntensity, 50);
       }},
      {"header word ends at white space", "[Smile] trailing words\nEnable=1\n[Smile]x\nEnable=0\n",
       [](const AffParamBlock &b) { EXPECT_EQ(b.lSmileEnable, 1); }},
      {"pouch section reads its switch only", "[Depoush]\nEnable=1\nnIntensity=66\n",
       [](const AffParamBlock &b) {
         // The pouch intensity key is never read, so it keeps its default 50 even though 66 was
         // given.
         EXPECT_EQ(b.lDepoushEnable, 1);
         EXPECT_EQ(b.lDepoushIntensity, 50);
       }},
      {"pouch section tries only the line after its header", "[Depoush]\nnIntensity=66\nEnable=1\n",
       [](const AffParamBlock &b) {
         // Only the line right after the pouch header is tried; nIntensity there is no switch, so
         // the later Enable=1 is missed.
         EXPECT_EQ(b.lDepoushEnable, 0);
         EXPECT_EQ(b.lDepoushIntensity, 50);
       }},
      {"header right after the pouch header", "[Depoush]\n[Smile]\nEnable=1\n[DeBlemish]\nnIntensity=9\n",
       [](const AffParamBlock &b) {
         // The header directly after the pouch header still starts Smile, and later sections parse
         // normally.
         EXPECT_EQ(b.lDepoushEnable, 0);
         EXPECT_EQ(b.lSmileEnable, 1);
         EXPECT_EQ(b.lDeBlemishIntensity, 9);
       }},
      {"multi-key sections", "[EyeShadow]\nFlashEnable=1\nFlashIntensity=3\n[Lipstick]\nGlossEnable=1\n"
                             "nGlossIntensity=8\nColor=#c0ffee\n[EyeLiner]\nbDown=1\n[EyeBrown]\nThicknessEnable=1\n"
                             "nThicknessIntensity=4\n",
       [](const AffParamBlock &b) {
         EXPECT_EQ(b.lEyeShadowFlashEnable, 1);
         EXPECT_EQ(b.lEyeShadowFlashIntensity, 3);
         EXPECT_EQ(b.lLipGlossEnable, 1);
         EXPECT_EQ(b.lLipGlossIntensity, 8);
         EXPECT_EQ(b.dwLipstickColor, 0xc0ffeeu);
         EXPECT_EQ(b.lEyeLinerDown, 1);
         EXPECT_EQ(b.lEyeBrowThicknessEnable, 1);
         EXPECT_EQ(b.lEyeBrowThicknessIntensity, 4);
       }},
      {"over-long lines are cut, not overrun", "[Smile]\nnIntensity=7" + std::string(900, ' ') + "x\nEnable=1\n",
       [](const AffParamBlock &b) {
         // The line is cut at the read buffer, yet 7 is parsed from its start, and the reader
         // moves past the whole line, so the next Enable=1 is read.
         EXPECT_EQ(b.lSmileIntensity, 7);
         EXPECT_EQ(b.lSmileEnable, 1);
       }},
      {"over-long template names are refused",
       "[Iris]\nTemplate=" + std::string(256, 'n') + "\n[Blush]\nTemplate=" + std::string(255, 'b') + "\n",
       [](const AffParamBlock &b) {
         // A 256-character name is refused and leaves the name empty; 255 characters is the
         // longest that is stored.
         EXPECT_STREQ(b.szIrisTemplate, "");
         EXPECT_EQ(strlen(b.szBlushTemplate), 255u);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HeapContext h;
    ASSERT_EQ(0, aff_load_model(h.ctx, c.text.c_str(), nullptr));
    // The check runs on the normal block, because lBigImageMode is off in a new context.
    c.check(h.ctx->params);
  }
}

// Loading replaces the whole block: the Smile switch set by hand goes back to its default after
// loading empty text.
TEST(ParamText, LoadModelResetsToDefaultsAndNullText) {
  HeapContext h;
  h.ctx->params.lSmileEnable = 1;
  ASSERT_EQ(0, aff_load_model(h.ctx, "", nullptr));
  AffParamBlock d;
  aff_default_params(&d);
  // The byte compare also covers padding and unused array slots, so loading must leave exactly
  // what aff_default_params writes.
  EXPECT_EQ(0, memcmp(&d, &h.ctx->params, sizeof d));
  EXPECT_EQ(d.lDepoushIntensity, 50);
  EXPECT_EQ(d.lEyeBrowIntensity, 0);
  EXPECT_EQ(d.lContactLensIntensity, 0);
  // A null text or a null context is refused with -1.
  EXPECT_EQ(-1, aff_load_model(h.ctx, nullptr, nullptr));
  EXPECT_EQ(-1, aff_load_model(nullptr, "", nullptr));
  // The full-resolution mode reads into the second block.
  h.ctx->lBigImageMode = 1;
  ASSERT_EQ(0, aff_load_model(h.ctx, "[Smile]\nEnable=1\n", nullptr));
  EXPECT_EQ(h.ctx->bigParams.lSmileEnable, 1);
  // In full-resolution mode only bigParams changes; params still holds the defaults from the
  // earlier load.
  EXPECT_EQ(h.ctx->params.lSmileEnable, 0);
}

// parse_model_param reports through bits which templates changed name, and loads a model file for
// each one it loads.
TEST(ParamText, TemplateBitsFollowNameChanges) {
  StdioHost host;
  InstallStdioBackend(&host);
  HeapContext h;
  MDWord bits = 0;
  ASSERT_EQ(0, parse_model_param(h.ctx, "[Lipstick]\nTemplate=lip1.bmp\n[ContactLens]\nTemplate=c.bmp\n", &bits));
  EXPECT_EQ(bits, AFF_TPL_LIPSTICK | AFF_TPL_CONTACTLENS);
  ASSERT_EQ(0, parse_model_param(h.ctx, "[Lipstick]\nTemplate=LIP1.BMP\n", &bits));
  // The name compare ignores case, and the stored name keeps its earlier spelling.
  EXPECT_EQ(bits, 0u) << "the same name ignoring case is no change";
  EXPECT_STREQ(h.ctx->params.szLipstickTemplate, "lip1.bmp");
  ASSERT_EQ(0, parse_model_param(h.ctx, "[EyeLash]\nTemplate_Upper=u.bmp\nTemplate_Lower=l.bmp\n[EyeLiner]\n"
                                        "Template_Upper=u.bmp\nTemplate_Lower=l.bmp\n[EyeShadow]\nTemplate=s.bmp\n"
                                        "[Iris]\nTemplate=i.bmp\n[Blush]\nTemplate=b.bmp\n[EyeBrown]\nTemplate=e.bmp\n",
                                 &bits));
  // Every template changed in this text except the two set earlier, and the brow is among the
  // reported bits.
  EXPECT_EQ(bits, AFF_TPL_ALL & ~(AFF_TPL_LIPSTICK | AFF_TPL_CONTACTLENS));
  // Each changed file template was looked for once, in the load order (the lens last); the brow never.
  const std::vector<std::string> order = {"lip1.ini", "c.ini", "b.ini", "i.ini", "u.ini",
                                          "l.ini",    "u.ini", "l.ini", "s.ini"};
  // host.opens builds up across all three calls; each expected file is a template name with .ini
  // in place of .bmp, and none appears for the brow.
  EXPECT_EQ(host.opens, order) << "one model file per loaded template, in the load order";
  sp_host_set_file_backend(nullptr);
}

// The configuration lines are read as key=value pairs, with CRLF or LF endings, and a line without
// '=' is skipped.
TEST(ParamText, DirectoryConfigurationAndPaths) {
  HeapContext h;
  FaceContext *ctx = h.ctx;
  const std::string cfg = "TemplateRootDir=/r\r\nBlushDir=blush\nnothing here\nIrisDir=\nLipstickDir=" +
                          std::string(300, 'x') + "\nEyeBrowDir=brow\n";
  strcpy(ctx->szDir[AFF_DIR_IRIS], "old");
  strcpy(ctx->szDir[AFF_DIR_LIPSTICK], "keep");
  ASSERT_EQ(0, aff_load_model(ctx, "", cfg.c_str()));
  EXPECT_STREQ(ctx->szDir[AFF_DIR_ROOT], "/r");
  EXPECT_STREQ(ctx->szDir[AFF_DIR_BLUSH], "blush");
  // "old" is written beforehand so the check shows that an empty value clears the slot instead of
  // leaving it.
  EXPECT_STREQ(ctx->szDir[AFF_DIR_IRIS], "") << "an empty value empties the slot";
  EXPECT_STREQ(ctx->szDir[AFF_DIR_LIPSTICK], "keep") << "an over-long value is refused";
  EXPECT_STREQ(ctx->szDir[AFF_DIR_EYEBROW], "brow");

  char path[256];
  ASSERT_EQ(0, aff_template_path(ctx, AFF_DIR_BLUSH, "b.bmp", path, sizeof path));
  // The path joins the root, the slot's directory and the name with '/'; an empty directory is
  // left out, as the Iris path shows.
  EXPECT_STREQ(path, "/r/blush/b.bmp");
  ASSERT_EQ(0, aff_template_path(ctx, AFF_DIR_IRIS, "i.bmp", path, sizeof path));
  EXPECT_STREQ(path, "/r/i.bmp");
  ctx->szDir[AFF_DIR_ROOT][0] = '\0';
  ASSERT_EQ(0, aff_template_path(ctx, AFF_DIR_BLUSH, "b.bmp", path, sizeof path));
  // With an empty root the path becomes relative, and with no directory either it is the bare
  // name.
  EXPECT_STREQ(path, "blush/b.bmp");
  ASSERT_EQ(0, aff_template_path(ctx, AFF_DIR_IRIS, "i.bmp", path, sizeof path));
  EXPECT_STREQ(path, "i.bmp");
  const std::string longName(250, 'n');
  // "blush/" plus 250 characters needs 257 bytes with the terminator, more than the 256-byte path,
  // so the call refuses with -1.
  EXPECT_EQ(-1, aff_template_path(ctx, AFF_DIR_BLUSH, longName.c_str(), path, sizeof path));
  // 12 is not an accepted slot index, so the call returns -1.
  EXPECT_EQ(-1, aff_template_path(ctx, 12, "x", path, sizeof path));
}

// The exact text written after loading kSourceText: every section in a fixed order with CRLF
// endings, Type=0, the pouch intensity 50, colours as lower-case hex without leading zeros (#a,
// #0), the Fundation colour in decimal without '#', and the stock brow lines after the loaded
// ones.
const char kExpectedText[] =
    "[ParamType]\r\nType=0\r\n[SkinRegion]\r\nEnable=1\r\n[Depoush]\r\nEnable=1\r\nnIntensity=50\r\n"
    "[DeBlemish]\r\nEnable=1\r\nnIntensity=42\r\n[SkinWhiten]\r\nEnable=0\r\nnIntensity=50\r\n"
    "[Fundation]\r\nEnable=0\r\nnIntensity=50\r\nColor=16179196\r\n[SkinSoften]\r\nEnable=1\r\nnIntensity=77\r\n"
    "[SkinColor]\r\nEnable=0\r\nnIntensity=50\r\n[AntiShine]\r\nEnable=0\r\nnIntensity=60\r\n"
    "[Blush]\r\nEnable=1\r\nnIntensity=50\r\nColorNum=2\r\nColor_0=#ff0000\r\nColor_1=#a\r\nTemplate=blush1.bmp\r\n"
    "[MouthRegion]\r\nEnable=0\r\n[TeethWhiten]\r\nEnable=0\r\nnIntensity=50\r\n"
    "[Lipstick]\r\nEnable=1\r\nnIntensity=60\r\nColor=#c00020\r\nGlossEnable=1\r\nnGlossIntensity=30\r\nTemplate=lip.bmp\r\n"
    "[Smile]\r\nEnable=0\r\nnIntensity=50\r\n[EyeRegion]\r\nEnable=0\r\n"
    "[EyeBrown]\r\nEnable=1\r\nnIntensity=3\r\nColor=#917573\r\nTemplate=brow.bmp\r\nThicknessEnable=1\r\n"
    "nThicknessIntensity=20\r\nEnable=0\r\nnIntensity=5\r\nColor=#917573\r\nTemplate=eyebrown4.bmp\r\n"
    "ThicknessEnable=1\r\nnThicknessIntensity=50\r\n[EyeBrighten]\r\nEnable=0\r\nnIntensity=50\r\n"
    "[Iris]\r\nEnable=0\r\nnIntensity=50\r\nColor=#0\r\nTemplate=\r\n"
    "[CatchLight]\r\nEnable=0\r\nnIntensity=50\r\nTemplate=\r\n"
    "[ContactLens]\r\nEnable=0\r\nnIntensity=0\r\nTemplate=\r\n"
    "[EyeLash]\r\nEnable=1\r\nnIntensity=50\r\nbDown=1\r\nColor=#0\r\nTemplate_Upper=up.bmp\r\nTemplate_Lower=lo.bmp\r\n"
    "[EyeLiner]\r\nEnable=0\r\nnIntensity=50\r\nbDown=0\r\nColor=#0\r\nTemplate_Upper=\r\nTemplate_Lower=\r\n"
    "[EyeShadow]\r\nEnable=1\r\nnIntensity=50\r\nColorNum=1\r\nColor_0=#123456\r\nFlashIntensity=50\r\n"
    "FlashEnable=0\r\nTemplate=shadow.bmp\r\n"
    "[EyeEnlarger]\r\nEnable=0\r\nnIntensity=50\r\n[FaceRegion]\r\nEnable=0\r\n"
    "[TZone]\r\nEnable=0\r\nnIntensity=50\r\n[SlenderFace]\r\nEnable=1\r\nnIntensity=15\r\n"
    "[CheekUp]\r\nEnable=0\r\nnIntensity=50\r\n";

// Upper-case hex, Type=7 and the pouch intensity 41 test what the writer normalises or drops.
const char kSourceText[] =
    "[ParamType]\nType=7\n[SkinRegion]\nEnable=1\n[Depoush]\nEnable=1\nnIntensity=41\n[DeBlemish]\nEnable=1\nnIntensity=42\n"
    "[SkinSoften]\nEnable=1\nnIntensity=77\n[Blush]\nEnable=1\nColorNum=2\nColor_0=#FF0000\nColor_1=#00000a\n"
    "Template=blush1.bmp\n[Lipstick]\nEnable=1\nnIntensity=60\nColor=#C00020\nGlossEnable=1\nnGlossIntensity=30\n"
    "Template=lip.bmp\n[EyeBrown]\nEnable=1\nnIntensity=3\nColor=#917573\nTemplate=brow.bmp\nThicknessEnable=1\n"
    "nThicknessIntensity=20\n[EyeLash]\nEnable=1\nbDown=1\nTemplate_Upper=up.bmp\nTemplate_Lower=lo.bmp\n"
    "[EyeShadow]\nEnable=1\nColorNum=1\nColor_0=#123456\nTemplate=shadow.bmp\n[SlenderFace]\nEnable=1\n"
    "nIntensity=15\n";

TEST(ParamText, WriteOrderAndRoundTrip) {
  HeapContext h;
  ASSERT_EQ(0, aff_load_model(h.ctx, kSourceText, nullptr));
  std::string out(16384, '\0');
  // The buffer starts zeroed, so c_str() below sees the written text with its terminator.
  ASSERT_EQ(0, aff_save_model(h.ctx, out.data(), static_cast<MLong>(out.size())));
  EXPECT_STREQ(out.c_str(), kExpectedText);

  // Reading the written text back gives the same block, except what the text does not carry: the
  // type (always written as 0), the pouch intensity (no key) and the brow fields, which the stock
  // brow lines at the end of their section set.
  AffParamBlock first = h.ctx->params;
  // The type was read as 7 even though the written text carries 0.
  EXPECT_EQ(first.lParamType, 7);
  ASSERT_EQ(0, aff_load_model(h.ctx, out.c_str(), nullptr));
  first.lParamType = 0;
  first.lEyeBrowEnable = 0;
  first.lEyeBrowIntensity = 5;
  first.dwEyeBrowColor = 0x917573;
  memset(first.szEyeBrowTemplate, 0, sizeof first.szEyeBrowTemplate);
  strcpy(first.szEyeBrowTemplate, "eyebrown4.bmp");
  first.lEyeBrowThicknessEnable = 1;
  first.lEyeBrowThicknessIntensity = 50;
  EXPECT_EQ(h.ctx->params.lDepoushIntensity, 50) << "the pouch intensity is written but never read";
  first.lDepoushIntensity = 50;
  // After these adjustments, reading the text back gives the loaded block byte for byte.
  EXPECT_EQ(0, memcmp(&first, &h.ctx->params, sizeof first));

  AffParamBlock got;
  ASSERT_EQ(0, aff_get_model_struct(h.ctx, &got));
  // aff_get_model_struct returns the current block as it stands, and a null destination is
  // refused.
  EXPECT_EQ(0, memcmp(&first, &got, sizeof got));
  EXPECT_EQ(-1, aff_get_model_struct(h.ctx, nullptr));
}

// Each case changes one field of a default block, writes the text, looks for the section as written
// and reads the text back: `back` is the value the field has then (a value the text carries survives).
TEST(ParamText, WriteTable) {
  struct Case {
    const char *name;
    std::function<void(AffParamBlock &)> set;
    const char *section;  // the section as it must appear in the text
    std::function<MLong(const AffParamBlock &)> field;
    // The field's value after the text is read back into the block.
    MLong back;
  } cases[] = {
      {"type is always written as 0", [](AffParamBlock &b) { b.lParamType = 7; }, "[ParamType]\r\nType=0\r\n",
       [](const AffParamBlock &b) { return b.lParamType; }, 0},
      {"pouch intensity written, not read back", [](AffParamBlock &b) { b.lDepoushIntensity = 41; },
       "[Depoush]\r\nEnable=0\r\nnIntensity=41\r\n[DeBlemish]",
       [](const AffParamBlock &b) { return b.lDepoushIntensity; }, 50},
      {"pouch switch survives", [](AffParamBlock &b) { b.lDepoushEnable = 1; }, "[Depoush]\r\nEnable=1\r\n",
       [](const AffParamBlock &b) { return b.lDepoushEnable; }, 1},
      {"blemish intensity survives", [](AffParamBlock &b) { b.lDeBlemishIntensity = 42; },
       "[DeBlemish]\r\nEnable=0\r\nnIntensity=42\r\n[SkinWhiten]",
       [](const AffParamBlock &b) { return b.lDeBlemishIntensity; }, 42},
      {"brow fields then the stock brow lines",
       [](AffParamBlock &b) {
         b.lEyeBrowEnable = 1;
         b.lEyeBrowIntensity = 70;
         b.dwEyeBrowColor = 0x102030;
         strcpy(b.szEyeBrowTemplate, "b.bmp");
       },
       "[EyeBrown]\r\nEnable=1\r\nnIntensity=70\r\nColor=#102030\r\nTemplate=b.bmp\r\nThicknessEnable=0\r\n"
       "nThicknessIntensity=0\r\nEnable=0\r\nnIntensity=5\r\nColor=#917573\r\nTemplate=eyebrown4.bmp\r\n"
       "ThicknessEnable=1\r\nnThicknessIntensity=50\r\n[EyeBrighten]",
       [](const AffParamBlock &b) { return b.lEyeBrowIntensity; }, 5},
      {"fixed sections", [](AffParamBlock &) {},
       "[Fundation]\r\nEnable=0\r\nnIntensity=50\r\nColor=16179196\r\n[SkinSoften]",
       [](const AffParamBlock &b) { return b.lSkinSoftenIntensity; }, 50},
      {"blush colours below the count", [](AffParamBlock &b) {
         // Only colours below the count are written: slot 1 is left at zero and written as #0, and
         // slot 3's 0x99 never appears.
         b.lBlushColorNum = 3;
         b.dwBlushColor[0] = 0xABCDEF;
         b.dwBlushColor[2] = 0x7;
         b.dwBlushColor[3] = 0x99;
       },
       "ColorNum=3\r\nColor_0=#abcdef\r\nColor_1=#0\r\nColor_2=#7\r\nTemplate=\r\n[MouthRegion]",
       [](const AffParamBlock &b) { return static_cast<MLong>(b.dwBlushColor[0]); }, 0xABCDEF},
      {"shadow colours and glitter", [](AffParamBlock &b) {
         b.lEyeShadowColorNum = 1;
         b.dwEyeShadowColor[0] = 0x10;
         b.lEyeShadowFlashIntensity = 9;
       },
       "[EyeShadow]\r\nEnable=0\r\nnIntensity=50\r\nColorNum=1\r\nColor_0=#10\r\nFlashIntensity=9\r\n"
       "FlashEnable=0\r\nTemplate=\r\n[EyeEnlarger]",
       [](const AffParamBlock &b) { return b.lEyeShadowFlashIntensity; }, 9},
      {"lens intensity survives", [](AffParamBlock &b) { b.lContactLensIntensity = 33; },
       "[ContactLens]\r\nEnable=0\r\nnIntensity=33\r\nTemplate=\r\n[EyeLash]",
       [](const AffParamBlock &b) { return b.lContactLensIntensity; }, 33},
      {"liner lower-lid flag survives", [](AffParamBlock &b) { b.lEyeLinerDown = 1; },
       "[EyeLiner]\r\nEnable=0\r\nnIntensity=50\r\nbDown=1\r\nColor=#0\r\n",
       [](const AffParamBlock &b) { return b.lEyeLinerDown; }, 1},
      {"last section", [](AffParamBlock &b) { b.lCheekUpIntensity = 12; },
       "[CheekUp]\r\nEnable=0\r\nnIntensity=12\r\n",
       [](const AffParamBlock &b) { return b.lCheekUpIntensity; }, 12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HeapContext h;
    // The block is reset to defaults so that each case changes only its one field.
    aff_default_params(&h.ctx->params);
    c.set(h.ctx->params);
    std::string out(8192, '\0');
    ASSERT_EQ(0, aff_save_model(h.ctx, out.data(), static_cast<MLong>(out.size())));
    // Trimming to the written text keeps the failure message to that text instead of thousands of
    // trailing zero bytes.
    out.resize(strlen(out.c_str()));
    EXPECT_NE(out.find(c.section), std::string::npos) << out;
    ASSERT_EQ(0, aff_load_model(h.ctx, out.c_str(), nullptr));
    // For the brow case this is 5, because the stock brow lines at the end of the section are read
    // after the set values and override them.
    EXPECT_EQ(c.field(h.ctx->params), c.back);
  }
}

// Sixteen bytes of 0x7f fill the buffers so that any byte written past the allowed size shows up.
TEST(ParamText, SaveNeverOverflows) {
  HeapContext h;
  AffParamBlock &b = h.ctx->params;
  aff_default_params(&b);
  // Every template name fills its whole field with no terminator; the writer must still stop at
  // the field's end.
  for (char *n : {b.szBlushTemplate, b.szLipstickTemplate, b.szEyeBrowTemplate, b.szEyeLinerUpperTemplate,
                  b.szEyeLinerLowerTemplate, b.szEyeLashUpperTemplate, b.szEyeLashLowerTemplate,
                  b.szEyeShadowTemplate, b.szIrisTemplate, b.szContactLensTemplate})
    memset(n, 'n', 256);  // not even terminated
  // A count of 1000 is written as at most four colours, Color_0 to Color_3, as the next checks
  // show.
  b.lBlushColorNum = 1000;
  std::string out(8192, '\x7f');
  ASSERT_EQ(0, aff_save_model(h.ctx, out.data(), 4000 + 2600));
  EXPECT_NE(out.find("Color_3="), std::string::npos);
  EXPECT_EQ(out.find("Color_4="), std::string::npos);
  const size_t len = strlen(out.c_str());
  // Too small a buffer: -1, an empty text, and nothing written past the given size.
  std::string small(len + 64, '\x7f');
  // Exactly len bytes leaves no room for the terminator, so the save fails, leaves an empty text
  // and touches nothing past len.
  EXPECT_EQ(-1, aff_save_model(h.ctx, small.data(), static_cast<MLong>(len)));
  EXPECT_EQ(small[0], '\0');
  for (size_t i = len; i < small.size(); ++i) ASSERT_EQ(small[i], '\x7f');
  EXPECT_EQ(-1, aff_save_model(h.ctx, nullptr, 100));
}

TEST(ParamText, LoadModelStructSanitisesAndLoadsAll) {
  StdioHost host;
  InstallStdioBackend(&host);
  HeapContext h;
  AffParamBlock b;
  aff_default_params(&b);
  // The unterminated name is cut to 255 characters, and the out-of-range counts are clamped: 9
  // becomes 4 and -4 becomes 0.
  memset(b.szBlushTemplate, 'q', sizeof b.szBlushTemplate);
  b.lEyeShadowColorNum = 9;
  b.lBlushColorNum = -4;
  // The call copies and repairs the block before the template loads fail, so the checks below
  // still see the repaired values.
  EXPECT_EQ(-1, aff_load_model_struct(h.ctx, &b, nullptr)) << "no template files exist";
  EXPECT_EQ(strlen(h.ctx->params.szBlushTemplate), 255u);
  EXPECT_EQ(h.ctx->params.lEyeShadowColorNum, 4);
  EXPECT_EQ(h.ctx->params.lBlushColorNum, 0);
  // With every template load failing, all bits of the pending mask stay set.
  EXPECT_EQ(h.ctx->dwPendingModels, 0xFFFFFFFFu);
  // opened counts streams still open, so 0 shows each failed or finished load closed its file.
  EXPECT_EQ(host.opened, 0) << "every stream was closed";
  EXPECT_EQ(-1, aff_load_model_struct(h.ctx, nullptr, nullptr));
  sp_host_set_file_backend(nullptr);
}

}  // namespace
