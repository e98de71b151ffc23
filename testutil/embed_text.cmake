# cmake -DINPUT=<text file> -DOUTPUT=<cpp file> -DFUNCTION=<name> -P embed_text.cmake
# Writes a source file whose function returns the text file's bytes, so data
# kept as a readable table in the repository is compiled into the program.
file(READ "${INPUT}" content)
string(FIND "${content}" ")EMBEDDED\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; edit that file instead.\n"
  "#include <string_view>\n"
  "namespace tarvex::testclient {\n"
  "std::string_view ${FUNCTION}() {\n"
  "  static constexpr std::string_view kText = R\"EMBEDDED(${content})EMBEDDED\";\n"
  "  return kText;\n"
  "}\n"
  "}  // namespace tarvex::testclient\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
