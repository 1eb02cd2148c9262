#include "records/json_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

namespace quorrix::json_detail {

namespace {

// Character iterator that tells how far the parser has read, so that each token
// can carry its byte position.
struct CountingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  const char* base = nullptr;
  std::size_t* consumed = nullptr;

  reference operator*() const { return *p; }
  CountingIterator& operator++() {
    ++p;
    *consumed = static_cast<std::size_t>(p - base);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p == o.p; }
  bool operator!=(const CountingIterator& o) const { return p != o.p; }
};

Token error_token(std::string message) {
  Token t(Tok::Error);
  t.text = std::move(message);
  return t;
}

class TokenSink {
 public:
  TokenSink(std::vector<Token>& out, std::string_view text, const std::size_t& consumed)
      : out_(out), text_(text), consumed_(consumed) {}

  bool null() { return scalar(Token(Tok::Null)); }
  bool boolean(bool v) {
    Token t(Tok::Bool);
    t.flag = v;
    return scalar(std::move(t));
  }
  bool number_integer(std::int64_t v) {
    Token t(Tok::Int);
    t.i = v;
    return scalar(std::move(t));
  }
  bool number_unsigned(std::uint64_t v) {
    Token t(Tok::UInt);
    t.u = v;
    return scalar(std::move(t));
  }
  bool number_float(double v, const std::string& raw) {
    Token t(Tok::Float);
    t.f = v;
    t.text = raw;
    return scalar(std::move(t));
  }
  bool string(std::string& s) {
    Token t(Tok::String);
    t.text = std::move(s);
    return scalar(std::move(t));
  }
  bool binary(nlohmann::json::binary_t&) { return true; }
  bool key(std::string& s) {
    Token t(Tok::Key);
    t.text = std::move(s);
    push(std::move(t));
    return true;
  }
  bool start_object(std::size_t) { return open(Tok::BeginObject, '{'); }
  bool end_object() { return close(Tok::EndObject); }
  bool start_array(std::size_t) { return open(Tok::BeginArray, '['); }
  bool end_array() { return close(Tok::EndArray); }

  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::json::exception& ex) {
    Token t = error_token(message_of(position, last_token, ex));
    t.pos = std::min(position, text_.size());
    out_.push_back(std::move(t));
    return false;
  }

 private:
  void push(Token t) {
    t.pos = consumed_;
    out_.push_back(std::move(t));
  }
  bool scalar(Token t) {
    push(std::move(t));
    if (open_.empty()) complete_ = true;
    return true;
  }
  bool open(Tok kind, char c) {
    if (static_cast<int>(open_.size()) >= kMaxDepth) {
      push(error_token("recursion limit exceeded"));
      return false;
    }
    push(Token(kind));
    open_.push_back(c);
    return true;
  }
  bool close(Tok kind) {
    push(Token(kind));
    open_.pop_back();
    if (open_.empty()) complete_ = true;
    return true;
  }

  std::string message_of(std::size_t position, const std::string& last_token, const nlohmann::json::exception& ex) const {
    if (complete_) return "trailing characters";
    // "[1,]" and "{"a":1,}": a comma directly before the closing bracket.
    if (position >= 1 && position <= text_.size() && (text_[position - 1] == ']' || text_[position - 1] == '}')) {
      std::size_t k = position - 1;
      while (k > 0 && std::string_view(" \t\r\n").find(text_[k - 1]) != std::string_view::npos) --k;
      if (k > 0 && text_[k - 1] == ',') return "trailing comma";
    }
    if (std::string_view(ex.what()).find("end of input") != std::string_view::npos || position > text_.size()) {
      if (!last_token.empty() && last_token.front() == '"') return "EOF while parsing a string";
      if (open_.empty()) return "EOF while parsing a value";
      return open_.back() == '{' ? "EOF while parsing an object" : "EOF while parsing a list";
    }
    std::string_view what = ex.what();
    const auto at = what.find("syntax error");
    if (at != std::string_view::npos) what.remove_prefix(at);
    return std::string(what);
  }

