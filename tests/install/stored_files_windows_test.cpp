// The stored disc image path on Windows: shown with the system's separators, whichever it was written with.
#include <gtest/gtest.h>

#include "install/stored_files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {

// Stored text and the variable go through the same conversion. Mixed separators and a leading
// "//server" are covered too.
TEST(DiscImagePathWindows, ForwardSlashesBecomeBackslashes) {
  struct Case {
    std::optional<std::string> stored, env;
    std::wstring expected;
  };
  const Case cases[] = {
      {"C:/Users/a/discs/Elvo (USA).iso", std::nullopt, L"C:\\Users\\a\\discs\\Elvo (USA).iso"},
      {"C:\\Users\\a/discs\\Elvo (USA).iso", std::nullopt, L"C:\\Users\\a\\discs\\Elvo (USA).iso"},
      {"//server/share/Elvo (USA).iso", std::nullopt, L"\\\\server\\share\\Elvo (USA).iso"},
      {std::nullopt, "D:/discs/Elvo (USA).iso", L"D:\\discs\\Elvo (USA).iso"},
  };
  for (const auto& c : cases) {
    // The cases have no names, so the trace shows the stored text or else the variable.
    SCOPED_TRACE(c.stored.value_or(c.env.value_or("")));
    test::TempDir dir;
    if (c.stored) test::write_file(dir / "disc-path", *c.stored);
    test::ScopedEnv env("ELVO_ISO", c.env);
    const auto path = disc_image_path(dir.path());
    ASSERT_TRUE(path) << error_text(path.error());
    // Compared as the native wide string, since path equality on Windows takes both separators as
    // equal and would hide a missing conversion.
    EXPECT_EQ(path->native(), c.expected);
  }
}

}  // namespace
}  // namespace elvo
