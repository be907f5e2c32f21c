# Run by `cmake --install`: writes the desktop entry with its Exec line naming the installed
# program by its full path. QH_ENTRY_SOURCE is the packaged entry, QH_ENTRY_STAGING a folder of
# the build tree, QH_ENTRY_FOLDER and QH_PROGRAM are relative to the install prefix.
set(program "${CMAKE_INSTALL_PREFIX}/${QH_PROGRAM}")
if(NOT program MATCHES "^[A-Za-z0-9/._+-]+$")
  # Quoted as the desktop entry format asks: backslash, double quote, backquote and dollar
  # escaped inside the quotes, percent doubled; then every backslash doubled once more for
  # the key file's string value.
  string(REGEX REPLACE "([\\\"`$])" "\\\\\\1" program "${program}")
  string(REPLACE "\\" "\\\\" program "${program}")
  string(REPLACE "%" "%%" program "${program}")
  set(program "\"${program}\"")
endif()
file(READ "${QH_ENTRY_SOURCE}" entry)
# A plain replacement: a regular expression's would take the backslashes away again.
string(REGEX MATCH "\nExec=[^\n]*" exec_line "${entry}")
string(REPLACE "${exec_line}" "\nExec=${program}" entry "${entry}")
# Written beside the build first, so that the install records it like every other file.
file(WRITE "${QH_ENTRY_STAGING}/com.quillharbor.desktop.desktop" "${entry}")
file(INSTALL "${QH_ENTRY_STAGING}/com.quillharbor.desktop.desktop"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/${QH_ENTRY_FOLDER}")
