/*
 * Computes a SHA-0 digest and writes it as the legacy hex text. Digest calls Sha0, which passes
 * the whole 64-byte blocks and then the padded tail to Compress; five 32-bit words carry the state
 * from block to block. The working buffers are wiped with OPENSSL_cleanse, which the compiler does
 * not drop as a dead store.
 */
#include "client/users/hash.h"

#include <openssl/crypto.h>

#include <cstddef>

namespace kd {

namespace {

// n must lie between 1 and 31: with 0 the right shift would be by 32, which is undefined for a
// 32-bit value.
constexpr std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Needs 64 readable bytes at block. h is both the state left by the earlier blocks and the result,
// so blocks must come in message order.
void Compress(std::array<std::uint32_t, 5>& h, const std::uint8_t* block) {
  std::uint32_t w[80];
  for (int t = 0; t < 16; ++t) {
    w[t] = (std::uint32_t{block[4 * t]} << 24) | (std::uint32_t{block[4 * t + 1]} << 16) |
           (std::uint32_t{block[4 * t + 2]} << 8) | std::uint32_t{block[4 * t + 3]};
  }
  // SHA-0's schedule: the same XOR as SHA-1's, without its rotation by one.
  for (int t = 16; t < 80; ++t) w[t] = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int t = 0; t < 80; ++t) {
    std::uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const std::uint32_t next = Rotl(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = next;
  }
  // The block's result is added to the state it started from, wrapping modulo 2^32 as the
  // algorithm requires.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  OPENSSL_cleanse(w, sizeof w);  // the schedule holds the password's bytes
}

}  // namespace

std::array<std::uint8_t, 20> Hash::Sha0(std::string_view bytes) {
  std::array<std::uint32_t, 5> h = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t done = 0;
  for (; size - done >= 64; done += 64) Compress(h, data + done);

  // The tail, the 0x80 marker and the message length in bits, big-endian, in one or two blocks.
  std::uint8_t tail[128] = {};
  const std::size_t rest = size - done;
  for (std::size_t i = 0; i < rest; ++i) tail[i] = data[done + i];
  tail[rest] = 0x80;
  // The marker takes 1 byte and the length 8, so 55 remaining bytes just fill one block, while 56
  // need a second. Empty input still gives one block.
  const std::size_t tail_size = rest < 56 ? 64 : 128;
  const std::uint64_t bits = static_cast<std::uint64_t>(size) * 8;
  // Filled from the last byte backwards: for a 3-byte message the length is 24 bits, so tail[63]
  // becomes 0x18.
  for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  for (std::size_t off = 0; off < tail_size; off += 64) Compress(h, tail + off);
  OPENSSL_cleanse(tail, sizeof tail);

  std::array<std::uint8_t, 20> digest{};
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<std::uint8_t>(h[i] >> (24 - 8 * j));
  }
  return digest;
}

std::string Hash::Digest(std::string_view bytes) const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::array<std::uint8_t, 20> digest = Sha0(bytes);
  std::string text;
  text.reserve(160);
  for (const std::uint8_t b : digest) {
    if (b >= 0x80) text += "FFFFFF";  // the byte read as signed and widened
    text += kHex[b >> 4];
    text += kHex[b & 0x0F];
  }
  OPENSSL_cleanse(digest.data(), digest.size());
  return text;
}

}  // namespace kd
