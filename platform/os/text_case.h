// Stands in for CharUpperBuffW over UTF-8 text (MultiByteToWideChar and WideCharToMultiByte
// with CP_UTF8 around it); on Linux the same simple upper-casing per UTF-16 unit through the
// C library's Unicode tables.
#pragma once

#include <string>
#include <string_view>

namespace larkmoor::os {

// The text upper-cased by the simple one-to-one mappings ("ç" gives "Ç"; "ß" stays); invalid
// UTF-8 becomes U+FFFD, as the Windows conversion makes it.
std::string UpperCaseUtf8(std::string_view text);

}  // namespace larkmoor::os
