// write_all over an injectable write, so that tests can produce short
// writes, interruptions and failures of any call. Used by file_io.cpp and its
// tests only.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <string_view>

#include "errors/result.hpp"
#include "errors/system_error.hpp"

namespace velto::file_io_detail {

/// Places where tests step into the writing; each defaults to the real call.
struct IoHooks {
  /// Stores bytes, as write(2) does.
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write = ::write;
};

/// write_all(fd, bytes) with `hooks.write` in place of write(2): the same
/// contract.
Result<void, SystemError> write_all_with(int fd, std::string_view bytes, const IoHooks& hooks);

}  // namespace velto::file_io_detail
