#include "base/sha256.hpp"

#include <openssl/evp.h>

namespace quorrix {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

Sha256& Sha256::add(const void* data, std::size_t size) {
  if (size > 0) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size);
  return *this;
}

Sha256& Sha256::add_le(std::uint64_t v, int bytes) {
  std::uint8_t b[8];
  for (int i = 0; i < bytes && i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return add(b, static_cast<std::size_t>(bytes < 8 ? bytes : 8));
}

Sha256Digest Sha256::finish() {
  Sha256Digest d{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), d.data(), &n);
  return d;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) { return Sha256().add(bytes).finish(); }

}  // namespace quorrix
