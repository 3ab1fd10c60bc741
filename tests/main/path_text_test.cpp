// Paths as UTF-8 text: exact for storing, lossy for showing.
#include "main/path_text.h"

#include <gtest/gtest.h>

#include "support/odd_path.h"

namespace elvo {
namespace {

// The empty path is a valid input with an empty text, which stays distinct from the nullopt given
// for a name that has no UTF-8 form.
TEST(PathText, AUtf8PathIsKeptExactly) {
  // Built from a u8string so the bytes are read as UTF-8 on each platform; a plain char string
  // would pass through the native narrow encoding on Windows.
  const std::filesystem::path path(std::u8string(u8"Elvo (USA) – ß 日本.iso"));
  EXPECT_EQ(path_utf8(path), "Elvo (USA) – ß 日本.iso");
  EXPECT_EQ(path_display_text(path), "Elvo (USA) – ß 日本.iso");
  EXPECT_EQ(path_utf8(std::filesystem::path()), "");
}

TEST(PathText, ANameWithoutUtf8FormCannotBeStoredButShowsAReplacementCharacter) {
  const std::filesystem::path odd = test::name_without_utf8_form();
  EXPECT_EQ(path_utf8(odd), std::nullopt);
  EXPECT_EQ(path_display_text(odd), test::NAME_WITHOUT_UTF8_FORM_SHOWN);
}

}  // namespace
}  // namespace elvo
