#pragma once
// The strict reader behind every record of the fight-record family. The records
// pull tokens one at a time: text is read in one pass as they pull (each token
// with the byte count read at it, for error positions), so reading keeps no
// more than the record being built; a parsed value is cut into the same tokens.
// Text and parsed values therefore follow one set of rules.
// Only the records' own sources include this header.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.hpp"
#include "records/json_writer.hpp"

namespace quorrix {
struct BuffTrack;
struct DetailsActorSummary;
struct PingPoint;
struct DetailSkillEntry;
struct TargetDetailsResponse;
struct FightRecord;
struct FightSummary;
}  // namespace quorrix

namespace quorrix::json_detail {

using Status = Result<void>;

enum class Tok : std::uint8_t { BeginObject, EndObject, BeginArray, EndArray, Key, String, Int, UInt, Float, Bool, Null, Error };

struct Token {
  explicit Token(Tok k = Tok::Null) : kind(k) {}
  Tok kind;
  bool flag = false;      // Bool
  std::int64_t i = 0;     // Int
  std::uint64_t u = 0;    // UInt; BeginArray of a parsed value: its element count
  double f = 0;           // Float
  std::string text;       // Key, String, Float as written (text only), Error message
  std::size_t pos = 0;    // bytes read when the token was complete (text only)
};

// Deeper nesting is refused rather than followed.
inline constexpr int kMaxDepth = 128;

class TextTokens;

class Cursor {
 public:
  static Cursor of_text(std::string_view text);
  static Cursor of_value(const nlohmann::json& value);
  static Cursor of_value(const nlohmann::ordered_json& value);
  Cursor(Cursor&&) noexcept;
  Cursor& operator=(Cursor&&) noexcept;
  ~Cursor();

  bool is_text() const { return is_text_; }
  // The next token; a reader error when it is an error token. The token stays
  // valid until the next take().
  Result<const Token*> take();
  // The token the next take() gives, valid until then.
  const Token& peek() const;
  // Skips one whole value of any kind.
  Status skip_value();
  // Fails unless every token was used (only white space may follow a text).
  Status finish();

  // The error text, with " at line L column C" for text.
  Unexpected<std::string> fail(const Token& at, std::string_view message) const;

 private:
  Cursor();
  // The next token into `slot`; false when none is left.
  bool produce(Token& slot) const;
  // The token ahead, read when not yet read; null when none is left.
  const Token* ahead() const;