  std::vector<Token>& out_;
  std::string_view text_;
  const std::size_t& consumed_;
  std::vector<char> open_;
  bool complete_ = false;
};

template <class J> void tokenize(const J& v, std::vector<Token>& out, int depth) {
  Token t;
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      if (depth >= kMaxDepth) {
        out.push_back(error_token("recursion limit exceeded"));
        return;
      }
      out.push_back(Token(Tok::BeginObject));
      for (auto it = v.begin(); it != v.end(); ++it) {
        t = Token(Tok::Key);
        t.text = it.key();
        out.push_back(std::move(t));
        tokenize(it.value(), out, depth + 1);
        if (out.back().kind == Tok::Error) return;
      }
      out.push_back(Token(Tok::EndObject));
      return;
    case nlohmann::json::value_t::array:
      if (depth >= kMaxDepth) {
        out.push_back(error_token("recursion limit exceeded"));
        return;
      }
      t = Token(Tok::BeginArray);
      t.u = v.size();
      out.push_back(std::move(t));
      for (const auto& e : v) {
        tokenize(e, out, depth + 1);
        if (out.back().kind == Tok::Error) return;
      }
      out.push_back(Token(Tok::EndArray));
      return;
    case nlohmann::json::value_t::string:
      t = Token(Tok::String);
      t.text = v.template get_ref<const std::string&>();
      break;
    case nlohmann::json::value_t::boolean:
      t = Token(Tok::Bool);
      t.flag = v.template get<bool>();
      break;
    case nlohmann::json::value_t::number_integer:
      t = Token(Tok::Int);
      t.i = v.template get<std::int64_t>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      t = Token(Tok::UInt);
      t.u = v.template get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_float:
      t = Token(Tok::Float);
      t.f = v.template get<double>();
      break;
    default:  // null, discarded, binary
      t = Token(Tok::Null);
      break;
  }
  out.push_back(std::move(t));
}

const Token& end_sentinel() {
  static const Token t = error_token("EOF while parsing a value");
  return t;
}

bool integer_text(std::string_view raw) { return raw.find_first_of(".eE") == std::string_view::npos; }

template <class T> constexpr std::string_view type_name() {
  if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else return "u64";
}

template <class T> Status read_integer(Cursor& c, T& v) {
  const Token& t = *QX_TRY(c.take());
  const auto out_of_range = [&](std::string_view shown) {
    return c.fail(t, fmt::format("invalid value: integer `{}`, expected {}", shown, type_name<T>()));
  };
  if (t.kind == Tok::Int) {
    if (t.i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (std::is_signed_v<T> && t.i > static_cast<std::int64_t>(std::numeric_limits<T>::max())))
      return out_of_range(std::to_string(t.i));
    v = static_cast<T>(t.i);
    return {};
  }
  if (t.kind == Tok::UInt) {
    if (t.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return out_of_range(std::to_string(t.u));
    v = static_cast<T>(t.u);
    return {};
  }
  // The text reader hands integers beyond 64 bits over as floating point; their
  // text tells them apart from numbers written with a fraction or an exponent.
  if (t.kind == Tok::Float && c.is_text() && integer_text(t.text)) return out_of_range(t.text);
  return c.fail(t, fmt::format("invalid type: {}, expected {}", describe(t), type_name<T>()));
}

}  // namespace

Cursor Cursor::of_text(std::string_view text) {
  Cursor c;
  c.is_text_ = true;
  c.text_ = text;
  std::size_t consumed = 0;
  TokenSink sink(c.tokens_, text, consumed);
  CountingIterator first{text.data(), text.data(), &consumed};
  CountingIterator last{text.data() + text.size(), text.data(), &consumed};
  nlohmann::json::sax_parse(first, last, &sink);
  return c;
}

Cursor Cursor::of_value(const nlohmann::json& value) {
  Cursor c;
  tokenize(value, c.tokens_, 0);
  return c;
}

Cursor Cursor::of_value(const nlohmann::ordered_json& value) {
  Cursor c;
  tokenize(value, c.tokens_, 0);
  return c;
}

