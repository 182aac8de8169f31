# Assembles the web asset folder that the program embeds: our pages and scripts from
# src/web/assets/ and the Three.js and Spark modules from node_modules/ (scripts/setup).
set(QUORVEL_WEB_ASSET_DIR ${CMAKE_BINARY_DIR}/web-assets CACHE INTERNAL "Assembled web assets")
set(node_modules ${PROJECT_SOURCE_DIR}/node_modules)
set(vendor_files
  ${node_modules}/three/build/three.module.js
  ${node_modules}/three/build/three.core.js
  ${node_modules}/@sparkjsdev/spark/dist/spark.module.js)
foreach(f ${vendor_files})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "${f} is missing: run scripts/setup")
  endif()
endforeach()
file(GLOB own_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/web/assets/*)

set(stamp ${CMAKE_BINARY_DIR}/web-assets.stamp)
add_custom_command(OUTPUT ${stamp}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUORVEL_WEB_ASSET_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${vendor_files} ${own_files} ${QUORVEL_WEB_ASSET_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
  DEPENDS ${vendor_files} ${own_files}
  COMMENT "Assembling web assets")
add_custom_target(web_assets ALL DEPENDS ${stamp})