  std::unique_ptr<TextTokens> text_tokens_;  // text: read as the tokens are pulled
  mutable std::vector<Token> tokens_;         // a parsed value: cut up front
  mutable std::size_t index_ = 0;
  Token current_;
  mutable Token ahead_;
  mutable bool has_ahead_ = false;
  mutable bool ahead_left_ = false;
  std::string_view text_;
  bool is_text_ = false;
};

std::string describe(const Token& t);

// --- reading plain values ---------------------------------------------------------
Status read_value(Cursor& c, std::int32_t& v);
Status read_value(Cursor& c, std::int64_t& v);
Status read_value(Cursor& c, std::uint16_t& v);
Status read_value(Cursor& c, std::uint32_t& v);
Status read_value(Cursor& c, std::uint64_t& v);
Status read_value(Cursor& c, bool& v);
Status read_value(Cursor& c, std::string& v);
Status read_value(Cursor& c, std::vector<bool>& v);

// Records, each defined beside its record.
Status read_value(Cursor& c, BuffTrack& v);
Status read_value(Cursor& c, DetailsActorSummary& v);
Status read_value(Cursor& c, PingPoint& v);
Status read_value(Cursor& c, DetailSkillEntry& v);
Status read_value(Cursor& c, TargetDetailsResponse& v);
Status read_value(Cursor& c, FightRecord& v);
Status read_value(Cursor& c, FightSummary& v);

// Opens a list: consumes "[" or fails expecting a sequence.
Status open_list(Cursor& c);
// True (and consumed) when the list ends here.
bool list_ends(Cursor& c);

template <class T> Status read_value(Cursor& c, std::vector<T>& v) {
  QX_TRY_VOID(open_list(c));
  while (!list_ends(c)) {
    T item{};
    QX_TRY_VOID(read_value(c, item));
    v.push_back(std::move(item));
  }
  return {};
}

// null reads as absent.
template <class T> Status read_value(Cursor& c, std::optional<T>& v) {
  if (c.peek().kind == Tok::Null) {
    (void)c.take();
    v.reset();
    return {};
  }
  T inner{};
  QX_TRY_VOID(read_value(c, inner));
  v = std::move(inner);
  return {};
}

// --- writing plain values ---------------------------------------------------------
template <class T> void write_value(JsonWriter& w, const T& v) {
  if constexpr (requires { v.write_json(w); }) {
    v.write_json(w);
  } else {
    w.value(v);
  }
}
inline void write_value(JsonWriter& w, const std::vector<bool>& v) {
  w.begin_array();
  for (bool b : v) w.value(b);
  w.end_array();
}
template <class T> void write_value(JsonWriter& w, const std::vector<T>& v) {
  w.begin_array();
  for (const auto& e : v) write_value(w, e);
  w.end_array();
}
template <class T> void write_value(JsonWriter& w, const std::optional<T>& v) {
  if (v) write_value(w, *v);
  else w.null();
}

// --- record tables ----------------------------------------------------------------
enum class Presence : std::uint8_t {
  Required,     // read fails without it
  Defaulted,    // absent reads as the default; always written
  OmitDefault,  // absent reads as the default; not written while it holds the default
};

template <class R> struct Field {
  std::string_view name;
  bool required;
  Status (*read)(Cursor&, R&);
  void (*write)(JsonWriter&, const R&);
  bool (*omitted)(const R&);  // null: always written
  std::string_view old_name;  // accepted on read, never written, no array position
};

template <class R, class T> R owner_of(T R::*);

template <auto M>
constexpr auto field(std::string_view name, Presence presence, std::string_view old_name = {}) {
  using R = decltype(owner_of(M));
  using T = std::remove_cvref_t<decltype(std::declval<R&>().*M)>;
  bool (*omitted)(const R&) = nullptr;
  if (presence == Presence::OmitDefault) {
    omitted = [](const R& r) {
      if constexpr (requires { (r.*M).has_value(); }) return !(r.*M).has_value();
      else return r.*M == T{};
    };
  }
  return Field<R>{name, presence == Presence::Required,
                  [](Cursor& c, R& r) -> Status { return read_value(c, r.*M); },
                  [](JsonWriter& w, const R& r) { write_value(w, r.*M); }, omitted, old_name};
}

template <class R> void write_struct(JsonWriter& w, const R& r, std::span<const Field<R>> fields) {
  w.begin_object();
  for (const auto& f : fields) {
    if (f.omitted && f.omitted(r)) continue;
    w.key(f.name);
    f.write(w, r);
  }
  w.end_object();
}

// Reads one record in the object or the array form; on failure `out` is untouched.
// `struct_name` is the record's name as error texts give it ("BuffTrack").
template <class R>
Status read_struct(Cursor& c, R& out, std::string_view struct_name, std::span<const Field<R>> fields) {
  const Token& open = *QX_TRY(c.take());
  // Kept: the token itself lasts only until the next take.
  const Tok open_kind = open.kind;
  const std::uint64_t open_count = open.u;
  R r{};
  const std::size_t n = fields.size();
  if (open_kind == Tok::BeginObject) {
    std::uint64_t seen = 0;
    const Token* t = nullptr;
    for (;;) {
      t = QX_TRY(c.take());
      if (t->kind == Tok::EndObject) break;
      std::size_t k = 0;
      while (k < n && fields[k].name != t->text && (fields[k].old_name.empty() || fields[k].old_name != t->text)) ++k;
      if (k == n) {
        QX_TRY_VOID(c.skip_value());
        continue;
      }
      if (seen & (std::uint64_t{1} << k)) return c.fail(*t, "duplicate field `" + std::string(fields[k].name) + "`");
      seen |= std::uint64_t{1} << k;
      QX_TRY_VOID(fields[k].read(c, r));
    }
    for (std::size_t k = 0; k < n; ++k) {
      if (fields[k].required && !(seen & (std::uint64_t{1} << k)))
        return c.fail(*t, "missing field `" + std::string(fields[k].name) + "`");
    }
  } else if (open_kind == Tok::BeginArray) {
    std::size_t k = 0;
    for (; k < n && c.peek().kind != Tok::EndArray; ++k) QX_TRY_VOID(fields[k].read(c, r));
    if (k < n) {
      for (std::size_t j = k; j < n; ++j) {
        if (fields[j].required)
          return c.fail(c.peek(), "invalid length " + std::to_string(j) + ", expected struct " + std::string(struct_name) +
                                      " with " + std::to_string(n) + " elements");
      }
      (void)c.take();
    } else {
      const Token& end = *QX_TRY(c.take());
      if (end.kind != Tok::EndArray) {
        if (c.is_text()) return c.fail(end, "trailing characters");
        return c.fail(end, "invalid length " + std::to_string(open_count) + ", expected fewer elements in array");
      }
    }
  } else {
    return c.fail(open, "invalid type: " + describe(open) + ", expected struct " + std::string(struct_name));
  }
  out = std::move(r);
  return {};
}

// A whole document of one record: the record, then nothing but white space.
template <class R, class Source>
Result<R> read_document(const Source& source, Status (*read)(Cursor&, R&)) {
  Cursor c = [&] {
    if constexpr (std::is_convertible_v<const Source&, std::string_view>) return Cursor::of_text(source);
    else return Cursor::of_value(source);
  }();
  R r{};
  QX_TRY_VOID(read(c, r));
  QX_TRY_VOID(c.finish());
  return r;
}

// The presences as the field tables write them.
inline constexpr Presence kReq = Presence::Required;
inline constexpr Presence kDef = Presence::Defaulted;

}  // namespace quorrix::json_detail

