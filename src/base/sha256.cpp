/*
 * Wraps one OpenSSL digest context: the constructor starts it, the add calls feed it in order and
 * finish closes it, after which nothing more may be added.
 */
#include "base/sha256.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include "base/byte_reader.hpp"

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
  std::array<std::uint8_t, 8> b{};
  // A count outside 0..8 is clamped; v = 0x1234 with 2 bytes feeds 34 12.
  const auto n = static_cast<std::size_t>(std::clamp(bytes, 0, 8));
  store_le(b, 0, v, n);
  return add(b.data(), n);
}

Sha256Digest Sha256::finish() {
  Sha256Digest d{};
  unsigned int n = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), d.data(), &n);
  return d;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) { return Sha256().add(bytes).finish(); }

}  // namespace quorrix
