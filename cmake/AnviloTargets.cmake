# Helpers shared by the source, test and benchmark folders.

# Warnings for our own targets only; third-party headers come in as system includes.
function(anvilo_warnings target)
  # Designated initializers that leave defaulted members out are the point of
  # defaults; -Wextra would flag every one of them.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  # GCC 12 reports bogus -Wrestrict overlaps for std::string concatenation at -O2
  # (GCC bug 105329); the warning carries no information there.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(ANVILO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The .cpp files below the given folders (relative to src/). Sources are globbed so
# that a new file needs no edit here; CONFIGURE_DEPENDS re-runs the glob on build.
function(anvilo_sources out)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp")
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# A static library of one area. An area that has no code yet still gets a
# (empty) library, so that the link graph stays the same as areas fill up.
function(anvilo_area_library name)
  anvilo_sources(files ${ARGN})
  if(NOT files)
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${stub}" "// ${name} has no sources yet\n")
    set(files "${stub}")
  endif()
  add_library(${name} STATIC ${files})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  anvilo_warnings(${name})
endfunction()

# Translation units that instantiate Beast's HTTP, WebSocket or TLS streams are
# the build's heavyweights: under the sanitizers one takes 1.5 to 4 GB to
# compile, against half a gigabyte for the others. Ninja pools them (CMake 3.25
# has no pool per source file), so a parallel build never runs more of them at
# once than the machine's memory allows. A source counts as heavy when it
# includes Beast or one of the headers that instantiate its streams.
set(ANVILO_HEAVY_INCLUDE_REGEX
    "^#include [<\"](boost/beast|server/http_session\\.h|server/event_socket_impl\\.h)")

# Moves the heavy sources of `target` into an object library of their own that
# compiles in the pool anvilo_heavy and hands its objects back to `target`.
# The object library takes the target's build properties, including those it
# inherits from what it links, so both compile with the same flags.
function(anvilo_pool_heavy_sources target)
  get_target_property(sources ${target} SOURCES)
  set(light)
  set(heavy)
  foreach(src IN LISTS sources)
    set(hit)
    if(src MATCHES "\\.cpp$" AND EXISTS "${src}")
      file(STRINGS "${src}" hit REGEX "${ANVILO_HEAVY_INCLUDE_REGEX}" LIMIT_COUNT 1)
    endif()
    if(hit)
      list(APPEND heavy "${src}")
    else()
      list(APPEND light "${src}")
    endif()
  endforeach()
  if(NOT heavy)
    return()
  endif()
  set(objects ${target}_heavy)
  add_library(${objects} OBJECT ${heavy})
  target_include_directories(${objects} PRIVATE
    $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${objects} PRIVATE
    $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
  target_compile_options(${objects} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_OPTIONS>)
  set_target_properties(${objects} PROPERTIES JOB_POOL_COMPILE anvilo_heavy)
  get_target_property(deps ${target} MANUALLY_ADDED_DEPENDENCIES)
  if(deps)
    add_dependencies(${objects} ${deps})
  endif()
  set_property(TARGET ${target} PROPERTY SOURCES ${light})
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${objects}>)
endfunction()

# Test and benchmark programs are linked as position-dependent executables on
# Linux: their objects stay position-independent (they share them with the
# application library), but a PIE of the sanitizer build carries some 300 MB
# of load-time relocations for the sanitizers' data, which made each test
# binary a third larger and its link several times slower. The application
# program itself stays a PIE.
function(anvilo_tool_executable target)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_options(${target} PRIVATE -no-pie)
  endif()
endfunction()
