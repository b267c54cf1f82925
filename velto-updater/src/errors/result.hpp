// Result<T, E>: the value of an operation that can fail, or its error.
// Every fallible operation of the helper returns one; callers pass errors up
// unchanged with VELTO_TRY / VELTO_ASSIGN_OR_RETURN.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace velto {

class UpdateError;

// Tag for constructing the error side: `return Err(error);`.
template <typename E>
struct Err {
  E error;
  explicit Err(E e) : error(std::move(e)) {}
};
template <typename E>
Err(E) -> Err<E>;

namespace result_detail {

// Debug builds check every access: value() on an error or error() on a success
// is a bug in the caller, reported with what was accessed before aborting.
// Release builds do not check: they assume the access is right (so the
// compiler drops the test the variant would make), and a wrong one is undefined.
inline void check_access(bool holds, const char* message) {
#ifdef NDEBUG
  (void)message;
  if (!holds) __builtin_unreachable();
#else
  if (!holds) {
    std::fputs(message, stderr);
    std::abort();
  }
#endif
}

inline constexpr const char kValueOfError[] =
    "velto::Result: value() accessed on a Result that holds an error\n";
inline constexpr const char kErrorOfValue[] =
    "velto::Result: error() accessed on a Result that holds a value\n";
inline constexpr const char kErrorOfSuccess[] =
    "velto::Result: error() accessed on a Result<void> that holds success\n";

}  // namespace result_detail

template <typename T, typename E = UpdateError>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  template <typename F, typename = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Err<F> err) : state_(std::in_place_index<1>, E(std::move(err.error))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  /// The value; only when ok() (checked in debug builds).
  T& value() & { return *value_pointer(); }
  const T& value() const& { return *value_pointer(); }
  T&& value() && { return std::move(*value_pointer()); }
  /// The error; only when !ok() (checked in debug builds).
  E& error() & { return *error_pointer(); }
  const E& error() const& { return *error_pointer(); }
  E&& error() && { return std::move(*error_pointer()); }

 private:
  T* value_pointer() {
    result_detail::check_access(ok(), result_detail::kValueOfError);
    return std::get_if<0>(&state_);
  }
  const T* value_pointer() const {
    result_detail::check_access(ok(), result_detail::kValueOfError);
    return std::get_if<0>(&state_);
  }
  E* error_pointer() {
    result_detail::check_access(state_.index() == 1, result_detail::kErrorOfValue);
    return std::get_if<1>(&state_);
  }
  const E* error_pointer() const {
    result_detail::check_access(state_.index() == 1, result_detail::kErrorOfValue);
    return std::get_if<1>(&state_);
  }

  std::variant<T, E> state_;
};

// Success carries nothing: Result<void> is "ok" or an error.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <typename F, typename = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Err<F> err) : error_(E(std::move(err.error))) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  /// The error; only when !ok() (checked in debug builds).
  E& error() & {
    result_detail::check_access(!ok(), result_detail::kErrorOfSuccess);
    return *error_;
  }
  const E& error() const& {
    result_detail::check_access(!ok(), result_detail::kErrorOfSuccess);
    return *error_;
  }
  E&& error() && {
    result_detail::check_access(!ok(), result_detail::kErrorOfSuccess);
    return std::move(*error_);
  }

 private:
  std::optional<E> error_;
};

}  // namespace velto

#define VELTO_CONCAT_INNER(a, b) a##b
#define VELTO_CONCAT(a, b) VELTO_CONCAT_INNER(a, b)

// Evaluates `expr` (a Result); on error returns that error from the enclosing
// function, converted to its error type.
#define VELTO_TRY(expr)                                          \
  do {                                                           \
    auto velto_try_result_ = (expr);                             \
    if (!velto_try_result_.ok()) {                               \
      return ::velto::Err(std::move(velto_try_result_).error()); \
    }                                                            \
  } while (false)

// `VELTO_ASSIGN_OR_RETURN(auto x, f());` binds the value of f() to x, or
// returns f()'s error from the enclosing function.
#define VELTO_ASSIGN_OR_RETURN(lhs, expr) \
  VELTO_ASSIGN_OR_RETURN_IMPL(VELTO_CONCAT(velto_result_, __LINE__), lhs, expr)
// `tmp` is a name and `lhs` may be a declaration (`auto x`): neither can
// stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define VELTO_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                                \
  if (!tmp.ok()) {                                  \
    return ::velto::Err(std::move(tmp).error());    \
  }                                                 \
  lhs = std::move(tmp).value()
// NOLINTEND(bugprone-macro-parentheses)
