/*
 * Turns JSON text or an already parsed value into one stream of tokens and reads plain values from
 * it. For text, Cursor pulls from TextTokens, which drives nlohmann's lexer through a small state
 * machine; a parsed value is flattened by tokenize before reading starts. Each reader consumes
 * exactly its own value, which leaves the next one at the right token. An error is itself a token
 * and ends the stream: take() turns it into a failed result, and fail() adds line and column for
 * text.
 */
#include "records/json_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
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
  // Points at a counter outside the iterator, because the lexer works on its own copy and the
  // count must be visible from outside.
  std::size_t* consumed = nullptr;

  reference operator*() const { return *p; }
  CountingIterator& operator++() {
    ++p;
    *consumed = static_cast<std::size_t>(p - base);
    return *this;
  }
  // Goes through the prefix form so that this step is counted too.
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p == o.p; }
  bool operator!=(const CountingIterator& o) const { return p != o.p; }
};

// Errors travel as ordinary tokens; the message sits in `text` until Cursor::take() reports it.
Token error_token(std::string message) {
  Token t(Tok::Error);
  t.text = std::move(message);
  return t;
}

using Lexer = nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::iterator_input_adapter<CountingIterator>>;
using Lex = Lexer::token_type;

}  // namespace

// JSON text read one token at a time: the grammar of nlohmann's SAX parser, with
// its lexer and its error texts, held between tokens as a small state so that
// nothing but the token being read is kept. Each token carries the bytes read
// when it was complete, as the parser's callbacks would see them.
class TextTokens {
 public:
  // Step::Value expects its token to be scanned already, so the first one is read here, before any
  // call to next().
  explicit TextTokens(std::string_view text)
      : text_(text),
        lexer_(nlohmann::detail::iterator_input_adapter<CountingIterator>(
            CountingIterator{text.data(), text.data(), &consumed_},
            CountingIterator{text.data() + text.size(), text.data(), &consumed_})) {
    scan();
  }
  // The lexer's iterators hold the address of consumed_, so a copy would go on counting into the
  // original object.
  TextTokens(const TextTokens&) = delete;
  TextTokens& operator=(const TextTokens&) = delete;

  // Fills `out` with the next token; false when the text has no more (after
  // its value and nothing else, or after an error token).
  bool next(Token& out) {
    for (;;) {
      // Steps that yield no token of their own, such as a colon or a comma, change step_ and loop;
      // the others fill `out` and return.
      switch (step_) {
        case Step::Value:
          return value(out);
        case Step::ObjectOpened:
          if (scan() == Lex::end_object) return close(out, Tok::EndObject);
          if (last_ != Lex::value_string) return syntax_error(out, Lex::value_string, "object key");
          step_ = Step::FirstKeyRead;
          return key(out);
        case Step::FirstKeyRead:
        case Step::KeyRead:
          if (scan() != Lex::name_separator) return syntax_error(out, Lex::name_separator, "object separator");
          // The nesting entry is pushed once, at the first colon of an object. An object that
          // closes at once therefore never has one, which is why close() and close_nested()
          // differ.
          if (step_ == Step::FirstKeyRead) in_array_.push_back(false);
          scan();
          step_ = Step::Value;
          continue;
        case Step::ArrayOpened:
          // When this is not the closing bracket, last_ already holds the first element, so
          // Step::Value must not scan again.
          if (scan() == Lex::end_array) return close(out, Tok::EndArray);
          in_array_.push_back(true);
          step_ = Step::Value;
          continue;
        case Step::AfterValue:
          if (in_array_.empty()) {
            // The whole text is one value: only its end may follow.
            step_ = Step::Over;
            // The value is complete by now, so anything found here is reported as "trailing
            // characters".
            if (scan() != Lex::end_of_input) return syntax_error(out, Lex::end_of_input, "value");
            return false;
          }
          if (in_array_.back()) {
            if (scan() == Lex::value_separator) {
              scan();
              step_ = Step::Value;
              continue;
            }
            if (last_ == Lex::end_array) return close_nested(out, Tok::EndArray);
            return syntax_error(out, Lex::end_array, "array");
          }
          if (scan() == Lex::value_separator) {
            // After a comma only another key may follow, so `{"a":1,}` fails here and not at the
            // closing brace below.
            if (scan() != Lex::value_string) return syntax_error(out, Lex::value_string, "object key");
            step_ = Step::KeyRead;
            return key(out);
          }
          if (last_ == Lex::end_object) return close_nested(out, Tok::EndObject);
          return syntax_error(out, Lex::end_object, "object");
        case Step::Over:
          return false;
      }
    }
  }

