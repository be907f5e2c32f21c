# The program's window and tray icon is the page's logo too: scaled to 32 x 32 at build time
# and built into the core as RGBA bytes, so the logo is the one picture to change.
set(QH_ICON_RGBA ${CMAKE_BINARY_DIR}/icons/program-icon-32.rgba)
add_custom_command(
  OUTPUT ${QH_ICON_RGBA}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons
  COMMAND ${QH_IMAGE_CONVERT} ${QH_LOGO} -resize 32x32 -background none -gravity center -extent 32x32
          -depth 8 rgba:${QH_ICON_RGBA}
  DEPENDS ${QH_LOGO}
  VERBATIM)
set(QH_ICON_OUTPUT ${QH_GENERATED}/program_icon.cpp)
add_custom_command(
  OUTPUT ${QH_ICON_OUTPUT}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${QH_ICON_OUTPUT} -DNAMESPACE=quillharbor::embedded_icon
          "-DFILES=${QH_ICON_RGBA}" -P ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
  DEPENDS ${QH_ICON_RGBA} ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
  COMMENT "Embedding the program icon"
  VERBATIM)
target_sources(qh_core PRIVATE ${QH_ICON_OUTPUT})
