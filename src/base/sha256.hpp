#pragma once
// SHA-256 over OpenSSL's libcrypto, fed piece by piece.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorrix {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  Sha256& add(const void* data, std::size_t size);
  Sha256& add(std::string_view text) { return add(text.data(), text.size()); }
  Sha256& add(std::span<const std::uint8_t> bytes) { return add(bytes.data(), bytes.size()); }
  Sha256& add_byte(std::uint8_t b) { return add(&b, 1); }
  // The low `bytes` bytes of v, least significant first.
  Sha256& add_le(std::uint64_t v, int bytes);
  Sha256Digest finish();

 private:
  void* ctx_;
};

Sha256Digest sha256(std::span<const std::uint8_t> bytes);

}  // namespace quorrix
