# Assembles the web asset folder that the program embeds: our pages and scripts from
# src/web/assets/ and the Three.js and Spark modules from node_modules/ (scripts/setup). Spark
# imports the Three.js full-screen pass ("three/addons/postprocessing/Pass.js"); the pages' import
# maps point that name at "Pass.js" beside them, so the folder stays flat. The help pages' footers
# get the program's version.
set(QUORVEL_WEB_ASSET_DIR ${CMAKE_BINARY_DIR}/web-assets CACHE INTERNAL "Assembled web assets")
set(node_modules ${PROJECT_SOURCE_DIR}/node_modules)
set(vendor_files
  ${node_modules}/three/build/three.module.js
  ${node_modules}/three/build/three.core.js
  ${node_modules}/@sparkjsdev/spark/dist/spark.module.js
  ${node_modules}/three/examples/jsm/postprocessing/Pass.js)
foreach(f ${vendor_files})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "${f} is missing: run scripts/setup")
  endif()
endforeach()
file(GLOB own_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/web/assets/*)
# OrbitControls3d.js extends the Three.js orbit controls: both are joined into one asset.
set(orbit_base ${node_modules}/three/examples/jsm/controls/OrbitControls.js)
set(orbit_own ${PROJECT_SOURCE_DIR}/src/web/assets/OrbitControls3d.js)
list(REMOVE_ITEM own_files ${orbit_own})

set(stamp ${CMAKE_BINARY_DIR}/web-assets.stamp)
add_custom_command(OUTPUT ${stamp}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUORVEL_WEB_ASSET_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${vendor_files} ${own_files} ${QUORVEL_WEB_ASSET_DIR}
  COMMAND ${CMAKE_COMMAND} -DBASE=${orbit_base} -DOWN=${orbit_own}
          -DOUT=${QUORVEL_WEB_ASSET_DIR}/OrbitControls3d.js
          -P ${PROJECT_SOURCE_DIR}/cmake/AssembleOrbitControls.cmake
  COMMAND ${CMAKE_COMMAND} -DVERSION=${PROJECT_VERSION}
          -DDIR=${QUORVEL_WEB_ASSET_DIR}
          -P ${PROJECT_SOURCE_DIR}/cmake/StampVersion.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
  DEPENDS ${vendor_files} ${own_files} ${orbit_base} ${orbit_own}
          ${PROJECT_SOURCE_DIR}/cmake/AssembleOrbitControls.cmake
          ${PROJECT_SOURCE_DIR}/cmake/StampVersion.cmake
  COMMENT "Assembling web assets")
add_custom_target(web_assets ALL DEPENDS ${stamp})
