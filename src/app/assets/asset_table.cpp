/*
 * Turns a request path into a response from the embedded table. asset_key_of normalizes the path
 * to a key, serve_asset looks it up with fallbacks, brotli_decompress unpacks the bytes, and the
 * content type follows from the key that was found. HTML responses also carry the policy text,
 * with the table's script hashes merged into a copy. The table itself is only read.
 */
#include "app/assets/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "base/log_text.hpp"
#include "base/logger.hpp"
#include "base/text.hpp"

namespace quorrix::app {

namespace {
constexpr std::string_view kLog = "quorrix_dps_meter_lib::app::assets";
}  // namespace

std::optional<std::span<const unsigned char>> AssetTable::find(std::string_view key) const {
  // The binary search relies on entries being sorted by byte order. It yields the first key not
  // less than the wanted one, hence the equality test: a search for "/b" between "/a" and "/c"
  // stops at "/c" and must report none. An empty table returns before blob is used.
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries.end() || it->key != key) return std::nullopt;
  return std::span<const unsigned char>(blob + it->offset, it->size);
}

std::vector<std::string_view> AssetTable::keys() const {
  std::vector<std::string_view> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(e.key);
  return out;
}

std::vector<std::string> AssetTable::script_hashes(std::string_view key) const {
  std::vector<std::string> out = page_script_hashes;
  if (auto it = script_hashes_by_path.find(std::string(key)); it != script_hashes_by_path.end())
    out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

std::string policy_header_text(const ContentSecurityPolicy& policy) {
  std::string out;
  for (const auto& [name, sources] : policy) {
    if (!out.empty()) out += "; ";
    out += name;
    out += ' ';
    out += sources;
  }
  return out;
}

namespace {

// Returns -1 for a character that is no hex digit, which percent_decode takes as a sign to leave
// the text alone.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs two more characters, both hex digits; "%20" becomes 2 * 16 + 0 = 32, a
    // blank. A cut or malformed one such as "%4" or "%zz" is copied as it stands, not refused.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

// The query is cut before decoding, so an encoded "%3F" stays part of the file name. "/a//b/?x=1"
// becomes "/a//b/", then "/a//b", and is joined again as "/a/b". The result always begins with
// "/", which serve_asset relies on when it strips the first character.
std::string asset_key_of(std::string_view path) {
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.empty()) return "/index.html";
  std::string_view rest = decoded;
  if (rest.front() == '/') rest.remove_prefix(1);
  // Components joined with "/": empty components (doubled slashes) drop out.
  std::string key;
  std::size_t start = 0;
  // For "a//b" the pieces are 0..1, the empty 2..2, which is skipped, and 3..4. The step past the
  // last piece sets start to size + 1 and ends the loop.
  while (start <= rest.size()) {
    auto end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    if (end > start) {
      key += '/';
      key += rest.substr(start, end - start);
    }
    start = end + 1;
  }
  return key.empty() ? std::string("/index.html") : key;
}

std::string_view asset_content_type(std::string_view key) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},         {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},           {".json", "application/json"}, {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"}, {".svg", "image/svg+xml"}, {".woff2", "font/woff2"},
      {".woff", "font/woff"},         {".ttf", "font/ttf"},         {".txt", "text/plain"},
  };
  for (const auto& [ext, type] : kTypes)
    if (ends_with(key, ext)) return type;
  auto slash = key.rfind('/');
  // Only the last component is searched for a dot, so "/v1.2/LICENSE" still counts as a name
  // without extension.
  if (key.substr(slash == std::string_view::npos ? 0 : slash + 1).find('.') == std::string_view::npos)
    return "text/plain";  // LICENSE and the like
  return "application/octet-stream";
}

// The output size is not known beforehand, so the buffer grows by 64 KiB a round and is trimmed by
// what the round left unused. 100000 bytes take two rounds: 65536, then 34464 with 31072 trimmed.
// All input is handed over at once, so a decoder asking for more means a truncated stream, which
// ends the loop and becomes an error.
Result<std::string> brotli_decompress(std::span<const unsigned char> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return Err(std::string("brotli decoder could not be created"));
  std::string out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t old = out.size();
    out.resize(old + 64 * 1024);
    std::size_t available_out = out.size() - old;
    // Taken anew each round, because the resize may have moved the buffer.
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + old);
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.resize(out.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return Err(std::string("corrupt compressed asset"));
  return out;
}

// The lookup tries, for "/about", the keys "/about", "/about.html", "/about/index.html" and last
// "/index.html". A fallback still answers with status 200, so a mistyped script path receives the
// HTML page; served_key tells which file was really sent.
AssetResponse serve_asset(const AssetTable& table, std::string_view path, const ContentSecurityPolicy& policy,
                          const std::vector<std::string>& unchanged) {
  std::string asked = asset_key_of(path);
  std::string key = asked;
  auto bytes = table.find(key);
  if (!bytes) {
    // The page's own rule: a path that is in no form in the table gets the page.
    std::string bare = asked.substr(1);
    logging::debug(kLog, "Asset {} not found; fallback to {}", log_quoted(bare), log_quoted(bare + ".html"));
    key = asked + ".html";
    bytes = table.find(key);
    if (!bytes) {
      logging::debug(kLog, "Asset {} not found; fallback to {}", log_quoted(bare), log_quoted(bare + "/index.html"));
      key = asked + "/index.html";
      bytes = table.find(key);
    }
    if (!bytes) {
      logging::debug(kLog, "Asset {} not found; fallback to index.html", log_quoted(bare));
      key = "/index.html";
      bytes = table.find(key);
    }
  }
  AssetResponse response;
  // Reached only when even "/index.html" is absent, as with the empty table of build_app_context,
  // where every path ends here.
  if (!bytes) {
    response.status = 500;
    response.content_type = "text/plain";
    response.body = "asset table has no index.html";
    return response;
  }
  auto body = brotli_decompress(*bytes);
  if (!body) {
    response.status = 500;
    response.content_type = "text/plain";
    response.body = body.error() + ": " + key;
    return response;
  }
  response.body = std::move(*body);
  response.content_type = std::string(asset_content_type(key));
  response.served_key = key;
  // Tests the key that was found, not the one asked for, so a page reached through a fallback gets
  // its policy as well.
  if (ends_with(key, ".html")) {
    ContentSecurityPolicy served = policy;
    auto& script = served["script-src"];
    if (std::find(unchanged.begin(), unchanged.end(), "script-src") == unchanged.end())
      for (const auto& hash : table.script_hashes(key)) script += (script.empty() ? "" : " ") + hash;
    response.content_security_policy = policy_header_text(served);
  }
  return response;
}

}  // namespace quorrix::app
