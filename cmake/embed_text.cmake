# Writes INPUT (a text file) into OUTPUT as the definition of elvo::builtin_ca_pem().
file(READ "${INPUT}" content HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
file(WRITE "${OUTPUT}"
"// Generated from ${INPUT}; do not edit.\n#include <string_view>\nnamespace elvo {\nnamespace {\nconstexpr char kBundle[] = {${bytes} 0};\n}\nstd::string_view builtin_ca_pem() { return {kBundle, sizeof kBundle - 1}; }\n}\n")