 private:
  enum class Step : std::uint8_t { Value, ObjectOpened, FirstKeyRead, KeyRead, ArrayOpened, AfterValue, Over };

  // Keeps the token kind, since value() and the error texts look at last_ after the scan.
  Lex scan() { return last_ = lexer_.scan(); }

  bool value(Token& out) {
    switch (last_) {
      case Lex::begin_object: return open(out, Tok::BeginObject, '{', Step::ObjectOpened);
      case Lex::begin_array: return open(out, Tok::BeginArray, '[', Step::ArrayOpened);
      case Lex::value_float: {
        const double v = lexer_.get_number_float();
        // A literal such as 1e999 is valid grammar but overflows to infinity, so it is refused as
        // an error token.
        if (!std::isfinite(v)) {
          return error(out, nlohmann::detail::out_of_range::create(
                                406, "number overflow parsing '" + lexer_.get_token_string() + "'", nullptr));
        }
        out = Token(Tok::Float);
        out.f = v;
        // The written form is kept because read_integer uses it to tell an oversized integer from
        // a real fraction.
        out.text = lexer_.get_string();
        return scalar(out);
      }
      case Lex::literal_false:
      case Lex::literal_true:
        out = Token(Tok::Bool);
        out.flag = last_ == Lex::literal_true;
        return scalar(out);
      case Lex::literal_null:
        out = Token(Tok::Null);
        return scalar(out);
      case Lex::value_integer:
        out = Token(Tok::Int);
        out.i = lexer_.get_number_integer();
        return scalar(out);
      case Lex::value_unsigned:
        out = Token(Tok::UInt);
        out.u = lexer_.get_number_unsigned();
        return scalar(out);
      case Lex::value_string:
        out = Token(Tok::String);
        out.text = std::move(lexer_.get_string());
        return scalar(out);
      case Lex::parse_error:
        // Passing `uninitialized` leaves the "; expected ..." part out, as the lexer's own message
        // already says what is wrong.
        return syntax_error(out, Lex::uninitialized, "value");
      default:
        return syntax_error(out, Lex::literal_or_value, "value");
    }
  }

  // The lexer must look one byte past a number to find its end, so the `12` in `[12,3]` is stamped
  // 4 rather than 3.
  void stamp(Token& out) const { out.pos = consumed_; }

  bool scalar(Token& out) {
    stamp(out);
    // With nothing open, this scalar is the whole document, and any later error concerns what
    // follows it.
    if (open_.empty()) complete_ = true;
    step_ = Step::AfterValue;
    return true;
  }
  bool key(Token& out) {
    out = Token(Tok::Key);
    out.text = std::move(lexer_.get_string());
    stamp(out);
    return true;
  }
  bool open(Token& out, Tok kind, char c, Step then) {
    // Counts the containers already open: the 128th still opens, the 129th gives the error token.
    // The limit is tested before the push, so open_ never exceeds it.
    if (static_cast<int>(open_.size()) >= kMaxDepth) {
      out = error_token("recursion limit exceeded");
      stamp(out);
      step_ = Step::Over;
      return true;
    }
    out = Token(kind);
    stamp(out);
    open_.push_back(c);
    step_ = then;
    return true;
  }
  // The close of an empty object or array, right after its opening.
  bool close(Token& out, Tok kind) {
    out = Token(kind);
    stamp(out);
    open_.pop_back();
    if (open_.empty()) complete_ = true;
    step_ = Step::AfterValue;
    return true;
  }
  bool close_nested(Token& out, Tok kind) {
    // Only containers that got a nesting entry come here; it has to go before Step::AfterValue
    // looks at in_array_ for the parent.
    in_array_.pop_back();
    return close(out, kind);
  }

