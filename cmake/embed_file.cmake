# Script mode: writes OUTPUT, a header with the bytes of INPUT as SYMBOL (a
# std::string_view in namespace quorrix::embedded).
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
get_filename_component(name ${INPUT} NAME)
file(WRITE ${OUTPUT}.tmp
"#pragma once
// Generated from ${name}; do not edit.
#include <string_view>
namespace quorrix::embedded {
inline constexpr char ${SYMBOL}Bytes[${size} + 1] = {${bytes} 0};
inline constexpr std::string_view ${SYMBOL}{${SYMBOL}Bytes, ${size}};
}  // namespace quorrix::embedded
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
