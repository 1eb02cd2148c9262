#pragma once
// The page's files, embedded in the program at build time: request path ->
// brotli-compressed bytes (identical files share one block), and how a
// request of a window finds its file.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quorrix::app {

struct AssetEntry {
  std::string_view key;  // "/" + path below the page folder
  std::uint32_t offset;  // into the blob
  std::uint32_t size;    // compressed bytes
};

struct AssetTable {
  std::span<const AssetEntry> entries;  // sorted by key (byte order)
  const unsigned char* blob = nullptr;
  // Hash sources added to "script-src" of every HTML response, and by path.
  std::vector<std::string> page_script_hashes;
  std::map<std::string, std::vector<std::string>> script_hashes_by_path;

  // Compressed bytes of exactly this key, or none.
  std::optional<std::span<const unsigned char>> find(std::string_view key) const;
  std::vector<std::string_view> keys() const;
  // The hashes for every page followed by the key's own.
  std::vector<std::string> script_hashes(std::string_view key) const;
};

// Directive -> sources (one text, blank-separated). Ordered by name.
using ContentSecurityPolicy = std::map<std::string, std::string>;

// "name sources; name sources" in directive order.
std::string policy_header_text(const ContentSecurityPolicy& policy);

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::optional<std::string> content_security_policy;  // HTML only
  std::string served_key;
};

// The lookup key of a request path: query and fragment cut, one trailing "/"
// removed, percent-decoded, empty -> "/index.html".
std::string asset_key_of(std::string_view path);

// Serves one request path (the URL's path, query and fragment may follow).
// `unchanged` lists the directives that get no host additions.
AssetResponse serve_asset(const AssetTable& table, std::string_view path, const ContentSecurityPolicy& policy,
                          const std::vector<std::string>& unchanged);

// Content type by file name.
std::string_view asset_content_type(std::string_view key);

// Whole brotli stream -> bytes.
Result<std::string> brotli_decompress(std::span<const unsigned char> compressed);

}  // namespace quorrix::app
