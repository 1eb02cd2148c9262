#pragma once
// Streaming JSON text writer for the fight records: members come out in the order
// the caller writes them, compact (no whitespace) or pretty (two-space indent,
// "key": value, [] for an empty array, no line break after the last brace).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"

namespace quorrix {

enum class JsonLayout : std::uint8_t { Compact, Pretty };

class JsonWriter {
 public:
  explicit JsonWriter(JsonLayout layout = JsonLayout::Compact);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The value written next belongs to this key.
  void key(std::string_view name);

  void value(std::int64_t v);
  void value(std::uint64_t v);
  void value(std::int32_t v) { value(static_cast<std::int64_t>(v)); }
  void value(std::uint32_t v) { value(static_cast<std::uint64_t>(v)); }
  void value(std::uint16_t v) { value(static_cast<std::uint64_t>(v)); }
  void value(std::uint8_t v) { value(static_cast<std::uint64_t>(v)); }
  void value(bool v);
  // Shortest form that reads back to the same double, ".0" on whole numbers;
  // not finite: null.
  void value(double v);
  void value(std::string_view v);
  void value(const std::string& v) { value(std::string_view(v)); }
  void value(const char* v) { value(std::string_view(v)); }
  void null();

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void open(char c);
  void close(char c);

  std::string out_;
  std::vector<std::uint32_t> counts_;  // members written so far, per open container
  bool pretty_;
  bool after_key_ = false;
};

}  // namespace quorrix
