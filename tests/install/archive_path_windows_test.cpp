// Archive entry paths on Windows: prefixes ignored, names Windows would reinterpret refused.
#include "install/archive_path.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace elvo {
namespace {

// Gives the components as text after checking that the path was accepted, so V{} below means a
// path that names nothing, not one that was refused.
std::vector<std::string> parts(std::string_view raw) {
  auto split = split_archive_path(raw);
  EXPECT_TRUE(split.has_value()) << raw;
  EXPECT_FALSE(split->leaves_target) << raw;
  std::vector<std::string> out;
  for (const auto& component : split->components) out.push_back(component.string());
  return out;
}

TEST(ArchivePathWindows, DriveShareAndRootPrefixesAreIgnored) {
  using V = std::vector<std::string>;
  EXPECT_EQ(parts("top/src/main.rs"), (V{"top", "src", "main.rs"}));
  EXPECT_EQ(parts("top\\src\\main.rs"), (V{"top", "src", "main.rs"}));
  EXPECT_EQ(parts("C:"), V{});
  EXPECT_EQ(parts("C:/top/Cargo.toml"), (V{"top", "Cargo.toml"}));
  EXPECT_EQ(parts("c:\\top\\Cargo.toml"), (V{"top", "Cargo.toml"}));
  // Server and share both belong to the prefix; dropping only the server would leave a folder
  // named "share".
  EXPECT_EQ(parts("\\\\server\\share"), V{});
  EXPECT_EQ(parts("\\\\server\\share\\top\\a"), (V{"top", "a"}));
  EXPECT_EQ(parts("//server/share/top/a"), (V{"top", "a"}));
  EXPECT_EQ(parts("\\\\?\\C:\\top\\a"), (V{"top", "a"}));
  EXPECT_EQ(parts("\\\\?\\UNC\\server\\share\\top"), (V{"top"}));
  // The root slash, the "." and the closing slash add no component.
  EXPECT_EQ(parts("/top/./a/"), (V{"top", "a"}));
  EXPECT_EQ(parts("./"), V{});
}

// A refusal is a value with leaves_target set, not an error. "top/../b" is refused although it
// would resolve to "b" inside the target.
TEST(ArchivePathWindows, ParentAndReinterpretedComponentsRefuseTheEntry) {
  // Device names count in either case and with an extension, so "top/aux.tar.gz" is AUX. "C:top"
  // is relative to the drive's current folder, unlike the accepted "C:/top". Windows strips a
  // closing dot or space, so "x." would land on "x".
  const char* refused[] = {"top/../b", "..\\x", "top/CON", "top/con.txt", "top/Nul", "top/aux.tar.gz",
                           "top/COM1",  "top/lpt9.log", "top/PRN", "a:b", "C:top", "top/file.txt:stream", "top/x.",
                           "top/x ",    "top/dir./file", "x./y"};
  for (const char* raw : refused) {
    auto split = split_archive_path(raw);
    ASSERT_TRUE(split.has_value()) << raw;
    EXPECT_TRUE(split->leaves_target) << raw;
  }
  // Near misses are ordinary names.
  for (const char* raw : {"top/CONSOLE", "top/COM0", "top/COM10", "top/LPT", "top/.hidden", "top/a.b.c", "top/nul_"}) {
    // A port needs exactly one digit from 1 to 9: COM0 is out of range and COM10 has one digit too
    // many.
    auto split = split_archive_path(raw);
    ASSERT_TRUE(split.has_value()) << raw;
    EXPECT_FALSE(split->leaves_target) << raw;
  }
}

TEST(ArchivePathWindows, SuperscriptPortsAndConsoleNamesAreDevicesToo) {
  // Windows reads a superscript 1, 2 or 3 after COM or LPT as the port digit, and opens CONIN$ and
  // CONOUT$ as the console, wherever they stand.
  for (const char* raw : {"top/COM\xC2\xB9", "top/lpt\xC2\xB3.txt", "top/Com\xC2\xB2.rs", "top/CONIN$",
                          "top/conout$.log"}) {
    auto split = split_archive_path(raw);
    ASSERT_TRUE(split.has_value()) << raw;
    EXPECT_TRUE(split->leaves_target) << raw;
  }
  // The first is an acute accent, U+00B4, which lies between superscript 3 (U+00B3) and
  // superscript 1 (U+00B9), so a plain range test would wrongly catch it. The others have a digit
  // too many, lack the "$" or carry an extra letter.
  for (const char* raw : {"top/COM\xC2\xB4", "top/COM\xC2\xB9\xC2\xB9", "top/CONIN", "top/xCONOUT$", "top/LPT\xC2\xB9x"}) {
    auto split = split_archive_path(raw);
    ASSERT_TRUE(split.has_value()) << raw;
    EXPECT_FALSE(split->leaves_target) << raw;
  }
}

// The byte FF occurs nowhere in UTF-8, so the path has no wide form and the call returns an error.
TEST(ArchivePathWindows, APathThatIsNotUtf8CannotBeRepresented) {
  auto split = split_archive_path("top/\xFF.rs");
  ASSERT_FALSE(split.has_value());
  EXPECT_EQ(error_text(split.error()), "only Unicode paths are supported on Windows: top/\\xFF.rs");
  // The archive's bytes are cut and control characters shown, not passed on.
  auto long_one = split_archive_path("top/\n" + std::string(300, 'x') + "\xFF");
  ASSERT_FALSE(long_one.has_value());
  // The cut comes at 200 characters as shown: 4 for "top/", 2 for the escaped newline and 194 of
  // the 300 x's.
  EXPECT_EQ(error_text(long_one.error()),
            "only Unicode paths are supported on Windows: top/\\n" + std::string(194, 'x') + "…");
}

}  // namespace
}  // namespace elvo
