// Digests and random bytes (OpenSSL on Linux, BCrypt on Windows; see crypto_<system>.cc).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lanwo {

enum class DigestKind { SHA1, SHA256 };

// Streaming digest. Move-only.
class Digest {
 public:
  explicit Digest(DigestKind k);
  ~Digest();
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;
  void update(std::string_view data);
  void update(const void* data, size_t n);
  // Lowercase hex; the digest cannot be updated afterwards.
  std::string hexFinal();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string sha1Hex(std::string_view data);
std::string sha256Hex(std::string_view data);
// Bytes from the system's cryptographic random source.
Result<std::string> randomBytes(size_t n);
std::string hexEncode(std::string_view bytes);
// Standard base64 (line breaks allowed, padding optional).
Result<std::string> base64Decode(std::string_view in);

}  // namespace lanwo