  bool syntax_error(Token& out, Lex expected, const char* context) {
    return error(out, nlohmann::detail::parse_error::create(101, lexer_.get_position(),
                                                             syntax_message(expected, context), nullptr));
  }
  bool error(Token& out, const nlohmann::json::exception& ex) {
    const std::size_t position = lexer_.get_position();
    out = error_token(message_of(position, lexer_.get_token_string(), ex));
    // At the end of the input the lexer counts the failed read as well, so its position can be one
    // past the text.
    out.pos = std::min(position, text_.size());
    // The error token is the last one: the next call of next() returns false.
    step_ = Step::Over;
    return true;
  }

  // The parser's own text for a syntax error.
  std::string syntax_message(Lex expected, const char* context) const {
    std::string m = "syntax error while parsing ";
    m += context;
    m += " - ";
    if (last_ == Lex::parse_error) {
      m += lexer_.get_error_message();
      m += "; last read: '";
      m += lexer_.get_token_string();
      m += '\'';
    } else {
      m += "unexpected ";
      m += Lexer::token_type_name(last_);
    }
    if (expected != Lex::uninitialized) {
      m += "; expected ";
      m += Lexer::token_type_name(expected);
    }
    return m;
  }

  std::string message_of(std::size_t position, const std::string& last_token, const nlohmann::json::exception& ex) const {
    // Must come first: once the top-level value is complete, the kind of the stray token no longer
    // matters.
    if (complete_) return "trailing characters";
    // "[1,]" and "{"a":1,}": a comma directly before the closing bracket.
    if (position >= 1 && position <= text_.size() && (text_[position - 1] == ']' || text_[position - 1] == '}')) {
      // For `[1, ]` the position is 5, so k starts at 4 on the bracket, steps back over the space
      // to 3, and finds the comma at index 2.
      std::size_t k = position - 1;
      while (k > 0 && std::string_view(" \t\r\n").find(text_[k - 1]) != std::string_view::npos) --k;
      if (k > 0 && text_[k - 1] == ',') return "trailing comma";
    }
    // Both tests are needed: an unterminated string has a lexer message without "end of input",
    // but its position lies past the text.
    if (std::string_view(ex.what()).find("end of input") != std::string_view::npos || position > text_.size()) {
      if (!last_token.empty() && last_token.front() == '"') return "EOF while parsing a string";
      if (open_.empty()) return "EOF while parsing a value";
      // The innermost open container names the error, so `{"a":[1` ends as a list.
      return open_.back() == '{' ? "EOF while parsing an object" : "EOF while parsing a list";
    }
    std::string_view what = ex.what();
    // Cuts the exception's id and its own line and column from the front, since Cursor::fail()
    // appends a position. A number overflow has no such phrase and keeps its full text.
    const auto at = what.find("syntax error");
    if (at != std::string_view::npos) what.remove_prefix(at);
    return std::string(what);
  }

  std::string_view text_;
  std::size_t consumed_ = 0;  // before the lexer: its input counts into it
  Lexer lexer_;
  Lex last_ = Lex::uninitialized;
  Step step_ = Step::Value;
  std::vector<bool> in_array_;  // the parser's own nesting
  std::vector<char> open_;      // what the tokens opened, for the EOF texts
  bool complete_ = false;       // the top-level value is complete
};

