/*
 * Checks a temporary folder's whole life: fresh and empty at the start, distinct from another one,
 * and gone with its content once its scope ends, even when that content resists removal.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include "support/read_only.h"

namespace elvo::test {
namespace {
namespace fs = std::filesystem;

TEST(TempDir, IsFreshAndRemovedWithItsContent) {
  fs::path kept;
  {
    TempDir dir;
    kept = dir.path();
    EXPECT_TRUE(fs::is_directory(kept));
    EXPECT_TRUE(fs::is_empty(kept));
    // The explicit length 3 keeps the zero byte and the y after it; without it the string would
    // end at x.
    write_file(dir / "a" / "b" / "file", std::string("x\0y", 3));
    EXPECT_EQ(read_file(dir / "a" / "b" / "file"), std::string("x\0y", 3));
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TempDir, TwoAreDistinct) {
  TempDir one, two;
  EXPECT_NE(one.path(), two.path());
}

TEST(TempDir, RemovesReadOnlyAndUnchangeableLeftovers) {
  fs::path kept;
  {
    TempDir dir;
    kept = dir.path();
    write_file(dir / "locked" / "file", "data");
    write_file(dir / "pinned", "data");
    fs::permissions(dir / "locked" / "file", fs::perms::owner_read, fs::perm_options::replace);
    // Without write permission on the folder, an ordinary user cannot delete the file inside it.
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    make_unchangeable(dir / "pinned");  // may be refused here; removal must work either way
  }
  EXPECT_FALSE(fs::exists(kept));
}

}  // namespace
}  // namespace elvo::test
