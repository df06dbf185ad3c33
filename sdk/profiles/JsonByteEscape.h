#pragma once

#include <string>
#include <string_view>

// Serialised JSON whose strings may carry raw bytes from a file (an erased header is all 0xFF):
// every byte that is not part of valid UTF-8 becomes a \u00XX escape, the byte read as Latin-1,
// so strict readers accept the text. Valid UTF-8 passes unchanged. Bytes of 0x80 and above only
// occur inside strings of serialised JSON, where the escape is legal.
std::string EscapeNonUtf8Bytes(std::string_view json);
