# Shared part of the macOS cross toolchain files (aarch64-macos.11.0.cmake,
# x86_64-macos.11.0.cmake): `zig cc` and `zig c++` compile against the macOS
# system headers that zig ships (CommonCrypto among them) and link Mach-O
# against its stubs of libSystem. scripts/build-macos.sh installs zig and
# names it in VELTO_ZIG (environment or cache). The includer sets
# VELTO_ZIG_TARGET and CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Darwin)
# Darwin 20 is macOS 11.
set(CMAKE_SYSTEM_VERSION 20.1)

if(DEFINED ENV{VELTO_ZIG} AND NOT "$ENV{VELTO_ZIG}" STREQUAL "")
  set(VELTO_ZIG "$ENV{VELTO_ZIG}")
endif()
if(NOT VELTO_ZIG OR NOT EXISTS "${VELTO_ZIG}")
  message(FATAL_ERROR "VELTO_ZIG does not name the zig compiler (\"${VELTO_ZIG}\"): "
                      "run scripts/build-macos.sh, which installs it and sets it")
endif()
set(VELTO_ZIG "${VELTO_ZIG}" CACHE FILEPATH "The zig compiler of the macOS cross build")
# try_compile projects see the same compiler.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELTO_ZIG VELTO_ZIG_TARGET)

# The first element is the compiler, the rest its mandatory arguments. The
# target fixes the architecture and the oldest macOS (minos), so CMake adds
# neither -arch, -isysroot nor -mmacosx-version-min.
set(CMAKE_C_COMPILER "${VELTO_ZIG}" cc -target ${VELTO_ZIG_TARGET})
set(CMAKE_CXX_COMPILER "${VELTO_ZIG}" c++ -target ${VELTO_ZIG_TARGET})
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "" FORCE)
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "" FORCE)
set(CMAKE_OSX_SYSROOT "" CACHE PATH "" FORCE)

foreach(tool ar ranlib)
  string(TOUPPER ${tool} var)
  find_program(CMAKE_${var} NAMES llvm-${tool}-14 llvm-${tool} NO_CMAKE_FIND_ROOT_PATH)
  if(NOT CMAKE_${var})
    message(FATAL_ERROR "llvm-${tool}-14 not found; install it with: apt-get install llvm-14")
  endif()
endforeach()

# Nothing of the build machine: no headers, libraries or packages found
# outside zig's own macOS tree (no OpenSSL, no installed GoogleTest). Programs
# (python3 for the docs checks) are the build machine's.
get_filename_component(velto_zig_dir "${VELTO_ZIG}" DIRECTORY)
set(CMAKE_FIND_ROOT_PATH "${velto_zig_dir}/lib/libc")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_IGNORE_PREFIX_PATH /usr /usr/local)
set(CMAKE_USER_MAKE_RULES_OVERRIDE "${CMAKE_CURRENT_LIST_DIR}/macos-zig-rules.cmake")

# The same bytes from every build folder and machine. The link writes no
# debug map (-Wl,-S): it names every object file by its absolute path here,
# the build folder's and the toolchain cache's, which no Mac has, and the
# linker derives the file's UUID from the whole output, those paths included.
# The prefix maps keep the source folder out of __FILE__ and of the objects'
# own debug information.
# Set, not appended: CMake reads this file more than once. Quoted for the
# shell that runs the compile lines, since the folder may hold spaces.
set(CMAKE_C_FLAGS_INIT "\"-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=\"")
set(CMAKE_CXX_FLAGS_INIT "\"-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=\"")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-S")
