# upg_library(<name> <dir> [deps...] [EXCLUDE <file>...]): a static library
# of every .cc in <dir> and its floors but those named after EXCLUDE, less
# the programs' main files and the other system's files.
function(upg_library name dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "EXCLUDE")
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cc)
  foreach(excluded IN LISTS arg_EXCLUDE)
    list(REMOVE_ITEM srcs ${dir}/${excluded})
  endforeach()
  list(FILTER srcs EXCLUDE REGEX "_main\\.cc$")
  if(WIN32)
    list(FILTER srcs EXCLUDE REGEX "_posix\\.cc$")
  else()
    list(FILTER srcs EXCLUDE REGEX "_win32\\.cc$")
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${arg_UNPARSED_ARGUMENTS})
endfunction()

# upg_program(<name> <sources> [deps...]): a program from <sources> (a
# file, or a ;-list).
function(upg_program name srcs)
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARGN})
endfunction()

# upg_programs(<dir> [PATTERN <glob>] [FOLDERS <sub>...] LIBS <deps>...
#              [FLAGS <flags>...]): the programs of a folder of small ones
# (tools/, bench/, fuzz/): one of each <dir>/<glob> file (*.cc unless
# told), named after it (makeinstall.cc -> makeinstall), and one of all
# the .cc of each <dir>/<sub>/, named <sub>, whose files name each other
# by their path from the top. FLAGS are compiled and linked with each.
function(upg_programs dir)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PATTERN" "FOLDERS;LIBS;FLAGS")
  if(NOT arg_PATTERN)
    set(arg_PATTERN "*.cc")
  endif()
  set(programs "")
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/${arg_PATTERN})
  foreach(src ${srcs})
    get_filename_component(name ${src} NAME_WE)
    upg_program(${name} ${src} ${arg_LIBS})
    list(APPEND programs ${name})
  endforeach()
  foreach(sub ${arg_FOLDERS})
    file(GLOB sub_srcs CONFIGURE_DEPENDS ${dir}/${sub}/*.cc)
    upg_program(${sub} "${sub_srcs}" ${arg_LIBS})
    target_include_directories(${sub} PRIVATE ${CMAKE_SOURCE_DIR})
    list(APPEND programs ${sub})
  endforeach()
  if(arg_FLAGS)
    foreach(program ${programs})
      target_compile_options(${program} PRIVATE ${arg_FLAGS})
      target_link_options(${program} PRIVATE ${arg_FLAGS})
    endforeach()
  endif()
endfunction()

# upg_target_path(<var> <host path>): the path as the built programs see
# it. Under Wine the host's root is drive Z:.
function(upg_target_path var path)
  if(WIN32 AND CMAKE_CROSSCOMPILING AND CMAKE_HOST_UNIX)
    set(${var} "Z:${path}" PARENT_SCOPE)
  else()
    set(${var} "${path}" PARENT_SCOPE)
  endif()
endfunction()
