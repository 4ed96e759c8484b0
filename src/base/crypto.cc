/*
 * Turns bytes into lowercase hex, offers one-call SHA-1 and SHA-256 over the streaming Digest, and
 * decodes base64. Each platform's hexFinal calls back into hexEncode here, so digests print alike
 * on both systems.
 */
#include "base/crypto.h"

#include <cstdint>

// The parts that need no library; the digests and the random source are in the system's
// own file (crypto_linux.cc: OpenSSL, crypto_windows.cc: BCrypt).

namespace lanwo {

void Digest::update(std::string_view data) { update(data.data(), data.size()); }

std::string hexEncode(std::string_view bytes) {
  static const char* hx = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, because a negative char would index before hx; 0xAF gives "af".
  for (unsigned char c : bytes) {
    out += hx[c >> 4];
    out += hx[c & 15];
  }
  return out;
}

std::string sha1Hex(std::string_view data) {
  Digest d(DigestKind::SHA1);
  d.update(data);
  return d.hexFinal();
}

std::string sha256Hex(std::string_view data) {
  Digest d(DigestKind::SHA256);
  d.update(data);
  return d.hexFinal();
}

Result<std::string> base64Decode(std::string_view in) {
  // Line breaks are allowed, padding is optional.
  std::string clean;
  clean.reserve(in.size());
  for (char c : in)
    if (c != '\n' && c != '\r') clean.push_back(c);
  while (!clean.empty() && clean.back() == '=') clean.pop_back();
  // One leftover character holds 6 bits, too few for a byte.
  if (clean.size() % 4 == 1) return Err("base64: 长度不对");
  auto value = [](unsigned char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  // The 2 covers a partial last group: 7 characters give 3 + 2 bytes.
  out.reserve(clean.size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : clean) {
    int v = value(c);
    if (v < 0) return Err("base64: 非法字符");
    // Written bits are never cleared; they shift out the top, and bits counts the unwritten low
    // ones. "TW" is 19, 22: 12 bits, giving 0x4D with 4 left.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace lanwo
