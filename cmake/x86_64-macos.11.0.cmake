# macOS 11 on x86_64, cross-built with zig (see macos-zig.cmake and
# scripts/build-macos.sh).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELTO_ZIG_TARGET x86_64-macos.11.0)
include(${CMAKE_CURRENT_LIST_DIR}/macos-zig.cmake)
