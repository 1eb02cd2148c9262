#pragma once
// Errors are values: every fallible operation returns Result<T>, whose error is a
// plain English text for the caller (and, at the boundary, for the page).
#include <string>
#include <utility>
#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
namespace quorrix {
template <class T, class E = std::string> using Expected = std::expected<T, E>;
template <class E> using Unexpected = std::unexpected<E>;
}  // namespace quorrix
#else
// clang 14 (used only for the fuzz build) cannot compile libstdc++ 12's <expected>;
// this is the small subset of it that the project uses.
#include <optional>
#include <variant>
namespace quorrix {
// Marks a value as an error, which keeps the two apart even when value and error have the same
// type.
template <class E> class Unexpected {
 public:
  explicit Unexpected(E e) : e_(std::move(e)) {}
  E& error() & { return e_; }
  E&& error() && { return std::move(e_); }
  const E& error() const& { return e_; }
 private:
  E e_;
};
template <class E> Unexpected(E) -> Unexpected<E>;

template <class T, class E = std::string> class Expected {
 public:
  using value_type = T;
  using error_type = E;
  // Holds a default value, not an error; absent for types that have no default.
  Expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Expected> &&
             std::is_constructible_v<T, U>)
  Expected(U&& u) : v_(std::in_place_index<0>, std::forward<U>(u)) {}
  // Alternatives are chosen by index, not type, since Result<std::string> holds two strings.
  template <class G> Expected(Unexpected<G> u) : v_(std::in_place_index<1>, std::move(u).error()) {}
  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  // Reading the side that is not held throws std::bad_variant_access here, whereas std::expected
  // leaves `*` and error() unchecked; test has_value() first.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }
  template <class U> T value_or(U&& u) const& { return has_value() ? value() : T(std::forward<U>(u)); }
 private:
  std::variant<T, E> v_;
};

// With no value to hold, success is simply the absence of an error, so a default-constructed one,
// or `return {};`, means success.
template <class E> class Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  Expected() = default;
  template <class G> Expected(Unexpected<G> u) : e_(std::move(u).error()) {}
  bool has_value() const { return !e_.has_value(); }
  explicit operator bool() const { return has_value(); }
  void value() const {}
  // Only valid after a failed test: on success there is nothing to dereference.
  E& error() & { return *e_; }
  const E& error() const& { return *e_; }
 private:
  std::optional<E> e_;
};
}  // namespace quorrix
#endif

namespace quorrix {
template <class T = void> using Result = Expected<T, std::string>;

inline Unexpected<std::string> Err(std::string message) { return Unexpected<std::string>(std::move(message)); }
}  // namespace quorrix

// Propagates the error of a Result-returning expression; yields its value otherwise.
#define QX_TRY(expr)                                                      \
  ({                                                                      \
    auto qx_try_result_ = (expr);                                         \
    if (!qx_try_result_) return ::quorrix::Err(std::move(qx_try_result_).error()); \
    std::move(qx_try_result_).value();                                    \
  })
// Evaluates the expression once and returns from the enclosing function on error, so that function
// must itself return a Result. The do/while makes it one statement, usable in an if/else without
// braces.
#define QX_TRY_VOID(expr)                                                 \
  do {                                                                    \
    auto qx_try_result_ = (expr);                                         \
    if (!qx_try_result_) return ::quorrix::Err(std::move(qx_try_result_).error()); \
  } while (0)
