# Installs the program with its pictures, a launcher on PATH that starts it
# with the pictures' folder as working directory, a desktop entry and icon.
include(GNUInstallDirs)
set(VOK_DATA_DIR ${CMAKE_INSTALL_DATADIR}/vokterra)
set(VOK_LIBEXEC_DIR ${CMAKE_INSTALL_LIBEXECDIR}/vokterra)

install(TARGETS vokterra RUNTIME DESTINATION ${VOK_LIBEXEC_DIR})
install(DIRECTORY gfx DESTINATION ${VOK_DATA_DIR} FILES_MATCHING PATTERN "*.png")
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

configure_file(cmake/vokterra-launcher.in ${CMAKE_CURRENT_BINARY_DIR}/vokterra-launcher @ONLY)
install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/vokterra-launcher
  DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME vokterra)
install(FILES cmake/vokterra.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/gfx/icon/vokterra.png)
  install(FILES gfx/icon/vokterra.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps)
endif()
