# Turns a binary file into a C++ source defining a string_view over its bytes.
# Usage: cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=ns::name -P embed.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${hex}")
string(REGEX REPLACE "(([^,]*,){24})" "\\1\n" body "${body}")
string(REGEX REPLACE "::[^:]*$" "" ns "${SYMBOL}")
string(REGEX REPLACE "^.*::" "" fn "${SYMBOL}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT_NAME}; do not edit.\n#include <string_view>\nnamespace ${ns} {\nnamespace {\nconstexpr char kData[${size}] = {\n${body}\n};\n}  // namespace\nstd::string_view ${fn}() { return std::string_view(kData, sizeof kData); }\n}  // namespace ${ns}\n")