Result<const Token*> Cursor::take() {
  const Token& t = index_ < tokens_.size() ? tokens_[index_] : end_sentinel();
  if (index_ < tokens_.size()) ++index_;
  if (t.kind == Tok::Error) return fail(t, t.text);
  return &t;
}

const Token& Cursor::peek() const { return index_ < tokens_.size() ? tokens_[index_] : end_sentinel(); }

Status Cursor::skip_value() {
  int depth = 0;
  do {
    const Token& t = *QX_TRY(take());
    if (t.kind == Tok::BeginObject || t.kind == Tok::BeginArray) ++depth;
    else if (t.kind == Tok::EndObject || t.kind == Tok::EndArray) --depth;
  } while (depth > 0);
  return {};
}

Status Cursor::finish() {
  if (index_ >= tokens_.size()) return {};
  const Token& t = tokens_[index_];
  return fail(t, t.kind == Tok::Error ? std::string_view(t.text) : std::string_view("trailing characters"));
}

Unexpected<std::string> Cursor::fail(const Token& at, std::string_view message) const {
  if (!is_text_) return Err(std::string(message));
  const std::size_t pos = std::min(at.pos, text_.size());
  const std::string_view before = text_.substr(0, pos);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t nl = before.rfind('\n');
  const std::size_t column = nl == std::string_view::npos ? pos : pos - nl - 1;
  return Err(fmt::format("{} at line {} column {}", message, line, column));
}

std::string describe(const Token& t) {
  switch (t.kind) {
    case Tok::String: {
      std::string s = "string ";
      append_json_string(s, t.text);
      return s;
    }
    case Tok::Int: return fmt::format("integer `{}`", t.i);
    case Tok::UInt: return fmt::format("integer `{}`", t.u);
    case Tok::Float: {
      std::string shown = t.text.empty() ? fmt::format("{}", t.f) : t.text;
      if (t.text.empty() && shown.find_first_of(".eEn") == std::string::npos) shown += ".0";
      return fmt::format("floating point `{}`", shown);
    }
    case Tok::Bool: return t.flag ? "boolean `true`" : "boolean `false`";
    case Tok::Null: return "null";
    case Tok::BeginObject: return "map";
    case Tok::BeginArray: return "sequence";
    default: return "unexpected token";
  }
}

Status read_value(Cursor& c, std::int32_t& v) { return read_integer(c, v); }
Status read_value(Cursor& c, std::int64_t& v) { return read_integer(c, v); }
Status read_value(Cursor& c, std::uint16_t& v) { return read_integer(c, v); }
Status read_value(Cursor& c, std::uint32_t& v) { return read_integer(c, v); }
Status read_value(Cursor& c, std::uint64_t& v) { return read_integer(c, v); }

Status read_value(Cursor& c, bool& v) {
  const Token& t = *QX_TRY(c.take());
  if (t.kind != Tok::Bool) return c.fail(t, "invalid type: " + describe(t) + ", expected a boolean");
  v = t.flag;
  return {};
}

Status read_value(Cursor& c, std::string& v) {
  const Token& t = *QX_TRY(c.take());
  if (t.kind != Tok::String) return c.fail(t, "invalid type: " + describe(t) + ", expected a string");
  v = t.text;
  return {};
}

Status open_list(Cursor& c) {
  const Token& t = *QX_TRY(c.take());
  if (t.kind != Tok::BeginArray) return c.fail(t, "invalid type: " + describe(t) + ", expected a sequence");
  return {};
}

bool list_ends(Cursor& c) {
  if (c.peek().kind != Tok::EndArray) return false;
  (void)c.take();
  return true;
}

Status read_value(Cursor& c, std::vector<bool>& v) {
  QX_TRY_VOID(open_list(c));
  while (!list_ends(c)) {
    bool b = false;
    QX_TRY_VOID(read_value(c, b));
    v.push_back(b);
  }
  return {};
}

}  // namespace quorrix::json_detail
