// Digests and random bytes on Linux: OpenSSL.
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

void Digest::update(const void* data, size_t n) { EVP_DigestUpdate(impl_->ctx, data, n); }

std::string Digest::hexFinal() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, md, &len);
  return hexEncode(std::string_view(reinterpret_cast<const char*>(md), len));
}

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    return Err("random source failed");
  return out;
}

}  // namespace lanwo
