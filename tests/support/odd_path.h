// A file name that has no UTF-8 form on this platform, for the tests of path-to-text conversion.
#pragma once

#include <filesystem>

namespace elvo::test {

// "bad-?.iso" where ? is a 0xFF byte (POSIX) or an unpaired UTF-16 surrogate (Windows).
std::filesystem::path name_without_utf8_form();

// How that name shows as text: "bad-" U+FFFD ".iso", in UTF-8.
inline constexpr const char* NAME_WITHOUT_UTF8_FORM_SHOWN = "bad-\xEF\xBF\xBD.iso";

}  // namespace elvo::test
