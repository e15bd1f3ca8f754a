// Runs a program of memory-stream operations read from the input against a growable and a fixed
// memory stream, and checks every result against a plain model of the stream. Then runs the
// input through the UTF-8 and width conversions with exactly sized buffers.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mpbase.h"

namespace {

struct Reader {
  const uint8_t *p;
  size_t n;
  bool empty() const { return n == 0; }
  uint32_t take(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      v = (v << 8) | (n ? *p : 0);
      if (n) {
        ++p;
        --n;
      }
    }
    return v;
  }
};

void check(bool ok) {
  if (!ok) abort();
}

// What the stream should hold: its storage, which bytes are known, data length and position.
struct Model {
  bool growable;
  int64_t storage, data_len, pos;
  std::vector<uint8_t> bytes;
  std::vector<bool> known;
};

void run_streams(Reader in, bool growable) {
  const MLong first = static_cast<MLong>(in.take(2) % 20000);
  std::vector<uint8_t> fixed_block(growable ? 0 : first + 1);  // never a null block
  HMSTREAM s = MStreamOpenFromMemoryBlock(growable ? nullptr : fixed_block.data(), first);
  if (s == nullptr) return;
  Model m;
  m.growable = growable;
  m.storage = growable ? ((first == 0 || first > 16384) ? 16384 : first) : first;
  m.data_len = m.storage;
  m.pos = 0;
  m.bytes.assign(m.storage, 0);
  m.known.assign(m.storage, !growable);  // a fixed block is the caller's zeroed vector
  std::vector<uint8_t> buf(70000);
  int steps = 0;
  while (!in.empty() && steps++ < 64) {
    const uint32_t op = in.take(1) % 5;
    const int32_t arg = static_cast<int32_t>(in.take(2)) - 0x2000;  // -8192 .. 57343
    switch (op) {
      case 0: {  // write
        const MLong n = arg;
        for (int32_t i = 0; i < (n > 0 ? n : 0); ++i) buf[i] = static_cast<uint8_t>(steps * 31 + i);
        const MLong got = MStreamWrite(s, buf.data(), n);
        int64_t want = n > 0 ? n : 0;
        if (!growable) want = std::min<int64_t>(want, m.storage - m.pos);
        if (want < 0) want = 0;
        check(got == want);
        const int64_t end = m.pos + want;
        if (end > m.storage) {
          const int64_t blocks = (end - m.storage + 16383) / 16384;
          m.storage += blocks * 16384;
          m.bytes.resize(m.storage);
          m.known.resize(m.storage, false);
        }
        for (int64_t i = 0; i < want; ++i) {
          m.bytes[m.pos + i] = buf[i];
          m.known[m.pos + i] = true;
        }
        m.pos = end;
        // A write request raises the data length to the position it reached; an empty or
        // negative request touches nothing.
        if (n > 0 && m.pos > m.data_len) m.data_len = m.pos;
        break;
      }
      case 1: {  // read
        const MLong n = arg;
        const MLong got = MStreamRead(s, buf.data(), n);
        int64_t want = n > 0 ? n : 0;
        const int64_t limit = growable ? m.data_len : m.storage;
        want = std::min<int64_t>(want, limit - m.pos);
        if (want < 0) want = 0;
        check(got == want);
        for (int64_t i = 0; i < want; ++i)
          if (m.known[m.pos + i]) check(buf[i] == m.bytes[m.pos + i]);
        m.pos += want;
        break;
      }
      case 2: {  // seek
        const MShort origin = static_cast<MShort>(in.take(1) % 4);
        const MLong r = MStreamSeek(s, origin, arg);
        if (origin == 3) {
          check(r == 1);
          break;
        }
        check(r == 0);
        const int64_t base = origin == 0 ? 0 : (origin == 1 ? m.data_len : m.pos);
        m.pos = std::clamp<int64_t>(base + arg, 0, m.data_len);
        break;
      }
      case 3: {  // set size
        const MLong r = MStreamSetSize(s, arg);
        m.data_len = std::clamp<int64_t>(std::min<int64_t>(arg, m.storage), 0, INT32_MAX);
        check(r == m.data_len);
        break;
      }
      default:
        break;
    }
    check(MStreamTell(s) == m.pos);
    check(MStreamGetSize(s) == m.data_len);
  }
  check(MStreamClose(s) == 1);
}

void run_strings(const uint8_t *data, size_t size) {
  // Exactly sized, terminated copy: any read past the terminator is an overflow.
  std::vector<char> text(data, data + size);
  text.push_back(0);
  const MLong need = MUTF8ToUnicode(text.data(), nullptr, 0);
  check(need >= -1);
  if (need >= 0) {
    std::vector<MWChar> units(need + 1);
    check(MUTF8ToUnicode(text.data(), units.data(), need + 1) == need);
    check(MUTF8ToUnicode(text.data(), units.data(), need) == 0 || need == 0);
    const MLong bytes = MUnicodeToUTF8(units.data(), nullptr, 0);
    std::vector<char> back(bytes + 1);
    check(MUnicodeToUTF8(units.data(), back.data(), bytes + 1) == bytes);
    check(MWCsLen(units.data()) <= need);
  }
  std::vector<MWChar> wide(size / 2 + 1, 0);
  for (size_t i = 0; i + 1 < size; i += 2) wide[i / 2] = static_cast<MWChar>(data[i] | (data[i + 1] << 8));
  const MLong wlen = MWCsLen(wide.data());
  MLong fits = 0;  // units before the first one without an 8-bit form
  while (fits < wlen && wide[fits] <= 0xFF) ++fits;
  std::vector<char> narrow(wlen + 1);
  check(MWCharToChar(wide.data(), narrow.data(), wlen + 1) == fits + 1);
  check(static_cast<MLong>(strlen(narrow.data())) == fits);
  check(MWCsICmp(wide.data(), wide.data()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  run_streams(Reader{data, size}, true);
  run_streams(Reader{data, size}, false);
  run_strings(data, size);
  return 0;
}
