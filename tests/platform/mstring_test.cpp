// String layer: width and UTF-8 conversions, 16-bit strings, parsing and bounded printing.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "mpbase.h"

namespace {

// Builds a terminated 16-bit string from explicit units, so tests can include units above 0xFF.
std::vector<MWChar> W(std::initializer_list<MWChar> units) {
  std::vector<MWChar> v(units);
  v.push_back(0);
  return v;
}

// Going through MByte keeps bytes above 127 from sign-extending when widened.
std::vector<MWChar> W(const char *s) {
  std::vector<MWChar> v;
  for (; *s; ++s) v.push_back(static_cast<MByte>(*s));
  v.push_back(0);
  return v;
}

// Satisfied when sp_detail::sprintf_room accepts the destination type; the static_asserts below
// use it to show that arrays carry a bound and pointers do not.
template <typename Dst>
concept HasKnownRoom = requires(Dst &d) { sp_detail::sprintf_room(d); };

// Comparison functions only promise a sign, so results are reduced to -1, 0 or 1 before being
// compared.
int sign(MLong v) { return (v > 0) - (v < 0); }

TEST(Strings, CharToWideCutsAndCounts) {
  struct Case {
    const char *src;
    MLong len;
    MLong result;
    const char *written;  // nullptr: nothing may be written
  } cases[] = {
      {"hello", 4, 4, "hel"}, {"hello", 10, 6, "hello"}, {"hello", 6, 6, "hello"},
      {"hello", 1, 1, ""},    {"hello", 0, 1, nullptr},  {"", 5, 1, ""},
  };
  // len counts units including the terminator, and so does the result: "hello" into 4 gives "hel"
  // plus terminator and returns 4, into 10 returns 6, and a len of 0 writes nothing yet returns 1.
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.src) + " into " + std::to_string(c.len));
    // The 0xBEEF fill shows which units were written.
    std::vector<MWChar> out(12, 0xBEEF);
    EXPECT_EQ(MCharToWChar(c.src, out.data(), c.len), c.result);
    if (c.written == nullptr) {
      EXPECT_EQ(out[0], 0xBEEF);
      continue;
    }
    const size_t n = strlen(c.written);
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(out[i], static_cast<MWChar>(c.written[i]));
    EXPECT_EQ(out[n], 0);
    EXPECT_EQ(out[n + 1], 0xBEEF) << "nothing is written behind the terminator";
  }
  // Bytes above 127 widen without sign extension.
  MWChar w[2];
  MCharToWChar("\xE9", w, 2);
  EXPECT_EQ(w[0], 0x00E9);
}

TEST(Strings, WideToCharEndsAtAUnitWithoutAnEightBitForm) {
  struct Case {
    std::vector<MWChar> src;
    MLong len;
    MLong result;
    std::string written;
  } cases[] = {
      {W("hello"), 4, 4, "hel"},
      {W("hello"), 10, 6, "hello"},
      // The string is converted up to the first unit above 0xFF, which ends it.
      {W({'a', 0x0100, 'b'}), 10, 2, "a"},
      {W({'a', 'b', 0x0141, 'c'}), 10, 3, "ab"},
      {W({0x20AC, 'x'}), 10, 1, ""},
      {W({0x00E9, 0x00FF}), 10, 3, "\xE9\xFF"},
  };
  // Results count the terminator: 'a', 'b', 0x0141 returns 3 for "ab", and a leading 0x20AC
  // returns 1 for an empty string.
  for (const Case &c : cases) {
    char out[12];
    // Every case writes a terminator within the 12 bytes, so std::string(out) stops there.
    memset(out, 'Z', sizeof(out));
    EXPECT_EQ(MWCharToChar(c.src.data(), out, c.len), c.result) << c.written;
    EXPECT_EQ(std::string(out), c.written);
  }
  char untouched = 'Z';
  // len 0 still returns 1 while leaving the byte alone.
  EXPECT_EQ(MWCharToChar(W("abc").data(), &untouched, 0), 1);
  EXPECT_EQ(untouched, 'Z');
}

