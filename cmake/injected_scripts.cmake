# The scripts the shell puts into the page live as checked script files under ui/injected/;
# each is embedded into the shell as a byte array at build time, so no script text is written
# inside C++ and an edit of a script rebuilds only this one generated file.
set(QH_INJECTED_SOURCES
  ${CMAKE_SOURCE_DIR}/ui/injected/bridge.js
  ${CMAKE_SOURCE_DIR}/ui/injected/dialogs.js
  ${CMAKE_SOURCE_DIR}/ui/injected/notification.js)
set(QH_INJECTED_OUTPUT ${QH_GENERATED}/shell/injected_scripts.cpp)
add_custom_command(
  OUTPUT ${QH_INJECTED_OUTPUT}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${QH_INJECTED_OUTPUT} -DNAMESPACE=quillharbor::shell::injected
          "-DFILES=${QH_INJECTED_SOURCES}" -P ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
  DEPENDS ${QH_INJECTED_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
  COMMENT "Embedding the page's injected scripts"
  VERBATIM)
target_sources(qh_shell PRIVATE ${QH_INJECTED_OUTPUT})
