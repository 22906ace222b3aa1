#include "image/run_length_deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

namespace varnello::image {

namespace {

// Symbols a block holds before it is cut: zlib's at memLevel 9
// (lit_bufsize - 1), so blocks adapt to the content as zlib's do.
constexpr std::size_t BLOCK_SYMBOLS = (std::size_t{1} << 15) - 1;
constexpr std::size_t MIN_RUN = 3, MAX_RUN = 258;
constexpr std::size_t STORED_MAX = 65535;

// A block's symbols: 0-255 a literal, 256 + (length - 3) a run.
using Symbol = std::uint16_t;
constexpr int SYMBOLS = 512;
constexpr int LITLEN_CODES = 286, CODELEN_CODES = 19, END_OF_BLOCK = 256;

struct LengthCode {
  std::uint16_t code;   // 257-285
  std::uint8_t extra;   // extra bits
  std::uint16_t value;  // the extra bits' value
};

constexpr std::array<LengthCode, MAX_RUN + 1> make_length_codes() {
  constexpr std::uint16_t base[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  constexpr std::uint8_t extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  std::array<LengthCode, MAX_RUN + 1> t{};
  for (std::size_t len = MIN_RUN; len <= MAX_RUN; ++len) {
    int c = 28;
    while (base[c] > len) --c;
    t[len] = {static_cast<std::uint16_t>(257 + c), extra[c], static_cast<std::uint16_t>(len - base[c])};
  }
  return t;
}
constexpr std::array<LengthCode, MAX_RUN + 1> LENGTH_CODES = make_length_codes();

// Huffman code lengths for freq[0, n), none longer than limit. Symbols of
// zero frequency get none; a code of one symbol gets a second, unused one,
// so every code is complete. Where the optimal code is too deep, the codes
// past the limit are cut to it and the code is made whole again by
// lengthening the fewest short ones, as zlib does.
void huffman_lengths(const std::uint32_t* freq, int n, int limit, std::uint8_t* lengths) {
  std::fill(lengths, lengths + n, std::uint8_t{0});
  std::array<int, LITLEN_CODES> leaves{};
  std::size_t count = 0;
  for (int s = 0; s < n; ++s) {
    if (freq[s]) leaves[count++] = s;
  }
  if (count == 0) return;
  if (count == 1) {
    lengths[leaves[0]] = 1;
    lengths[leaves[0] == 0 ? 1 : 0] = 1;
    return;
  }
  // Rarest first; of equal ones the lower symbol first, so the code does
  // not depend on the sort.
  std::sort(leaves.begin(), leaves.begin() + static_cast<std::ptrdiff_t>(count),
            [&](int a, int b) { return freq[a] != freq[b] ? freq[a] < freq[b] : a < b; });
  // Two queues: the sorted leaves (nodes 0 .. count-1), and the merged
  // nodes in the order made, whose weights rise.
  std::array<std::uint64_t, 2 * LITLEN_CODES> weight{};
  std::array<std::size_t, 2 * LITLEN_CODES> parent{};
  for (std::size_t i = 0; i < count; ++i) weight[i] = freq[leaves[i]];
  std::size_t next_leaf = 0, next_node = count, made = count;
  const auto take = [&] {
    if (next_leaf < count && (next_node == made || weight[next_leaf] <= weight[next_node])) return next_leaf++;
    return next_node++;
  };
  while (made < 2 * count - 1) {
    const std::size_t a = take();
    const std::size_t b = take();
    weight[made] = weight[a] + weight[b];
    parent[a] = parent[b] = made;
    ++made;
  }
  std::array<int, 2 * LITLEN_CODES> depth{};
  std::array<int, 2 * LITLEN_CODES> at_length{};  // leaves of each depth
  for (std::size_t i = made - 1; i-- > 0;) {
    depth[i] = depth[parent[i]] + 1;
    if (i < count) ++at_length[static_cast<std::size_t>(std::min(depth[i], limit))];
  }
  // Kraft's sum in units of 2^-limit: one code at the limit less, and one
  // shorter code split into two a bit longer, take one unit off.
  std::uint64_t total = 0;
  for (int len = 1; len <= limit; ++len) total += std::uint64_t{static_cast<std::uint32_t>(at_length[static_cast<std::size_t>(len)])} << (limit - len);
  while (total > (std::uint64_t{1} << limit)) {
    --at_length[static_cast<std::size_t>(limit)];
    for (int len = limit - 1; len > 0; --len) {
      if (at_length[static_cast<std::size_t>(len)]) {
        --at_length[static_cast<std::size_t>(len)];
        at_length[static_cast<std::size_t>(len + 1)] += 2;
        break;
      }
    }
    --total;
  }
  // The shortest codes to the most frequent symbols.
  std::size_t leaf = count;
  for (int len = 1; len <= limit; ++len) {
    for (int k = 0; k < at_length[static_cast<std::size_t>(len)]; ++k) lengths[leaves[--leaf]] = static_cast<std::uint8_t>(len);
  }
}

// Canonical codes for the lengths, bit-reversed: deflate sends codes from
// their most significant bit, into a stream read from the least.
void canonical_codes(const std::uint8_t* lengths, int n, std::uint16_t* codes) {
  std::array<std::uint16_t, 16> count{}, next{};
  for (int s = 0; s < n; ++s) ++count[lengths[s]];
  count[0] = 0;
  std::uint16_t code = 0;
  for (int len = 1; len < 16; ++len) {
    code = static_cast<std::uint16_t>((code + count[static_cast<std::size_t>(len - 1)]) << 1);
    next[static_cast<std::size_t>(len)] = code;
  }
  for (int s = 0; s < n; ++s) {
    const int len = lengths[s];
    if (!len) continue;
    std::uint32_t c = next[static_cast<std::size_t>(len)]++, reversed = 0;
    for (int b = 0; b < len; ++b, c >>= 1) reversed = (reversed << 1) | (c & 1);
    codes[s] = static_cast<std::uint16_t>(reversed);
  }
}

// The code lengths of a dynamic block's two codes, run-length coded with
// the code length alphabet (16: repeat the last 3-6 times, 17: 3-10 zeros,
// 18: 11-138 zeros).
struct CodeLengthStream {
  std::array<std::uint8_t, LITLEN_CODES + 2> symbol{};
  std::array<std::uint8_t, LITLEN_CODES + 2> extra{};
  int size = 0;
};

CodeLengthStream code_length_stream(const std::uint8_t* lengths, int n) {
  CodeLengthStream out;
  const auto put = [&](int s, int e) {
    out.symbol[static_cast<std::size_t>(out.size)] = static_cast<std::uint8_t>(s);
    out.extra[static_cast<std::size_t>(out.size++)] = static_cast<std::uint8_t>(e);
  };
  for (int i = 0; i < n;) {
    const std::uint8_t len = lengths[i];
    int run = 1;
    while (i + run < n && lengths[i + run] == len) ++run;
    i += run;
    if (len == 0) {
      while (run >= 11) {
        const int take = std::min(run, 138);
        put(18, take - 11);
        run -= take;
      }
      if (run >= 3) {
        put(17, run - 3);
        run = 0;
      }
    } else {
      put(len, 0);
      --run;
      while (run >= 3) {
        const int take = std::min(run, 6);
        put(16, take - 3);
        run -= take;
      }
    }
    while (run-- > 0) put(len, 0);
  }
  return out;
}

constexpr std::uint8_t CODELEN_ORDER[CODELEN_CODES] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr int CODELEN_EXTRA[CODELEN_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

// One block's symbols and what each way of coding them costs.
struct Block {
  const std::uint8_t* raw = nullptr;  // the input bytes the block covers
  std::size_t raw_len = 0;
  // Left unset: only as many symbols as a block gathers are written and
  // read, so a small piece touches a page of it, not 64 KiB.
  std::unique_ptr<Symbol[]> symbols = std::make_unique_for_overwrite<Symbol[]>(BLOCK_SYMBOLS);
  std::size_t symbols_len = 0;
  std::array<std::uint32_t, SYMBOLS> count{};

  // The dynamic code: literal/length and code length codes.
  std::array<std::uint8_t, LITLEN_CODES> lengths{};  // of the literal/length code
  int hlit = 257;
  CodeLengthStream header;
  std::array<std::uint8_t, CODELEN_CODES> codelen_lengths{};
  int hclen = 4;

  std::uint64_t dynamic_bits = 0, fixed_bits = 0;
};

std::uint8_t fixed_length(int litlen) { return litlen < 144 ? 8 : litlen < 256 ? 9 : litlen < 280 ? 7 : 8; }

void plan(Block& b) {
  std::array<std::uint32_t, LITLEN_CODES> freq{};
  std::uint64_t extra_bits = 0, runs = 0;
  for (int s = 0; s < 256; ++s) freq[static_cast<std::size_t>(s)] = b.count[static_cast<std::size_t>(s)];
  for (std::size_t len = MIN_RUN; len <= MAX_RUN; ++len) {
    const std::uint32_t c = b.count[256 + len - MIN_RUN];
    if (!c) continue;
    freq[LENGTH_CODES[len].code] += c;
    extra_bits += std::uint64_t{c} * LENGTH_CODES[len].extra;
    runs += c;
  }
  freq[END_OF_BLOCK] = 1;

  huffman_lengths(freq.data(), LITLEN_CODES, 15, b.lengths.data());
  b.hlit = LITLEN_CODES;
  while (b.hlit > 257 && b.lengths[static_cast<std::size_t>(b.hlit - 1)] == 0) --b.hlit;
  // Then the distance code: code 0 (distance 1) and an unused code 1, one
  // bit a run.
  std::array<std::uint8_t, LITLEN_CODES + 2> both{};
  std::copy(b.lengths.begin(), b.lengths.begin() + b.hlit, both.begin());
  both[static_cast<std::size_t>(b.hlit)] = both[static_cast<std::size_t>(b.hlit + 1)] = 1;
  b.header = code_length_stream(both.data(), b.hlit + 2);
  std::array<std::uint32_t, CODELEN_CODES> cl_freq{};
  for (int i = 0; i < b.header.size; ++i) ++cl_freq[b.header.symbol[static_cast<std::size_t>(i)]];
  huffman_lengths(cl_freq.data(), CODELEN_CODES, 7, b.codelen_lengths.data());
  b.hclen = CODELEN_CODES;
  while (b.hclen > 4 && b.codelen_lengths[CODELEN_ORDER[b.hclen - 1]] == 0) --b.hclen;

  std::uint64_t bits = 3 + 5 + 5 + 4 + 3 * static_cast<std::uint64_t>(b.hclen);
  for (int i = 0; i < b.header.size; ++i) {
    const int s = b.header.symbol[static_cast<std::size_t>(i)];
    bits += b.codelen_lengths[static_cast<std::size_t>(s)] + CODELEN_EXTRA[s];
  }
  std::uint64_t fixed = 3 + extra_bits + 5 * runs;
  for (int s = 0; s < LITLEN_CODES; ++s) {
    bits += std::uint64_t{freq[static_cast<std::size_t>(s)]} * b.lengths[static_cast<std::size_t>(s)];
    fixed += std::uint64_t{freq[static_cast<std::size_t>(s)]} * fixed_length(s);
  }
  b.dynamic_bits = bits + extra_bits + runs;
  b.fixed_bits = fixed;
}

// Bits of a stored block (or blocks, 65535 bytes each) of len bytes,
// starting at bit offset `at`.
std::uint64_t stored_bits(std::size_t len, std::uint64_t at) {
  std::uint64_t bits = 0;
  std::size_t left = len;
  do {
    const std::size_t take = std::min(left, STORED_MAX);
    bits += 3;
    bits += (8 - (at + bits) % 8) % 8;
    bits += 32 + 8 * static_cast<std::uint64_t>(take);
    left -= take;
  } while (left > 0);
  return bits;
}

enum class Kind { Stored, Fixed, Dynamic };

// The cheapest coding of a block; ties go to the dynamic code, then fixed.
Kind choose(const Block& b, std::uint64_t at, std::uint64_t& bits) {
  const std::uint64_t stored = stored_bits(b.raw_len, at);
  bits = b.dynamic_bits;
  Kind kind = Kind::Dynamic;
  if (b.fixed_bits < bits) {
    bits = b.fixed_bits;
    kind = Kind::Fixed;
  }
  if (stored < bits) {
    bits = stored;
    kind = Kind::Stored;
  }
  return kind;
}

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// Fills the block with the symbols from in[i] on; returns the next position.
// Grain is mostly literals: eight bytes at a time are checked for the start
// of a run (a byte equal to the one before, three times in a row), and the
// literals before the first possible start are taken at once.
std::size_t gather(const std::uint8_t* in, std::size_t n, std::size_t i, bool follows_data, Block& b) {
  b.count.fill(0);
  b.raw = in + i;
  const std::size_t start = i;
  Symbol* sym = b.symbols.get();
  std::size_t k = 0;
  std::uint32_t* count = b.count.data();
  // One run or literal at in[i], the slow way.
  const auto one = [&] {
    const std::uint8_t x = in[i];
    if ((i > 0 || follows_data) && i + MIN_RUN <= n && x == in[i - 1] && in[i + 1] == x && in[i + 2] == x) {
      const std::size_t limit = std::min(n - i, MAX_RUN);
      std::size_t run = MIN_RUN;
      while (run + 8 <= limit) {
        const std::uint64_t diff = load64(in + i + run) ^ (0x0101010101010101ull * x);
        if (diff) {
          run += static_cast<std::size_t>(__builtin_ctzll(diff)) / 8;
          break;
        }
        run += 8;
      }
      if (run + 8 > limit) {
        while (run < limit && in[i + run] == x) ++run;
      }
      const auto s = static_cast<Symbol>(256 + run - MIN_RUN);
      sym[k++] = s;
      ++count[s];
      i += run;
    } else {
      sym[k++] = x;
      ++count[x];
      ++i;
    }
  };
  // Literals of the fast path are counted in four tables: neighbouring
  // bytes of grain are often equal, and one table would make each count
  // wait for the one before.
  std::uint32_t lanes[4][256] = {};
  constexpr std::uint64_t ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull;
  while (i < n && k < BLOCK_SYMBOLS) {
    if (i == 0 || i + 8 > n || k + 8 > BLOCK_SYMBOLS) {
      one();
      continue;
    }
    const std::uint64_t w = load64(in + i);
    const std::uint64_t t = w ^ load64(in + i - 1);
    // High bit of each byte equal to the one before (some false ones above
    // a true one, which only send that byte the slow way).
    const std::uint64_t eq = (t - ONES) & ~t & HIGHS;
    const std::uint64_t starts = eq & (eq >> 8) & (eq >> 16) & 0x0000808080808080ull;
    const std::size_t take = starts ? static_cast<std::size_t>(__builtin_ctzll(starts)) / 8 : 6;
    for (std::size_t j = 0; j < take; ++j) {
      const auto x = static_cast<std::uint8_t>(w >> (8 * j));
      sym[k + j] = x;
      ++lanes[j & 3][x];
    }
    k += take;
    i += take;
    if (take < 6) one();
  }
  for (int x = 0; x < 256; ++x) count[x] += lanes[0][x] + lanes[1][x] + lanes[2][x] + lanes[3][x];
  b.symbols_len = k;
  b.raw_len = i - start;
  plan(b);
  return i;
}

// Bits gathered in 64 and stored eight bytes at a time; the buffer has room
// for the eight bytes past its end.
class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* out) : out_(out) {}
  // n + 7 <= 64
  void put(std::uint64_t value, int n) {
    acc_ |= value << count_;
    count_ += n;
    std::uint64_t le = acc_;
    if constexpr (std::endian::native == std::endian::big) le = __builtin_bswap64(le);
    std::memcpy(out_, &le, 8);
    out_ += count_ >> 3;
    acc_ = (count_ & ~7) == 64 ? 0 : acc_ >> (count_ & ~7);
    count_ &= 7;
  }
  void align() {
    if (count_ > 0) {
      *out_++ = static_cast<std::uint8_t>(acc_);
      acc_ = 0;
      count_ = 0;
    }
  }
  void bytes(const std::uint8_t* p, std::size_t len) {
    if (len == 0) return;  // p may be null then
    std::memcpy(out_, p, len);
    out_ += len;
  }
  std::uint8_t* end() const { return out_; }

 private:
  std::uint8_t* out_;
  std::uint64_t acc_ = 0;
  int count_ = 0;
};

void write_stored(BitWriter& w, const std::uint8_t* p, std::size_t len, bool final) {
  std::size_t left = len;
  do {
    const std::size_t take = std::min(left, STORED_MAX);
    left -= take;
    w.put(final && left == 0 ? 1 : 0, 3);
    w.align();
    const std::uint8_t lens[4] = {static_cast<std::uint8_t>(take), static_cast<std::uint8_t>(take >> 8),
                                  static_cast<std::uint8_t>(~take), static_cast<std::uint8_t>(~take >> 8)};
    w.bytes(lens, 4);
    w.bytes(p, take);
    p += take;
  } while (left > 0);
}

void write_coded(BitWriter& w, const Block& b, Kind kind, bool final) {
  // The fixed code has 288 symbols, the last two never used but counted.
  constexpr int FIXED_CODES = 288;
  std::array<std::uint8_t, FIXED_CODES> fixed_lengths{};
  const std::uint8_t* lengths = b.lengths.data();
  if (kind == Kind::Fixed) {
    for (int s = 0; s < FIXED_CODES; ++s) fixed_lengths[static_cast<std::size_t>(s)] = fixed_length(s);
    lengths = fixed_lengths.data();
  }
  std::array<std::uint16_t, FIXED_CODES> codes{};
  canonical_codes(lengths, kind == Kind::Fixed ? FIXED_CODES : LITLEN_CODES, codes.data());
  // Distance 1 is code 0: one zero bit in the dynamic code, five in the fixed.
  const int dist_bits = kind == Kind::Fixed ? 5 : 1;

  w.put(final ? 1 : 0, 1);
  w.put(kind == Kind::Fixed ? 1 : 2, 2);
  if (kind == Kind::Dynamic) {
    std::array<std::uint16_t, CODELEN_CODES> cl_codes{};
    canonical_codes(b.codelen_lengths.data(), CODELEN_CODES, cl_codes.data());
    w.put(static_cast<std::uint64_t>(b.hlit - 257), 5);
    w.put(1, 5);  // two distance codes
    w.put(static_cast<std::uint64_t>(b.hclen - 4), 4);
    for (int i = 0; i < b.hclen; ++i) w.put(b.codelen_lengths[CODELEN_ORDER[i]], 3);
    for (int i = 0; i < b.header.size; ++i) {
      const int s = b.header.symbol[static_cast<std::size_t>(i)];
      w.put(cl_codes[static_cast<std::size_t>(s)], b.codelen_lengths[static_cast<std::size_t>(s)]);
      if (CODELEN_EXTRA[s]) w.put(b.header.extra[static_cast<std::size_t>(i)], CODELEN_EXTRA[s]);
    }
  }
  // Every symbol as one group of bits: code, extra bits and distance (at
  // most 21).
  std::array<std::uint32_t, SYMBOLS> bits{};
  std::array<std::uint8_t, SYMBOLS> nbits{};
  for (int s = 0; s < 256; ++s) {
    bits[static_cast<std::size_t>(s)] = codes[static_cast<std::size_t>(s)];
    nbits[static_cast<std::size_t>(s)] = lengths[s];
  }
  for (std::size_t len = MIN_RUN; len <= MAX_RUN; ++len) {
    const LengthCode& lc = LENGTH_CODES[len];
    const int clen = lengths[lc.code];
    const std::size_t s = 256 + len - MIN_RUN;
    bits[s] = codes[lc.code] | static_cast<std::uint32_t>(lc.value) << clen;
    nbits[s] = static_cast<std::uint8_t>(clen + lc.extra + dist_bits);
  }
  // Two symbols a store.
  const Symbol* sym = b.symbols.get();
  std::size_t k = 0;
  for (; k + 2 <= b.symbols_len; k += 2) {
    const Symbol s0 = sym[k], s1 = sym[k + 1];
    w.put(bits[s0] | std::uint64_t{bits[s1]} << nbits[s0], nbits[s0] + nbits[s1]);
  }
  if (k < b.symbols_len) w.put(bits[sym[k]], nbits[sym[k]]);
  w.put(codes[END_OF_BLOCK], lengths[END_OF_BLOCK]);
}

template <bool Write>
std::size_t encode(const std::uint8_t* in, std::size_t n, bool follows_data, bool last, std::uint8_t* out) {
  Block b;
  BitWriter w(out);
  std::uint64_t at = 0;  // bits so far
  std::size_t i = 0;
  do {
    i = gather(in, n, i, follows_data, b);
    const bool final = last && i == n;
    std::uint64_t bits = 0;
    const Kind kind = choose(b, at, bits);
    at += bits;
    if constexpr (Write) {
      if (kind == Kind::Stored) write_stored(w, b.raw, b.raw_len, final);
      else write_coded(w, b, kind, final);
    }
  } while (i < n);
  if (!last) {
    // An empty stored block: the byte boundary a sync flush ends on.
    at += stored_bits(0, at);
    if constexpr (Write) write_stored(w, nullptr, 0, false);
  }
  if constexpr (Write) {
    w.align();
    return static_cast<std::size_t>(w.end() - out);
  }
  return static_cast<std::size_t>((at + 7) / 8);
}

}  // namespace

std::size_t run_length_deflate(const std::uint8_t* in, std::size_t n, bool follows_data, bool last,
                               std::vector<std::uint8_t>& out) {
  const std::size_t at = out.size();
  // Never more than stored blocks, plus what the last block's bits and the
  // flush add.
  out.resize(at + n + 5 * (n / STORED_MAX + 2) * 2 + n / 1024 + 64);
  const std::size_t written = encode<true>(in, n, follows_data, last, out.data() + at);
  out.resize(at + written);
  return out.size();
}

std::size_t run_length_deflate_size(const std::uint8_t* in, std::size_t n, bool follows_data, bool last) {
  return encode<false>(in, n, follows_data, last, nullptr);
}

}  // namespace varnello::image
