// Reading and writing the contents of files: a whole file into memory, one
// chunk of an open file at a time, and a whole buffer out to a descriptor.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "errors/result.hpp"
#include "errors/system_error.hpp"

namespace velto {

/// A byte buffer without the zero fill of std::string or std::vector: a file
/// read whole may be large, and every byte is overwritten by read() anyway.
struct FileBytes {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  std::string_view view() const { return {data.get(), size}; }
};

/// Opens `path` read-only (symbolic links followed, with open_path), reads it
/// to its end and closes it. The size fstat gives only sizes the buffer: reads
/// go on until one returns 0, the buffer doubling whenever it is full, and no
/// single read asks for more than 1 GiB. A read that fails with EINTR is
/// repeated. Errors: the open's (ENOENT, EACCES, the NUL-byte error, ...),
/// the fstat's, the first other failed read's (EISDIR for a directory on
/// Linux); ENOMEM when the buffer cannot be had (no exception is thrown).
Result<FileBytes, SystemError> read_whole_file(std::string_view path);

/// One read(2) from `fd` of at most `size` bytes into `buffer`: the count
/// read, 0 at the end of the file; short reads are normal. A failed read is
/// returned with its errno and not repeated, EINTR included.
Result<std::size_t, SystemError> read_chunk(int fd, void* buffer, std::size_t size);

/// The most one write call is asked to store; larger requests fail on macOS.
inline constexpr std::size_t kMaxWriteSize = 2147483647;

/// Writes all of `bytes` to `fd` by write(2), each call asked for at most
/// kMaxWriteSize bytes not yet written: EINTR
/// repeats the call, a short write is followed by one for the rest. A call
/// that stores no bytes fails with SystemError::write_zero(); any other
/// failure with its errno. Empty `bytes` issue no call. What was written
/// before a failure stays written.
Result<void, SystemError> write_all(int fd, std::string_view bytes);

}  // namespace velto