TEST(Strings, Utf8EncodingAndItsLimit) {
  struct Case {
    std::vector<MWChar> src;
    MLong len;
    MLong result;
    MLong needed;  // count with a null destination
    std::vector<MByte> bytes;
  } cases[] = {
      {W({0x20AC}), 8, 3, 3, {0xE2, 0x82, 0xAC}},
      {W({0x20AC}), 4, 3, 3, {0xE2, 0x82, 0xAC}},
      {W({0x20AC}), 3, 0, 3, {}},  // no room for the terminator
      {W({'A', 0x00E9, 0x07FF, 0x0800, 0xFFFF}), 16, 11, 11,
       {'A', 0xC3, 0xA9, 0xDF, 0xBF, 0xE0, 0xA0, 0x80, 0xEF, 0xBF, 0xBF}},
      {W(""), 1, 0, 0, {}},
  };
  // Results count bytes without the terminator, but len must leave room for it: 0x20AC needs 3
  // bytes, so len 4 returns 3 and len 3 returns 0. The mixed case sums 1+2+2+3+3 = 11.
  for (const Case &c : cases) {
    std::vector<MByte> out(20, 0x55);
    ASSERT_EQ(MUnicodeToUTF8(c.src.data(), reinterpret_cast<MChar *>(out.data()), c.len), c.result);
    EXPECT_EQ(MUnicodeToUTF8(c.src.data(), nullptr, 0), c.needed);
    // A refused conversion leaves no output to check.
    if (c.result == 0 && c.needed > 0) continue;
    for (size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(out[i], c.bytes[i]) << i;
    EXPECT_EQ(out[c.bytes.size()], 0);
  }
  char none = 'Z';
  EXPECT_EQ(MUnicodeToUTF8(W("").data(), &none, 0), 0);
  EXPECT_EQ(none, 'Z') << "a zero-length destination is never written";
}

TEST(Strings, Utf8DecodingNeverReadsPastTheTerminator) {
  struct Case {
    std::vector<MByte> src;  // without terminator; the test adds one and nothing more
    MLong len;
    MLong result;
    std::vector<MWChar> units;
  } cases[] = {
      {{0xC3, 0xA9}, 4, 1, {0x00E9}},
      {{'a', 0xE2, 0x82, 0xAC, 'b'}, 8, 3, {'a', 0x20AC, 'b'}},
      {{0xF0, 0x9F, 0x98, 0x80}, 8, -1, {}},  // four-byte lead
      {{0x80, 'a'}, 8, -1, {}},               // stray continuation byte
      {{0xE2, 0x82}, 8, -1, {}},              // three-byte sequence cut by the terminator
      {{'x', 0xC3}, 8, -1, {}},               // two-byte sequence cut by the terminator
      {{'a', 'b', 'c'}, 3, 0, {}},            // no room for the terminator
      {{'a', 'b', 'c'}, 4, 3, {'a', 'b', 'c'}},
  };
  // len again counts the terminator: "abc" into 4 returns 3 units, into 3 returns 0. Malformed
  // input returns -1, including a four-byte lead, whose code point does not fit one 16-bit unit.
  for (const Case &c : cases) {
    // Exactly sized heap copy: reading one byte past the terminator trips the sanitizer leg.
    auto *src = new MChar[c.src.size() + 1];
    memcpy(src, c.src.data(), c.src.size());
    src[c.src.size()] = 0;
    std::vector<MWChar> out(10, 0xBEEF);
    EXPECT_EQ(MUTF8ToUnicode(src, out.data(), c.len), c.result);
    if (c.result > 0) {
      for (size_t i = 0; i < c.units.size(); ++i) EXPECT_EQ(out[i], c.units[i]);
      EXPECT_EQ(out[c.units.size()], 0);
      // The count from a null destination matches the converted result.
      EXPECT_EQ(MUTF8ToUnicode(src, nullptr, 0), c.result) << "null destination counts";
    }
    delete[] src;
  }
}

TEST(Strings, WideCaseInsensitiveCompareMatchesNarrowOne) {
  const char *pairs[][2] = {{"Hello", "hELLO"}, {"abc", "abd"}, {"abd", "ABC"}, {"ab", "abc"},
                            {"abc", "ab"},      {"", ""},       {"Z", "a"},     {"[", "a"}};
  // "[" against "a" fixes the folding direction: '[' lies between 'Z' and 'a', so folding to upper
  // and folding to lower give opposite signs, and wide and narrow must agree.
  for (auto &p : pairs) {
    SCOPED_TRACE(std::string(p[0]) + " / " + p[1]);
    EXPECT_EQ(sign(MWCsICmp(W(p[0]).data(), W(p[1]).data())), sign(MSCsICmp(p[0], p[1])));
  }
  // 0x0100 must not equal the empty string, so the high byte is not dropped.
  EXPECT_NE(MWCsICmp(W({0x0100}).data(), W({0x0000}).data()), 0);
  EXPECT_NE(MWCsICmp(W({'a', 0x0141}).data(), W({'A', 0x0161}).data()), 0) << "only ASCII folds";
}

TEST(Strings, WideCopyConcatAndCaseMapping) {
  MWChar buf[16];
  MWCsCpy(buf, W("Ab1").data());
  MWCsCat(buf, W({0xC9, 'z'}).data());
  EXPECT_EQ(MWCsLen(buf), 5);
  EXPECT_EQ(MWCsMakeUpper(buf), MOK);
  // 0xC9 is left alone by both mappings; only ASCII letters change.
  EXPECT_EQ(std::vector<MWChar>(buf, buf + 6), W({'A', 'B', '1', 0xC9, 'Z'}));
  EXPECT_EQ(MWCsMakeLower(buf), MOK);
  EXPECT_EQ(std::vector<MWChar>(buf, buf + 6), W({'a', 'b', '1', 0xC9, 'z'}));

  // 0xE9 is outside ASCII and '{' and '@' sit next to the letter ranges, so all three must stay
  // unchanged.
  char s[] = "aZ9\xE9{@";
  EXPECT_EQ(MSCsMakeUpper(s), MOK);
  EXPECT_STREQ(s, "AZ9\xE9{@");
  EXPECT_EQ(MSCsMakeLower(s), MOK);
  EXPECT_STREQ(s, "az9\xE9{@");
  EXPECT_EQ(MSCsMakeLower(nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(MSCsMakeUpper(nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(MWCsMakeLower(nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(MWCsMakeUpper(nullptr), MERR_INVALID_PARAM);
}

TEST(Strings, NarrowSearchUsesTheLowByte) {
  const char *s = "xAyA";
  // 0x141 is cut to its low byte 0x41, 'A', so the first and last 'A' are found.
  EXPECT_EQ(MSCsChr(s, 0x141), s + 1);
  EXPECT_EQ(MSCsRChr(s, 0x141), s + 3);
  EXPECT_EQ(MSCsChr(s, 'q'), nullptr);
  EXPECT_EQ(MSCsStr(s, "yA"), s + 2);
  // Only 3 characters are compared, so the differing fourth is ignored; with 4, 'X' sorts before
  // 'y' because the compare is case-sensitive.
  EXPECT_EQ(MSCsNICmp("abcX", "ABCy", 3), 0);
  EXPECT_LT(MSCsNCmp("abcX", "abcy", 4), 0);
}

TEST(Strings, DecimalParsing) {
  struct Case {
    const char *s;
    MLong v;
  } cases[] = {{"42", 42},           {"  -42x", -42},        {"\t+7", 7},
               {"abc", 0},           {"", 0},                {"- 5", 0},
               {"2147483647", INT_MAX}, {"99999999999", INT_MAX}, {"-2147483648", INT_MIN},
               {"-99999999999", INT_MIN}};
  // Leading blanks and one sign are skipped and parsing stops at the first non-digit; a blank
  // after the sign gives 0, and out-of-range values saturate at INT_MAX or INT_MIN in both
  // functions.
  for (const Case &c : cases) {
    EXPECT_EQ(MStoi(c.s), c.v) << c.s;
    EXPECT_EQ(MStol(c.s), c.v) << c.s;
  }
}

TEST(Strings, BoundedPrintingNeverPassesTheBuffer) {
  char buf[12];
  memset(buf, '#', sizeof(buf));
  // "12345-abcdef" is 12 characters; a bound of 8 keeps 7 plus the terminator, returns 7 and
  // leaves buf[8] as '#'.
  EXPECT_EQ(MSSnprintf(buf, 8, "%d-%s", 12345, "abcdef"), 7);
  EXPECT_STREQ(buf, "12345-a");
  EXPECT_EQ(buf[8], '#');
  EXPECT_EQ(MSSnprintf(buf, 12, "%03d|%x", 7, 255), 6);
  EXPECT_STREQ(buf, "007|ff");
  // A bound of 1 holds only the terminator and returns 0; a bound of 0 or a null buffer returns
  // -1.
  EXPECT_EQ(MSSnprintf(buf, 1, "abc"), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(MSSnprintf(buf, 0, "abc"), -1);
  EXPECT_EQ(MSSnprintf(nullptr, 4, "abc"), -1);

  // Inside the library MSSprintf takes its bound from the destination array.
  char small[4];
  // small holds 4 bytes, so "toolong" is cut to "too" plus the terminator.
  EXPECT_EQ(MSSprintf(small, "%s", "toolong"), 3);
  EXPECT_STREQ(small, "too");
  char big[32];
  EXPECT_EQ(MSSprintf(big, "%s.%u", "v", 12u), 4);
  EXPECT_STREQ(big, "v.12");
  static_assert(HasKnownRoom<char[8]>);
  static_assert(!HasKnownRoom<char *>, "a pointer destination has no known size: MSSnprintf only");
}

}  // namespace
