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

// What the stream should hold: its storage, which bytes are known (1) and what they are, data
// length and position. The bytes of a growable stream's fresh block are unknown until written.
struct Model {
  bool growable;
  int64_t storage, data_len, pos;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> known;
};

// Every byte value in turn, long enough for the longest write from any of its first 256 bytes:
// a write at step s sends s * 31 + i as its i-th byte, the pattern from s * 31 mod 256 on.
const uint8_t *write_pattern() {
  static const std::vector<uint8_t> pattern = [] {
    std::vector<uint8_t> p(256 + 0xFFFF);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i);
    return p;
  }();
  return pattern.data();
}

// True when the n bytes read at the model's position equal the model's bytes wherever it knows
// them: whole runs of known bytes are compared at once (a write or read moves up to 57 KB).
bool read_matches(const Model &m, const uint8_t *got, int64_t n) {
  const uint8_t *known = m.known.data() + m.pos, *want = m.bytes.data() + m.pos;
  for (int64_t i = 0; i < n;) {
    const uint8_t flag = known[i];
    const void *other = std::memchr(known + i, flag ^ 1, static_cast<size_t>(n - i));
    const int64_t end = other != nullptr ? static_cast<const uint8_t *>(other) - known : n;
    if (flag && std::memcmp(got + i, want + i, static_cast<size_t>(end - i)) != 0) return false;
    i = end;
  }
  return true;
}

void run_streams(Reader in, bool growable) {
  const MLong first = static_cast<MLong>(in.take(2) % 20000);
  std::vector<uint8_t> fixed_block(growable ? 0 : first + 1);  // never a null block
  HMSTREAM s = MStreamOpenFromMemoryBlock(growable ? nullptr : fixed_block.data(), first);
  if (s == nullptr) return;
  // The model's arrays keep their storage from one input to the next: a growable stream's model
  // grows by blocks to a few megabytes, and allocated and first touched anew for every input
  // (copied at each growth) they took most of the fuzzer's time, the read buffer zeroed anew
  // another tenth.
  static Model models[2];
  Model &m = models[growable ? 1 : 0];
  m.growable = growable;
  m.storage = growable ? ((first == 0 || first > 16384) ? 16384 : first) : first;
  m.data_len = m.storage;
  m.pos = 0;
  m.bytes.assign(m.storage, 0);
  m.known.assign(m.storage, growable ? 0 : 1);  // a fixed block is the caller's zeroed vector
  static std::vector<uint8_t> buf(70000);  // what reads return, kept as the model's arrays are
  int steps = 0;
  while (!in.empty() && steps++ < 64) {
    const uint32_t op = in.take(1) % 5;
    const int32_t arg = static_cast<int32_t>(in.take(2)) - 0x2000;  // -8192 .. 57343
    switch (op) {
      case 0: {  // write
        const MLong n = arg;
        const uint8_t *data = write_pattern() + ((steps * 31) & 255);
        const MLong got = MStreamWrite(s, data, n);
        int64_t want = n > 0 ? n : 0;
        if (!growable) want = std::min<int64_t>(want, m.storage - m.pos);
        if (want < 0) want = 0;
        check(got == want);
        const int64_t end = m.pos + want;
        if (end > m.storage) {
          const int64_t blocks = (end - m.storage + 16383) / 16384;
          m.storage += blocks * 16384;
          m.bytes.resize(m.storage);
          m.known.resize(m.storage, 0);
        }
        if (want > 0) {
          std::memcpy(m.bytes.data() + m.pos, data, static_cast<size_t>(want));
          std::memset(m.known.data() + m.pos, 1, static_cast<size_t>(want));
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
        check(read_matches(m, buf.data(), want));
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
