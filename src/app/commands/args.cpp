/*
 * Reads typed values out of a command's JSON arguments and words the errors. Each typed accessor
 * starts with present(), which treats an absent key, a null and arguments that are no object
 * alike: the required form turns that into an error, the opt_ form into an empty optional. A value
 * of the wrong kind or range is an error in both. Integers share one range check in integer().
 */
#include <fmt/format.h>

#include <limits>

#include "app/commands/dispatch.hpp"

namespace quorrix::app {

std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid argument '{}' of command {}: {}", key, command, reason);
}

std::string state_not_managed_text(std::string_view command) {
  return fmt::format("command {} needs the application state, which is not set up yet", command);
}

std::string command_not_found_text(std::string_view command) {
  return fmt::format("command {} not found", command);
}

const Json* Args::present(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return nullptr;
  // Points into the argument object instead of copying; the accessors copy the value out before
  // they return.
  return &*it;
}

std::string Args::missing(std::string_view key) const {
  // Callers come here only when there is no usable value, so a key that is found must hold null;
  // that gets its own wording.
  auto it = object_.is_object() ? object_.find(key) : object_.end();
  if (it != object_.end()) return fail(key, "expected a value, found null");
  return fail(key, fmt::format("command {} misses the required key {}", command_, key));
}

std::string Args::kind_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    // Named apart from other numbers so that the refusal of 5.0 by integer() explains itself.
    case Json::value_t::number_float: return "a fraction or exponent number";
    default: return "a number";
  }
}

// Only integer literals count: 5.0 and 5e0 are refused like 5.5.
template <class T> Result<T> Args::integer(std::string_view key, const Json& v, const char* type) const {
  if (!v.is_number_integer()) return Err(fail(key, fmt::format("expected {}, found {}", type, kind_of(v))));
  // The JSON library parses non-negative literals as unsigned, negative ones as signed, and each
  // is compared in its own type. For a 16-bit target, 70000 exceeds 65535 and is refused instead
  // of wrapping to 4464.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
    return Err(fail(key, fmt::format("{} is out of range for {}", u, type)));
  }
  auto s = v.get<std::int64_t>();
  if constexpr (std::is_signed_v<T>) {
    if (s >= std::numeric_limits<T>::min() && s <= std::numeric_limits<T>::max()) return static_cast<T>(s);
  } else {
    // The sign is tested before the cast: -1 turned into a 64-bit unsigned value is the maximum
    // and would pass as a valid u64.
    if (s >= 0 && static_cast<std::uint64_t>(s) <= std::numeric_limits<T>::max()) return static_cast<T>(s);
  }
  return Err(fail(key, fmt::format("{} is out of range for {}", s, type)));
}

namespace {
// These texts follow "expected" and "out of range for" in the messages, so each carries its
// article.
constexpr const char* kI32 = "a signed 32-bit integer";
constexpr const char* kU16 = "an unsigned 16-bit integer";
constexpr const char* kU32 = "an unsigned 32-bit integer";
constexpr const char* kI64 = "a signed 64-bit integer";
constexpr const char* kU64 = "an unsigned 64-bit integer";
}  // namespace

// Writes the required and the optional accessor from one body, so their checks cannot drift apart.
// The body is an expression that may use key and the non-null v. A comma in it must stand inside
// parentheses, since braces and angle brackets do not keep the preprocessor from splitting
// arguments there.
#define QX_REQUIRED(fn, T, body)                                         \
  Result<T> Args::fn(std::string_view key) const {                       \
    const Json* v = present(key);                                        \
    if (v == nullptr) return Err(missing(key));                          \
    return body;                                                         \
  }                                                                      \
  Result<std::optional<T>> Args::opt_##fn(std::string_view key) const { \
    const Json* v = present(key);                                        \
    if (v == nullptr) return std::optional<T>{};                         \
    Result<T> r = body;                                                  \
    if (!r) return Err(std::move(r).error());                            \
    return std::optional<T>(std::move(*r));                              \
  }

// The integer accessors differ only in target type and wording. f64 below is more lenient about
// the literal: it takes 5 as well as 5.0.
QX_REQUIRED(i32, std::int32_t, integer<std::int32_t>(key, *v, kI32))
QX_REQUIRED(u16, std::uint16_t, integer<std::uint16_t>(key, *v, kU16))
QX_REQUIRED(u32, std::uint32_t, integer<std::uint32_t>(key, *v, kU32))
QX_REQUIRED(i64, std::int64_t, integer<std::int64_t>(key, *v, kI64))
QX_REQUIRED(u64, std::uint64_t, integer<std::uint64_t>(key, *v, kU64))
QX_REQUIRED(f64, double,
            v->is_number() ? Result<double>(v->get<double>())
                           : Result<double>(Err(fail(key, "expected a number, found " + kind_of(*v)))))
QX_REQUIRED(boolean, bool,
            v->is_boolean() ? Result<bool>(v->get<bool>())
                            : Result<bool>(Err(fail(key, "expected a boolean, found " + kind_of(*v)))))
QX_REQUIRED(string, std::string,
            v->is_string() ? Result<std::string>(v->get<std::string>())
                           : Result<std::string>(Err(fail(key, "expected a string, found " + kind_of(*v)))))
QX_REQUIRED(i32_array, std::vector<std::int32_t>, [&]() -> Result<std::vector<std::int32_t>> {
  // This return leaves the lambda, not the accessor, so the optional form can still convert the
  // result to its own type.
  if (!v->is_array()) return Err(fail(key, "expected an array of integers, found " + kind_of(*v)));
  std::vector<std::int32_t> out;
  out.reserve(v->size());
  // One bad element fails the whole array; nothing is skipped. An empty array is valid and gives
  // an empty vector.
  for (const auto& e : *v) {
    if (e.is_null()) return Err(fail(key, "expected a signed 32-bit integer in the array, found null"));
    out.push_back(QX_TRY(integer<std::int32_t>(key, e, kI32)));
  }
  return out;
}())

#undef QX_REQUIRED

Result<Json> Args::raw(std::string_view key) const {
  // Asks for the key itself and not through present(), so an explicit null is handed on as a value
  // and only an absent key is an error.
  if (!object_.is_object() || !object_.contains(key)) return Err(missing(key));
  return object_.at(std::string(key));
}

}  // namespace quorrix::app
