# Renders the bundle's Info.plist and entitlements into a folder. Included by
# Runner/CMakeLists.txt, which renders them at configure time on every
# platform (so Linux tests can read them), and runnable on its own:
#   cmake -DOUT_DIR=… -DVERSION=… [-DBUILD=…] [-DFEED_URL=… -DED_KEY=…] -P bundle_files.cmake
set(ANVILO_BUNDLE_FILES_DIR "${CMAKE_CURRENT_LIST_DIR}")

function(anvilo_xml_text out value)
  string(REPLACE "&" "&amp;" value "${value}")
  string(REPLACE "<" "&lt;" value "${value}")
  string(REPLACE ">" "&gt;" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The update feed keys go in only when both are given: the self-updater needs
# the pair, and the application offers updating only when both are there.
function(anvilo_render_bundle_files out_dir version build feed_url ed_key)
  anvilo_xml_text(ANVILO_PLIST_VERSION "${version}")
  anvilo_xml_text(ANVILO_PLIST_BUILD "${build}")
  set(ANVILO_PLIST_UPDATE_KEYS "")
  if(NOT feed_url STREQUAL "" AND NOT ed_key STREQUAL "")
    anvilo_xml_text(feed "${feed_url}")
    anvilo_xml_text(key "${ed_key}")
    set(ANVILO_PLIST_UPDATE_KEYS
        "\t<key>SUFeedURL</key>\n\t<string>${feed}</string>\n\t<key>SUPublicEDKey</key>\n\t<string>${key}</string>\n")
  endif()
  configure_file("${ANVILO_BUNDLE_FILES_DIR}/Info.plist.in" "${out_dir}/Info.plist" @ONLY)
  configure_file("${ANVILO_BUNDLE_FILES_DIR}/anvilo.entitlements" "${out_dir}/anvilo.entitlements"
                 COPYONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED BUILD)
    set(BUILD "${VERSION}")
  endif()
  anvilo_render_bundle_files("${OUT_DIR}" "${VERSION}" "${BUILD}" "${FEED_URL}" "${ED_KEY}")
endif()
