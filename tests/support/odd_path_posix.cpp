/*
 * Builds the name around a raw 0xFF byte, which UTF-8 never contains.
 */
#include "support/odd_path.h"

namespace elvo::test {

std::filesystem::path name_without_utf8_form() { return std::filesystem::path(std::string("bad-\xff.iso")); }

}  // namespace elvo::test
