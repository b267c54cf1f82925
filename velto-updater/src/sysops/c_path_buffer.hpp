// Paths as C strings on the stack, for the calls that must not allocate (the
// renames and the exchange of the swap, entry_identity). Defined beside
// to_c_path in file_descriptor.cpp; kept out of file_descriptor.hpp so that
// the rooms above sysops, which include that one, get no system header
// through it.
#pragma once

#include <limits.h>

#include <string_view>

#include "errors/result.hpp"
#include "errors/system_error.hpp"

namespace velto {

/// A path as a C string on the stack, for calls that must not allocate.
using CPathBuffer = char[PATH_MAX];

/// `path` copied NUL-terminated into `buffer`, with no heap used: the NUL-byte
/// error when the path holds a NUL; ENAMETOOLONG for a path of PATH_MAX bytes
/// or more, which the system would refuse for its length anyway.
Result<void, SystemError> to_c_path(std::string_view path, CPathBuffer& buffer);

/// Two paths into two buffers as to_c_path does, the NUL bytes of both checked
/// before either length: the NUL-byte error, else ENAMETOOLONG, else success.
Result<void, SystemError> to_c_paths(std::string_view first, CPathBuffer& first_buffer,
                                     std::string_view second, CPathBuffer& second_buffer);

}  // namespace velto
