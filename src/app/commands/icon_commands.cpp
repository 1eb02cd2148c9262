// Commands of the icon cache and the opener.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "app/app_state.hpp"
#include "app/commands/handlers.hpp"
#include "app/page_permissions.hpp"
#include "base/data_file.hpp"
#include "base/atomic_file.hpp"
#include "base/name_text.hpp"
#include "base/text.hpp"

namespace quorrix::app::commands {

namespace fs = std::filesystem;

namespace {
constexpr std::uint64_t kMaxIconBytes = 1024 * 1024;

// A plain file name: [A-Za-z0-9._-]{1,128}, not hidden, no "..".
bool icon_key_accepted(std::string_view key) {
  if (key.empty() || key.size() > 128 || key.front() == '.' || key.find("..") != std::string_view::npos) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
}

// The cache folder, opened once when it is a real folder (a link planted in
// its place would take the files elsewhere).
std::optional<OpenedFolder> icon_folder(const fs::path& data_dir) {
  auto dir = OpenedFolder::open(data_dir / "icon_cache");
  if (!dir) return std::nullopt;
  return std::move(*dir);
}

std::optional<std::string> percent_decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
      return std::nullopt;
    out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

std::string file_uri(const fs::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The path with its links resolved, when it lies in the data folder.
std::optional<fs::path> inside_data_folder(const fs::path& path, const std::optional<fs::path>& data_dir) {
  if (!data_dir || !path.is_absolute()) return std::nullopt;
  std::error_code ec;
  auto target = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  auto root = fs::weakly_canonical(*data_dir, ec);
  if (ec) return std::nullopt;
  auto [r, t] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
  if (r != root.end()) return std::nullopt;
  return target;
}

// What the opener may be given: web and mail addresses as they are, and paths
// or file URLs inside the data folder as a file URI. A URI always starts with
// its scheme, so no text can reach the handler as an option.
std::optional<std::string> uri_to_open(std::string_view text, const std::optional<fs::path>& data_dir) {
  if (!opener_text_acceptable(text)) return std::nullopt;
  if (text.front() == '/') {
    auto path = inside_data_folder(fs::path(std::string(text)), data_dir);
    return path ? std::optional(file_uri(*path)) : std::nullopt;
  }
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // A URI holds no blank; a path may.
  if (text.find(' ') != std::string_view::npos) return std::nullopt;
  auto scheme = ascii_lower(text.substr(0, colon));
  auto rest = text.substr(colon + 1);
  if (scheme == "http" || scheme == "https") {
    if (!rest.starts_with("//") || rest.size() == 2 || rest[2] == '/') return std::nullopt;
    return std::string(text);
  }
  if (scheme == "mailto") return rest.empty() ? std::nullopt : std::optional(std::string(text));
  if (scheme == "file" && rest.starts_with("//")) {
    auto authority_end = rest.find('/', 2);
    if (authority_end == std::string_view::npos) return std::nullopt;
    auto host = ascii_lower(rest.substr(2, authority_end - 2));
    if (!host.empty() && host != "localhost") return std::nullopt;
    auto decoded = percent_decoded(rest.substr(authority_end));
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    auto path = inside_data_folder(fs::path(*decoded), data_dir);
    return path ? std::optional(file_uri(*path)) : std::nullopt;
  }
  return std::nullopt;
}
}  // namespace

Answer open_url(Call& call) {
  auto url = QX_TRY(call.args().string("url"));
  auto state = call.app().state();
  auto uri = uri_to_open(url, state ? std::optional(state->data_dir) : std::nullopt);
  auto& open = call.app().platform().open_uri;
  if (uri && open) (void)open(*uri);
  return nullptr;
}

Answer read_cached_icon(Call& call) {
  auto state = QX_TRY(call.state());
  auto key = QX_TRY(call.args().string("key"));
  if (!icon_key_accepted(key)) return nullptr;
  auto dir = icon_folder(state->data_dir);
  if (!dir) return nullptr;
  auto text = dir->read_file(key, kMaxIconBytes);
  if (!text || !is_valid_utf8(*text)) return nullptr;
  return *text;
}

// Written whole through a temporary file, so a kill never leaves a torn icon.
Answer write_cached_icon(Call& call) {
  auto state = QX_TRY(call.state());
  auto key = QX_TRY(call.args().string("key"));
  auto data = QX_TRY(call.args().string("data"));
  if (!icon_key_accepted(key) || data.size() > kMaxIconBytes) return nullptr;
  (void)create_private_dirs(state->data_dir / "icon_cache");
  if (auto dir = icon_folder(state->data_dir)) (void)dir->write_file(key, std::string_view(data));
  return nullptr;
}

}  // namespace quorrix::app::commands
