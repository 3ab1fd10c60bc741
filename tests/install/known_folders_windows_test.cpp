// The user's folders from SHGetKnownFolderPath.
#include "install/known_folders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scoped_env.h"

namespace elvo {
namespace {
namespace fs = std::filesystem;

TEST(KnownFoldersWindows, LocalAppDataLiesInsideTheProfileAndBothExist) {
  const auto local = local_app_data_folder();
  const auto profile = profile_folder();
  // Both results are dereferenced below, so an empty one has to end the test here.
  ASSERT_TRUE(local.has_value());
  ASSERT_TRUE(profile.has_value());
  EXPECT_TRUE(local->is_absolute()) << local->string();
  EXPECT_TRUE(profile->is_absolute()) << profile->string();
  EXPECT_TRUE(fs::is_directory(*local));
  EXPECT_TRUE(fs::is_directory(*profile));
  // The per-user "AppData\Local" folder of that same profile.
  EXPECT_EQ(local->parent_path().parent_path(), *profile);
  // With a profile of C:\Users\me the local folder is C:\Users\me\AppData\Local: two parents up is
  // the profile, and the last name is Local.
  EXPECT_EQ(local->filename(), "Local");
}

TEST(KnownFoldersWindows, TheLinuxVariablesDoNotCount) {
  // Both folders are read before the variables change, so the later calls are compared with what
  // the system itself reported, whatever account runs the test.
  const auto local = local_app_data_folder();
  const auto profile = profile_folder();
  test::ScopedEnv xdg("XDG_DATA_HOME", "C:\\elsewhere");
  test::ScopedEnv home("HOME", "C:\\nobody");
  test::ScopedEnv user_profile("USERPROFILE", "C:\\nobody");
  EXPECT_EQ(local_app_data_folder(), local);
  EXPECT_EQ(profile_folder(), profile);
}

}  // namespace
}  // namespace elvo
