# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAME=<identifier> -P embed_text.cmake
# Writes a C++ source defining `std::string_view mirovan::NAME()` with the input file's text.
file(READ "${INPUT}" text)
set(delimiter "MIROVAN_TEXT")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string's closing delimiter")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.\n#include <string_view>\n\nnamespace mirovan {\n\nstd::string_view ${NAME}() {\n  return R\"${delimiter}(${text})${delimiter}\";\n}\n\n}  // namespace mirovan\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
