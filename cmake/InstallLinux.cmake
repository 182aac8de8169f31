# `cmake --install BUILD [--prefix DIR]` on Linux: the desktop program and the command-line tool
# in bin/, ONNX Runtime in a folder of its own, lib/quorvel/ (found through the programs' rpath,
# so the tree can be moved), the desktop entry, the AppStream metadata, the MIME types of the
# files the program opens and the icon in the sizes the build draws.
include(GNUInstallDirs)
set(QUORVEL_PRIVATE_LIBDIR lib/quorvel)
set(quorvel_programs quorvel quorvel-cli)
set_target_properties(${quorvel_programs} PROPERTIES
  INSTALL_RPATH "\$ORIGIN/../${QUORVEL_PRIVATE_LIBDIR}")
install(TARGETS ${quorvel_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${QUORVEL_ORT_LIBRARIES} DESTINATION ${QUORVEL_PRIVATE_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/resources/linux/quorvel.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The release date is the build's (SOURCE_DATE_EPOCH when set, for reproducible packages).
string(TIMESTAMP QUORVEL_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${PROJECT_SOURCE_DIR}/resources/linux/quorvel.metainfo.xml
               ${CMAKE_BINARY_DIR}/share/metainfo/org.quorvel.Quorvel.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/share/metainfo/org.quorvel.Quorvel.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/resources/linux/quorvel-mime.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME quorvel.xml)
if(TARGET quorvel_icon)
  foreach(size 16 32 48 64 128)
    install(FILES ${CMAKE_BINARY_DIR}/share/icons/quorvel-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME quorvel.png)
  endforeach()
endif()
