#include "base/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <new>

namespace lanwo {

struct Digest::Impl {
  EVP_MD_CTX* ctx = nullptr;
  ~Impl() {
    if (ctx) EVP_MD_CTX_free(ctx);
  }
};

Digest::Digest(DigestKind k) : impl_(std::make_unique<Impl>()) {
  // Both fail only when OpenSSL cannot allocate: report it as the allocation failure it is
  // rather than carry on with a null context.
  impl_->ctx = EVP_MD_CTX_new();
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, k == DigestKind::SHA1 ? EVP_sha1() : EVP_sha256(), nullptr) != 1)
    throw std::bad_alloc();
}
Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(std::string_view data) { update(data.data(), data.size()); }
void Digest::update(const void* data, size_t n) { EVP_DigestUpdate(impl_->ctx, data, n); }

std::string Digest::hexFinal() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, md, &len);
  return hexEncode(std::string_view(reinterpret_cast<const char*>(md), len));
}

std::string hexEncode(std::string_view bytes) {
  static const char* hx = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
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

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    return Err("random source failed");
  return out;
}

Result<std::string> base64Decode(std::string_view in) {
  // Line breaks are allowed, padding is optional.
  std::string clean;
  clean.reserve(in.size() + 3);
  for (char c : in)
    if (c != '\n' && c != '\r') clean.push_back(c);
  while (!clean.empty() && clean.back() == '=') clean.pop_back();
  if (clean.size() % 4 == 1) return Err("base64: 长度不对");
  while (clean.size() % 4 != 0) clean.push_back('=');
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return Err("base64: 非法字符");
  // EVP_DecodeBlock counts the bytes the padding stands for as zeros.
  size_t pad = 0;
  for (size_t i = clean.size(); i > 0 && clean[i - 1] == '='; i--) pad++;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace lanwo
