#pragma once
// The one reader of the game data folder's files. The folder is searched in
// places the user controls (the working folder among them), so a file is taken
// only when it is a regular file of a bounded size, and a FIFO never holds up
// the start.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/data_file.hpp"

namespace quorrix {

inline constexpr std::uint64_t kMaxGameDataFileBytes = 64ull * 1024 * 1024;

// The whole file as valid UTF-8 text; none when it is missing, no regular file,
// larger than the cap, unreadable or not UTF-8.
std::optional<std::string> read_game_data_file(const std::filesystem::path& path);

// The bytes of a PlacedFileReader one by one, as nlohmann's parser takes them.
class GameDataBytes {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  GameDataBytes() = default;  // the end
  explicit GameDataBytes(PlacedFileReader& reader) : reader_(&reader) { refill(); }
  reference operator*() const { return *at_; }
  GameDataBytes& operator++() {
    if (++at_ == stop_) refill();
    return *this;
  }
  GameDataBytes operator++(int) {
    GameDataBytes before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const GameDataBytes& a, const GameDataBytes& b) { return a.at_ == b.at_; }

 private:
  void refill() {
    const std::string_view piece = reader_->next();
    at_ = piece.empty() ? nullptr : piece.data();
    stop_ = at_ ? at_ + piece.size() : nullptr;
  }
  PlacedFileReader* reader_ = nullptr;
  const char* at_ = nullptr;
  const char* stop_ = nullptr;
};

enum class GameDataParse { parsed, broken, unusable };

// The file parsed through `sax` (nlohmann's SAX interface) as it is read, a
// piece at a time. unusable: a file read_game_data_file does not give; broken:
// one it gives that is no JSON value or that `sax` refused.
template <class Sax> GameDataParse parse_game_data_file(const std::filesystem::path& path, Sax& sax) {
  auto reader = PlacedFileReader::open(path, kMaxGameDataFileBytes);
  if (!reader) return GameDataParse::unusable;
  const bool parsed = nlohmann::json::sax_parse(GameDataBytes(*reader), GameDataBytes(), &sax,
                                                nlohmann::json::input_format_t::json, /*strict=*/true);
  if (reader->error()) return GameDataParse::unusable;
  // What parses is UTF-8: the parser checks the bytes of every string and
  // takes no other byte above 0x7F. What does not may be either.
  if (parsed) return GameDataParse::parsed;
  return read_game_data_file(path) ? GameDataParse::broken : GameDataParse::unusable;
}

}  // namespace quorrix
