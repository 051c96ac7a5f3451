# Cross build for 64-bit Windows with Debian's MinGW-w64.
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The -posix compilers are the ones whose C++ library has std::thread and
# std::mutex (the -win32 thread model lacks them).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(UPG_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${UPG_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${UPG_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${UPG_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${UPG_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${UPG_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the MinGW sysroot only; programs (wine,
# python3) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${UPG_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Running the tests under Wine is set up in cmake/windows.cmake.
