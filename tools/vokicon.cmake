# The desktop icon is drawn at build time from the committed font sheet, into
# the build tree (gfx/ holds only what gfxgen makes); cmake/install.cmake
# installs it.
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
target_link_libraries(vokicon PRIVATE PkgConfig::PNG)

set(VOK_ICON_DIR ${PROJECT_BINARY_DIR}/icons)
set(VOK_ICON_SIZES 16x16 32x32 48x48 64x64 128x128 256x256)
set(VOK_ICON_FILES "")
foreach(size ${VOK_ICON_SIZES})
  list(APPEND VOK_ICON_FILES ${VOK_ICON_DIR}/${size}/vokterra.png)
endforeach()
# The window's icon, compiled into the program (src/main_with_entry.cpp).
set(VOK_ICON_TABLE ${VOK_ICON_DIR}/vokterra_icon.inc)
add_custom_command(OUTPUT ${VOK_ICON_FILES} ${VOK_ICON_TABLE}
  COMMAND vokicon ${PROJECT_SOURCE_DIR}/gfx/font8x8.png ${VOK_ICON_DIR}
  DEPENDS vokicon ${PROJECT_SOURCE_DIR}/gfx/font8x8.png
  COMMENT "Drawing the desktop icon from gfx/font8x8.png"
  VERBATIM)
add_custom_target(vokterra_icon ALL DEPENDS ${VOK_ICON_FILES} ${VOK_ICON_TABLE})
# For cmake/install.cmake, which is read from the top-level directory.
set(VOK_ICON_DIR ${VOK_ICON_DIR} PARENT_SCOPE)
set(VOK_ICON_SIZES ${VOK_ICON_SIZES} PARENT_SCOPE)
