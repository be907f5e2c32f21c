# The scripts the shell puts into the page live as checked script files under ui/injected/;
# each is embedded into the shell as a byte array at build time, so no script text is written
# inside C++ and an edit of a script rebuilds only this one generated file.
set(QH_INJECTED_SCRIPTS bridge dialogs notification)
set(QH_INJECTED_SOURCES)
foreach(name ${QH_INJECTED_SCRIPTS})
  list(APPEND QH_INJECTED_SOURCES ${CMAKE_SOURCE_DIR}/ui/injected/${name}.js)
endforeach()
set(QH_INJECTED_OUTPUT ${QH_GENERATED}/shell/injected_scripts.cpp)
add_custom_command(
  OUTPUT ${QH_INJECTED_OUTPUT}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${QH_INJECTED_OUTPUT} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}/ui/injected
          "-DNAMES=${QH_INJECTED_SCRIPTS}" -P ${CMAKE_SOURCE_DIR}/cmake/embed_scripts.cmake
  DEPENDS ${QH_INJECTED_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/embed_scripts.cmake
  COMMENT "Embedding the page's injected scripts"
  VERBATIM)
target_sources(qh_shell PRIVATE ${QH_INJECTED_OUTPUT})
