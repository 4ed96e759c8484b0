// Digests and random bytes on Windows: the system's CNG (BCrypt).
#include "base/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <new>

namespace lanwo {

struct Digest::Impl {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~Impl() {
    if (hash) BCryptDestroyHash(hash);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

Digest::Digest(DigestKind k) : impl_(std::make_unique<Impl>()) {
  // Opening a built-in algorithm fails only without memory: report it as that rather than
  // carry on with a null handle.
  const wchar_t* name = k == DigestKind::SHA1 ? BCRYPT_SHA1_ALGORITHM : BCRYPT_SHA256_ALGORITHM;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&impl_->alg, name, nullptr, 0)) ||
      !BCRYPT_SUCCESS(BCryptCreateHash(impl_->alg, &impl_->hash, nullptr, 0, nullptr, 0, 0)))
    throw std::bad_alloc();
}
Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(const void* data, size_t n) {
  // BCryptHashData takes at most 4 GiB at a time.
  auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    ULONG part = n > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n);
    BCryptHashData(impl_->hash, const_cast<PUCHAR>(p), part, 0);
    p += part;
    n -= part;
  }
}

std::string Digest::hexFinal() {
  DWORD len = 0;
  ULONG got = 0;
  BCryptGetProperty(impl_->alg, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&len), sizeof len, &got, 0);
  unsigned char md[64];
  if (len > sizeof md) len = sizeof md;
  BCryptFinishHash(impl_->hash, md, len, 0);
  return hexEncode(std::string_view(reinterpret_cast<const char*>(md), len));
}

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
    ULONG part = n - done > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n - done);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done), part,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return Err("random source failed");
    done += part;
  }
  return out;
}

}  // namespace lanwo
