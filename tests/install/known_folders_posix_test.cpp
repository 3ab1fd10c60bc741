// The user's folders from the environment and the password database.
#include "install/known_folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "support/scoped_env.h"

namespace elvo {
namespace {

using test::ScopedEnv;

// HOME names a different folder at the same time, so the result also shows which variable takes
// precedence.
TEST(LocalAppDataFolder, AnAbsoluteXdgDataHomeWins) {
  ScopedEnv xdg("XDG_DATA_HOME", "/srv/data");
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(local_app_data_folder(), std::filesystem::path("/srv/data"));
}

TEST(LocalAppDataFolder, ARelativeEmptyOrMissingXdgDataHomeFallsBackToHome) {
  ScopedEnv home("HOME", "/home/someone");
  // The XDG rules ignore relative paths, so "relative/data" must count for as little as an empty
  // or unset variable. The last, valueless optional stands for unset.
  for (const std::optional<std::string>& value : {std::optional<std::string>("relative/data"),
                                                   std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv xdg("XDG_DATA_HOME", value);
    EXPECT_EQ(local_app_data_folder(), std::filesystem::path("/home/someone/.local/share")) << value.value_or("unset");
  }
}

// Unlike profile_folder, this lookup does not go on to the password database, so without both
// variables the result is an empty optional.
TEST(LocalAppDataFolder, NothingWithoutXdgDataHomeOrHome) {
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(local_app_data_folder(), std::nullopt);
}

TEST(ProfileFolder, HomeFirstThenThePasswordDatabase) {
  {
    ScopedEnv home("HOME", "/home/elsewhere");
    EXPECT_EQ(profile_folder(), std::filesystem::path("/home/elsewhere"));
  }
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  // The path copies pw_dir at once, because getpwuid returns storage that a later call, even one
  // inside profile_folder, may overwrite.
  const std::filesystem::path expected(entry->pw_dir);
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv home("HOME", value);
    EXPECT_EQ(profile_folder(), expected);
  }
}

}  // namespace
}  // namespace elvo
