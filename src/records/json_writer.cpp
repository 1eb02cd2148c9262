/*
 * Builds JSON text by appending straight to one string. Keys, values and opening brackets all pass
 * through before_value, which places commas and, in pretty layout, line breaks and indents.
 * counts_ has one entry per open container, and after_key_ ties a key to its value. close reads
 * counts_.back(), so a container must be open when it is called.
 */
#include "records/json_writer.hpp"

#include <charconv>
#include <cmath>

namespace quorrix {

JsonWriter::JsonWriter(JsonLayout layout) : pretty_(layout == JsonLayout::Pretty) { out_.reserve(128); }

void JsonWriter::before_value() {
  if (after_key_) {
    // The key was already counted as the member, so its value adds no comma or line break.
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_.push_back(',');
  if (pretty_) {
    out_.push_back('\n');
    out_.append(2 * counts_.size(), ' ');
  }
}

void JsonWriter::open(char c) {
  before_value();
  out_.push_back(c);
  counts_.push_back(0);
}

void JsonWriter::close(char c) {
  // Read before the pop, so an empty container closes on the same line as [] or {}.
  const bool had_members = counts_.back() > 0;
  counts_.pop_back();
  if (pretty_ && had_members) {
    out_.push_back('\n');
    out_.append(2 * counts_.size(), ' ');
  }
  out_.push_back(c);
}

void JsonWriter::begin_object() { open('{'); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('['); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_.append(pretty_ ? ": " : ":");
  after_key_ = true;
}

void JsonWriter::value(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::value(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::value(bool v) {
  before_value();
  out_.append(v ? "true" : "false");
}

void JsonWriter::value(double v) {
  // Must precede before_value: null() calls it too, and a second call would count an extra member.
  if (!std::isfinite(v)) {
    null();
    return;
  }
  before_value();
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  out_.append(text);
  // 3.0 is formatted as "3" and becomes "3.0"; text with an exponent, such as "1e+30", stays as it
  // is.
  if (text.find_first_of(".eE") == std::string_view::npos) out_.append(".0");
}

void JsonWriter::value(std::string_view v) {
  before_value();
  append_json_string(out_, v);
}

void JsonWriter::null() {
  before_value();
  out_.append("null");
}

}  // namespace quorrix
