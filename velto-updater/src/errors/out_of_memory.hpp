// Memory running out, as a failure like any other: std::bad_alloc turned into
// the error the helper reports for it.
#pragma once

#include <cerrno>
#include <new>
#include <type_traits>

#include "errors/result.hpp"
#include "errors/system_error.hpp"
#include "errors/update_error.hpp"

namespace velto {

namespace out_of_memory_detail {

template <typename R>
struct ErrorOf;
template <typename T, typename E>
struct ErrorOf<Result<T, E>> {
  using type = E;
};

}  // namespace out_of_memory_detail

/// Calls `f`, which returns a Result whose error is UpdateError or
/// SystemError, and returns what it returns. A std::bad_alloc thrown in it is
/// returned instead as the error of memory running out:
/// UpdateError::out_of_memory(), or for a SystemError result the ENOMEM error
/// it carries. An error that `f` returns passes unchanged, ENOMEM too; any
/// other exception passes through. Allocates nothing itself, so it can report
/// memory running out while none is left.
template <typename F>
std::invoke_result_t<F&> or_out_of_memory(F&& f) {
  using Error = typename out_of_memory_detail::ErrorOf<std::invoke_result_t<F&>>::type;
  try {
    return f();
  } catch (const std::bad_alloc&) {
    if constexpr (std::is_same_v<Error, SystemError>) {
      return Err(SystemError::from_errno(ENOMEM));
    } else {
      return Err(UpdateError::out_of_memory());
    }
  }
}

}  // namespace velto