namespace {

// Flattens the value depth first into the token order the text reader would give. `depth` is the
// number of containers around `v`, so the nesting limit is the same as for text.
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
        // A nested call reports failure only by leaving an error token last; returning at once
        // keeps it last for the outer calls as well.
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
      // Lets read_struct name the actual length when an array has too many elements.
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

// Static, so the reference that peek() hands out stays valid after the tokens have run out.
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

// Fails rather than wraps on the range tests below, and leaves `v` unchanged on any failure.
template <class T> Status read_integer(Cursor& c, T& v) {
  const Token& t = *QX_TRY(c.take());
  const auto out_of_range = [&](std::string_view shown) {
    return c.fail(t, fmt::format("invalid value: integer `{}`, expected {}", shown, type_name<T>()));
  };
  if (t.kind == Tok::Int) {
    // An unsigned target has 0 as its lower bound, so -1 for a u16 is refused here.
    if (t.i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (std::is_signed_v<T> && t.i > static_cast<std::int64_t>(std::numeric_limits<T>::max())))
      return out_of_range(std::to_string(t.i));
    v = static_cast<T>(t.i);
    return {};
  }
  if (t.kind == Tok::UInt) {
    // Text numbers without a minus sign arrive as UInt: 70000 for a u16 exceeds 65535 and is
    // refused.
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
  // Only a view is kept, here and in TextTokens, so the text must outlive the cursor.
  c.text_ = text;
  // On the heap, so moving the Cursor leaves the lexer's pointer to its byte counter valid.
  c.text_tokens_ = std::make_unique<TextTokens>(text);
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

// Defined here and not in the header, where TextTokens is incomplete and the unique_ptr could not
// destroy it.
Cursor::Cursor() = default;
Cursor::Cursor(Cursor&&) noexcept = default;
Cursor& Cursor::operator=(Cursor&&) noexcept = default;
Cursor::~Cursor() = default;

bool Cursor::produce(Token& slot) const {
  if (text_tokens_) return text_tokens_->next(slot);
  if (index_ >= tokens_.size()) return false;
  slot = std::move(tokens_[index_++]);  // each token of a value is taken once
  return true;
}

const Token* Cursor::ahead() const {
  if (!has_ahead_) {
    // The result is stored even when it is false, so the source is not asked again once it has
    // ended.
    ahead_left_ = produce(ahead_);
    has_ahead_ = true;
  }
  return ahead_left_ ? &ahead_ : nullptr;
}

Result<const Token*> Cursor::take() {
  if (ahead() == nullptr) return fail(end_sentinel(), end_sentinel().text);
  // The taken token moves to current_, so a later peek() fills only ahead_ and leaves it intact.
  // The next take() overwrites it, so callers copy what they need for longer.
  std::swap(current_, ahead_);
  has_ahead_ = false;
  if (current_.kind == Tok::Error) return fail(current_, current_.text);
  return &current_;
}

const Token& Cursor::peek() const {
  const Token* t = ahead();
  return t ? *t : end_sentinel();
}

Status Cursor::skip_value() {
  // A scalar leaves the depth at 0 and ends after one token; `{"a":[1]}` goes 1, 2, 1, 0. Skipped
  // text is still parsed, so a syntax error inside it fails the read.
  int depth = 0;
  do {
    const Token& t = *QX_TRY(take());
    if (t.kind == Tok::BeginObject || t.kind == Tok::BeginArray) ++depth;
    else if (t.kind == Tok::EndObject || t.kind == Tok::EndArray) --depth;
  } while (depth > 0);
  return {};
}

Status Cursor::finish() {
  // For text, this look ahead is what makes the reader scan for the end of the input.
  const Token* t = ahead();
  if (t == nullptr) return {};
  return fail(*t, t->kind == Tok::Error ? std::string_view(t->text) : std::string_view("trailing characters"));
}

Unexpected<std::string> Cursor::fail(const Token& at, std::string_view message) const {
  // Tokens of a parsed value carry no byte position, so the message stands alone.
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
      // A parsed 5.0 formats as "5" and would look like an integer, so ".0" is added; the `n` in
      // the set exempts inf and nan.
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
  // Strict: numbers and null are not converted to a string.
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
  // With an error token or no token ahead this returns false, and the element read that follows
  // reports the failure, so list loops still end.
  if (c.peek().kind != Tok::EndArray) return false;
  (void)c.take();
  return true;
}

Status read_value(Cursor& c, std::vector<bool>& v) {
  QX_TRY_VOID(open_list(c));
  while (!list_ends(c)) {
    bool b = false;
    QX_TRY_VOID(read_value(c, b));
    // Elements are appended without clearing `v`, and those read before a failure stay in it;
    // read_struct passes a fresh record and discards it on failure.
    v.push_back(b);
  }
  return {};
}

}  // namespace quorrix::json_detail
