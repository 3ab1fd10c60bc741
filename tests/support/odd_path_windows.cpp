/*
 * Builds the name with a high surrogate that no low surrogate follows, so it is not valid UTF-16.
 */
#include "support/odd_path.h"

#include <string>

namespace elvo::test {

std::filesystem::path name_without_utf8_form() {
  std::wstring name = L"bad-";
  name.push_back(static_cast<wchar_t>(0xD800));
  name += L".iso";
  return std::filesystem::path(name);
}

}  // namespace elvo::test
