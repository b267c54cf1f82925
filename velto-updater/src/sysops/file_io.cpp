// Reading and writing the contents of files.
#include "sysops/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "sysops/file_descriptor.hpp"
#include "sysops/file_io_detail.hpp"
#include "sysops/retry_on_eintr.hpp"

namespace velto {

Result<FileBytes, SystemError> read_whole_file(std::string_view path) {
  VELTO_ASSIGN_OR_RETURN(const UniqueFd fd, open_path(path, O_RDONLY));
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return Err(last_system_error());
  // The size is a hint only: the file is read until read() says it has ended.
  // One spare byte lets that final read happen without growing the buffer.
  constexpr auto kMaxSize = std::numeric_limits<std::size_t>::max() / 2;
  const auto hint = info.st_size > 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
  if (hint >= kMaxSize) return Err(SystemError::from_errno(ENOMEM));
  std::size_t capacity = static_cast<std::size_t>(hint) + 1;
  if (capacity < 4096) capacity = 4096;
  // The no-throw form: under AddressSanitizer a throwing new that fails ends
  // the process instead of throwing.
  FileBytes bytes;
  bytes.data.reset(new (std::nothrow) char[capacity]);
  if (!bytes.data) return Err(SystemError::from_errno(ENOMEM));
  // Some systems refuse single reads above INT_MAX bytes.
  constexpr std::size_t kMaxRead = std::size_t{1} << 30;
  for (;;) {
    if (bytes.size == capacity) {
      if (capacity >= kMaxSize) return Err(SystemError::from_errno(ENOMEM));
      std::unique_ptr<char[]> grown(new (std::nothrow) char[capacity * 2]);
      if (!grown) return Err(SystemError::from_errno(ENOMEM));
      std::memcpy(grown.get(), bytes.data.get(), bytes.size);
      bytes.data = std::move(grown);
      capacity *= 2;
    }
    const std::size_t want = std::min(capacity - bytes.size, kMaxRead);
    const ssize_t n =
        retry_on_eintr([&] { return ::read(fd.get(), bytes.data.get() + bytes.size, want); });
    if (n < 0) return Err(last_system_error());
    if (n == 0) return bytes;
    bytes.size += static_cast<std::size_t>(n);
  }
}

Result<std::size_t, SystemError> read_chunk(int fd, void* buffer, std::size_t size) {
  const ssize_t count = ::read(fd, buffer, size);
  if (count < 0) return Err(last_system_error());
  return static_cast<std::size_t>(count);
}

Result<void, SystemError> write_all(int fd, std::string_view bytes) {
  return file_io_detail::write_all_with(fd, bytes, {});
}

Result<void, SystemError> file_io_detail::write_all_with(int fd, std::string_view bytes,
                                                         const IoHooks& hooks) {
  while (!bytes.empty()) {
    const std::size_t request = bytes.size() < kMaxWriteSize ? bytes.size() : kMaxWriteSize;
    const ssize_t written = retry_on_eintr([&] { return hooks.write(fd, bytes.data(), request); });
    if (written < 0) return Err(last_system_error());
    if (written == 0) return Err(SystemError::write_zero());
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace velto
