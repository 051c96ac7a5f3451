# upg_library(<name> <dir> [deps...] [EXCLUDE <file>...]): a static library
# of every .cc in <dir> but those named after EXCLUDE (an interface library
# while the folder has none yet).
function(upg_library name dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "EXCLUDE")
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cc)
  foreach(excluded IN LISTS arg_EXCLUDE)
    list(REMOVE_ITEM srcs ${dir}/${excluded})
  endforeach()
  list(FILTER srcs EXCLUDE REGEX "_main\\.cc$")
  if(WIN32)
    list(FILTER srcs EXCLUDE REGEX "_posix\\.cc$")
  else()
    list(FILTER srcs EXCLUDE REGEX "_win32\\.cc$")
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${arg_UNPARSED_ARGUMENTS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${arg_UNPARSED_ARGUMENTS})
  endif()
endfunction()

# upg_program(<name> <main.cc> [deps...]): a program of the tool.
function(upg_program name main)
  if(EXISTS ${main})
    add_executable(${name} ${main})
    target_link_libraries(${name} PRIVATE ${ARGN})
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
