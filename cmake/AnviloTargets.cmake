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
