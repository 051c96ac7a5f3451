# What a Windows build needs beyond the toolchain file. Included from the
# top-level CMakeLists for WIN32.

# Static run time: one self-contained .exe per program, no DLL beside it.
# -static also pulls in the winpthreads the -posix compilers need.
add_link_options(-static -static-libgcc -static-libstdc++)

if(CMAKE_CROSSCOMPILING AND CMAKE_HOST_UNIX)
  # The header-only libraries come from the host's packages; only their own
  # folders are put on the path, never /usr/include itself (glibc's headers
  # would shadow the MinGW ones).
  set(UPG_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${UPG_HOST_HEADERS})
  foreach(dir nlohmann CLI)
    if(EXISTS /usr/include/${dir} AND NOT EXISTS ${UPG_HOST_HEADERS}/${dir})
      file(CREATE_LINK /usr/include/${dir} ${UPG_HOST_HEADERS}/${dir} SYMBOLIC)
    endif()
  endforeach()
  include_directories(SYSTEM ${UPG_HOST_HEADERS})

  # Programs built here run under Wine, in a prefix of this build folder's
  # own; ctest and gtest_discover_tests go through it.
  set(UPG_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh ${UPG_WINEPREFIX})
endif()
