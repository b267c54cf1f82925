# Read after CMake's rules for Apple's clang: zig's Mach-O linker takes no
# -v, which those rules pass it while CMake detects the compiler's ABI.
foreach(lang C CXX)
  set(CMAKE_${lang}_VERBOSE_FLAG "-v")
endforeach()
