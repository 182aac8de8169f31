# Cross-compiles Quorvel for 64-bit Windows with MinGW-w64 (posix thread model, which has
# std::thread and std::mutex). Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORVEL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORVEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVEL_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${QUORVEL_MINGW_TRIPLE}-dlltool)

# Programs (python3, node, gendef) come from the build machine; headers and libraries only
# from the MinGW sysroot, so no Linux header or library can slip into a Windows binary.
set(CMAKE_FIND_ROOT_PATH /usr/${QUORVEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained executables: the C and C++ runtimes and winpthread are linked in, so only
# onnxruntime.dll has to sit beside them. The GUI executable adds -municode itself (wWinMain).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Test executables are run through Wine on the build machine. Discovering GoogleTest cases when
# ctest runs (not after every link) keeps Wine out of the build itself.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  get_filename_component(_quorvel_wine_run ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine-run ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_quorvel_wine_run})
endif()
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# Google Benchmark has no Windows build here.
set(QUORVEL_BENCH OFF CACHE BOOL "Build the benchmarks")
