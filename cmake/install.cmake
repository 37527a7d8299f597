# `cmake --install <build> [--prefix P]` puts the program under libexec, its
# pictures under share/vokterra/gfx, a launcher bin/vokterra that starts it
# with the pictures' folder as working directory, the desktop entry, the icon
# in three sizes, the AppStream metadata, the manual page and the README. The
# installed tree finds itself from the launcher's own place, so it may be
# moved as a whole or installed into any prefix given at install time.
#
# The three folders can be chosen at configure time; the Debian package
# takes the games layout (games, lib/games/vokterra, share/games/vokterra).
include(GNUInstallDirs)
set(VOK_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR} CACHE STRING
  "Where the vokterra launcher goes (relative to the prefix, or absolute)")
set(VOK_INSTALL_PROGRAMDIR ${CMAKE_INSTALL_LIBEXECDIR}/vokterra CACHE STRING
  "Where the program itself goes")
set(VOK_INSTALL_GFXDIR ${CMAKE_INSTALL_DATADIR}/vokterra CACHE STRING
  "Where the folder gfx/ with the pictures goes")
set(VOK_DATA_DIR ${VOK_INSTALL_GFXDIR})
set(VOK_LIBEXEC_DIR ${VOK_INSTALL_PROGRAMDIR})
set(VOK_APP_ID org.example.tillbrae.vokterra)

install(TARGETS vokterra RUNTIME DESTINATION ${VOK_LIBEXEC_DIR})
install(DIRECTORY gfx DESTINATION ${VOK_DATA_DIR} FILES_MATCHING PATTERN "*.png")
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The launcher's paths: relative ones are taken from the prefix it finds
# above its own folder; absolute ones are used as they stand.
function(vok_launcher_path var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${dir}" PARENT_SCOPE)
  else()
    set(${var} "$prefix/${dir}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE "${VOK_INSTALL_BINDIR}")
  set(VOK_LAUNCH_PREFIX "\"${CMAKE_INSTALL_PREFIX}\"")
else()
  file(RELATIVE_PATH up "/p/${VOK_INSTALL_BINDIR}" "/p")
  set(VOK_LAUNCH_PREFIX "$(cd \"$here/${up}\" && pwd)")
endif()
vok_launcher_path(VOK_LAUNCH_DATA "${VOK_DATA_DIR}")
vok_launcher_path(VOK_LAUNCH_PROGRAM "${VOK_LIBEXEC_DIR}/vokterra")
configure_file(cmake/vokterra-launcher.in ${CMAKE_CURRENT_BINARY_DIR}/vokterra-launcher @ONLY)
install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/vokterra-launcher
  DESTINATION ${VOK_INSTALL_BINDIR} RENAME vokterra)

install(FILES cmake/vokterra.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES cmake/${VOK_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES cmake/vokterra.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
# Drawn into the build tree by tools/vokicon (see tools/vokicon.cmake).
foreach(size ${VOK_ICON_SIZES})
  install(FILES ${VOK_ICON_DIR}/${size}/vokterra.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps)
endforeach()
