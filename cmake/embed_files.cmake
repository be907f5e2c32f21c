# cmake -P: writes OUTPUT, a C++ source that holds the bytes of FILES exactly, as the table
# NAMESPACE::files() of {name, text} in the order given (see src/support/embedded.h).
#   cmake -DOUTPUT=... -DNAMESPACE=... "-DFILES=a;b;c" -P embed_files.cmake
# The output is replaced only when it changed, so an unchanged input rebuilds nothing.
set(text "// Generated at build time from the files named below; edit them, not this file.\n")
string(APPEND text "#include <string_view>\n\n#include \"support/embedded.h\"\n\nnamespace ${NAMESPACE} {\n\nnamespace {\n")
set(index 0)
set(entries "")
foreach(file IN LISTS FILES)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  get_filename_component(name "${file}" NAME)
  string(APPEND text "\n// ${name}\nconstexpr char file_${index}[] = {${bytes}'\\0'};\n")
  string(APPEND entries "        {\"${name}\", std::string_view(file_${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND text "\n}  // namespace\n\nconst std::vector<quillharbor::EmbeddedFile>& files() {\n")
string(APPEND text "    static const std::vector<quillharbor::EmbeddedFile> table = {\n${entries}    };\n    return table;\n}\n\n")
string(APPEND text "}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