// A record read and written member by member from its table of fields, with the
// entry points below.
#define QX_DEFINE_RECORD_FIELDS_JSON(R, fields)                                                 \
  namespace json_detail {                                                                       \
  Status read_value(Cursor& c, R& v) { return read_struct<R>(c, v, #R, fields); }               \
  }                                                                                             \
  void R::write_json(JsonWriter& w) const { json_detail::write_struct<R>(w, *this, fields); }   \
  QX_DEFINE_RECORD_JSON(R)

// The text and parsed-value entry points every record offers, over its
// write_json and its json_detail::read_value.
#define QX_DEFINE_RECORD_JSON(R)                                                              \
  std::string R::to_json() const {                                                            \
    JsonWriter w(JsonLayout::Compact);                                                        \
    write_json(w);                                                                            \
    return w.take();                                                                          \
  }                                                                                           \
  std::string R::to_json_pretty() const {                                                     \
    JsonWriter w(JsonLayout::Pretty);                                                         \
    write_json(w);                                                                            \
    return w.take();                                                                          \
  }                                                                                           \
  Result<R> R::from_json(std::string_view text) {                                             \
    return json_detail::read_document<R>(text, static_cast<json_detail::Status (*)(json_detail::Cursor&, R&)>(&json_detail::read_value));                \
  }                                                                                           \
  Result<R> R::from_value(const nlohmann::json& value) {                                      \
    return json_detail::read_document<R>(value, static_cast<json_detail::Status (*)(json_detail::Cursor&, R&)>(&json_detail::read_value));               \
  }                                                                                           \
  Result<R> R::from_value(const nlohmann::ordered_json& value) {                              \
    return json_detail::read_document<R>(value, static_cast<json_detail::Status (*)(json_detail::Cursor&, R&)>(&json_detail::read_value));               \
  }
