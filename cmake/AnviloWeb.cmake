# The web interface of remote access: static files built from web/ by
# esbuild. Part of every build where node and npm are found; the application
# depends on it, so that the files lie where RemoteAccess::defaultWebRoot
# looks: "Contents/Resources/web" of the macOS bundle, and <build>/web on
# other systems (the Makefile's `run` names it through ANVILO_WEB_ROOT).
#
# `npm ci` runs only when the lock file changed (a stamp), into a folder of
# the build, never into the source tree.

option(ANVILO_BUILD_WEB "Build the web interface when node and npm are found" ON)
find_program(ANVILO_NODE node)
find_program(ANVILO_NPM npm)

if(NOT ANVILO_BUILD_WEB OR NOT ANVILO_NODE OR NOT ANVILO_NPM)
  message(STATUS "Web interface: not built (node or npm missing, or ANVILO_BUILD_WEB off)")
  return()
endif()

set(ANVILO_WEB_SOURCE "${CMAKE_SOURCE_DIR}/web")
set(ANVILO_WEB_DEPS "${CMAKE_BINARY_DIR}/web-deps")
if(APPLE)
  set(ANVILO_WEB_OUT "$<TARGET_BUNDLE_CONTENT_DIR:anvilo>/Resources/web")
else()
  set(ANVILO_WEB_OUT "${CMAKE_BINARY_DIR}/web")
endif()

add_custom_command(
  OUTPUT "${ANVILO_WEB_DEPS}/npm-ci.stamp"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${ANVILO_WEB_DEPS}"
  COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${ANVILO_WEB_SOURCE}/package.json"
          "${ANVILO_WEB_SOURCE}/package-lock.json" "${ANVILO_WEB_DEPS}"
  COMMAND "${ANVILO_NPM}" ci --no-audit --no-fund --ignore-scripts --loglevel=error
  COMMAND "${CMAKE_COMMAND}" -E touch "${ANVILO_WEB_DEPS}/npm-ci.stamp"
  WORKING_DIRECTORY "${ANVILO_WEB_DEPS}"
  DEPENDS "${ANVILO_WEB_SOURCE}/package.json" "${ANVILO_WEB_SOURCE}/package-lock.json"
  COMMENT "Web interface: npm ci"
  VERBATIM)

file(GLOB_RECURSE ANVILO_WEB_FILES CONFIGURE_DEPENDS "${ANVILO_WEB_SOURCE}/src/*")
add_custom_command(
  OUTPUT "${CMAKE_BINARY_DIR}/web-built.stamp"
  COMMAND "${ANVILO_NODE}" "${ANVILO_WEB_SOURCE}/scripts/build.mjs" --out "${ANVILO_WEB_OUT}"
          --modules "${ANVILO_WEB_DEPS}/node_modules"
  COMMAND "${CMAKE_COMMAND}" -E touch "${CMAKE_BINARY_DIR}/web-built.stamp"
  DEPENDS "${ANVILO_WEB_DEPS}/npm-ci.stamp" ${ANVILO_WEB_FILES} "${ANVILO_WEB_SOURCE}/index.html"
          "${ANVILO_WEB_SOURCE}/scripts/build.mjs"
          "${CMAKE_SOURCE_DIR}/assets/fonts/Overpass-Regular.ttf"
  COMMENT "Web interface: esbuild"
  VERBATIM)

add_custom_target(anvilo_web ALL DEPENDS "${CMAKE_BINARY_DIR}/web-built.stamp")
add_dependencies(anvilo anvilo_web)

# The page's rules without a browser (log buffer, filter, build number
# proposal, addresses, the API client's errors) under `node --test`, and the
# type check of its sources (esbuild only strips the types).
if(ANVILO_BUILD_TESTS)
  add_test(NAME web.logic
           COMMAND "${ANVILO_NODE}" "${ANVILO_WEB_SOURCE}/scripts/test.mjs" --modules
                   "${ANVILO_WEB_DEPS}/node_modules")
  add_test(NAME web.typecheck
           COMMAND "${ANVILO_NODE}" "${ANVILO_WEB_SOURCE}/scripts/check.mjs" --modules
                   "${ANVILO_WEB_DEPS}/node_modules")
endif()
