// The Linux system errors behind the stored-file texts, and failures only Linux can stage.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "install/installation.h"
#include "install/os_error_text.h"
#include "install/stored_files.h"
#include "support/file_size_limit.h"
#include "support/read_only.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {
namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Looks for the prefix that the temporary files of an atomic write carry, so a leftover is found
// whatever its random ending.
bool has_temp_entry(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(".tmp")) return true;
  return false;
}

TEST(StoredFilesPosix, FolderNamedDiscPathIsADirectoryError) {
  TempDir dir;
  // Linux lets a folder be opened for reading and fails at the read itself, so the error is EISDIR
  // and must not pass for a missing file.
  fs::create_directory(dir / "disc-path");
  const auto path = disc_image_path(dir.path());
  ASSERT_FALSE(path);
  EXPECT_EQ(error_text(path.error()),
            "Cannot read " + (dir / "disc-path").string() + ": " + os_error_message(EISDIR) + " (os error 21)");
}

TEST(StoredFilesPosix, FileInTheWayIsNotADirectory) {
  TempDir dir;
  write_file(dir / "plain", "x");
  // A plain file in the middle of the path is reported as an error, not as an absent optional
  // file. The read names the path in its text, while the write below gives the bare system error.
  const auto text = read_optional_text(dir / "plain" / "f");
  ASSERT_FALSE(text);
  EXPECT_EQ(error_text(text.error()),
            "Cannot read " + (dir / "plain" / "f").string() + ": " + os_error_message(ENOTDIR) + " (os error 20)");
  const auto written = write_file_atomically(dir / "plain" / "sub", "installed", "data");
  ASSERT_FALSE(written);
  EXPECT_EQ(error_text(written.error()), os_error_message(ENOTDIR) + " (os error 20)");
}

TEST(StoredFilesPosix, FifoInPlaceOfTheFileDoesNotHang) {
  TempDir dir;
  // A plain blocking open of a FIFO for reading waits until a writer appears, and none ever does
  // here. The expected EINVAL reports that the path is not a regular file.
  ASSERT_EQ(::mkfifo((dir / "disc-path").c_str(), 0600), 0);
  const auto text = read_optional_text(dir / "disc-path");  // no writer: must come back at once
  ASSERT_FALSE(text);
  EXPECT_EQ(error_text(text.error()),
            "Cannot read " + (dir / "disc-path").string() + ": " + os_error_message(EINVAL) + " (os error 22)");
}

// Reads both stored files of `dir` with little address space to spare; exits 0 when both were refused.
[[noreturn]] void read_both_with_little_memory(const fs::path& dir) {
  // Relative to what is mapped already, which a sanitizer's shadow memory makes huge.
  unsigned long long mapped_pages = 0;
  // The first number in statm is the total mapped size in pages, hence the multiplication by the
  // page size below.
  std::ifstream("/proc/self/statm") >> mapped_pages;
  rlimit limit{};
  // Leaves 256 MiB beyond what is mapped now. That is ample for an ordinary read, while one that
  // kept collecting bytes from the device would run out of address space.
  limit.rlim_cur = limit.rlim_max = mapped_pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) + (256u << 20);
  setrlimit(RLIMIT_AS, &limit);
  const auto record = read_installation(dir);
  const auto disc = disc_image_path(dir);
  // Compares the outermost message of each chain, which names the file, and leaves the underlying
  // cause open.
  const bool refused = !record && record.error().chain.front() == "Cannot read " + (dir / "installed").string() &&
                       !disc && disc.error().chain.front() == "Cannot read " + (dir / "disc-path").string();
  // Ends the child at once, without exit handlers. The parent learns the outcome from the exit
  // code alone.
  std::_Exit(refused ? 0 : 1);
}

// googletest runs suites whose name ends in DeathTest before the others, so the child is started
// before other tests can leave threads behind.
TEST(StoredFilesPosixDeathTest, AnEndlessDeviceInPlaceOfAStoredFileIsRefusedNotReadForEver) {
  TempDir dir;
  // The device never reports an end of file, so reading until the end would not finish.
  fs::create_symlink("/dev/zero", dir / "installed");
  fs::create_symlink("/dev/zero", dir / "disc-path");
  // In a child, so that reading without end fails the test instead of exhausting the machine.
  EXPECT_EXIT(read_both_with_little_memory(dir.path()), ::testing::ExitedWithCode(0), "");
}

TEST(StoredFilesPosix, UnchangeableFolderFailsAtTheTemporaryFile) {
  TempDir dir;
  write_file(dir / "data" / "installed", "0 v0.1.0\n");
  if (!test::make_unchangeable(dir / "data")) GTEST_SKIP() << "cannot make a folder unchangeable here";
  const auto written = write_file_atomically(dir / "data", "installed", "1 v0.2.0\n");
  // Undone before the first assertion, which may leave the test early, so that the temporary
  // folder can still be deleted.
  test::clear_read_only(dir / "data");
  ASSERT_FALSE(written);
  const std::string text = error_text(written.error());
  // EPERM is what an unchangeable folder gives; missing permission bits would give EACCES. The
  // path shows that the failure came at creating the temporary file, before the old one was
  // touched.
  const std::string prefix = os_error_message(EPERM) + " (os error 1) at path \"" + (dir / "data").string() + "/.tmp";
  EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
  EXPECT_EQ(text.size(), prefix.size() + 7) << text;  // six characters and the closing quote
  EXPECT_EQ(text.back(), '"');
  EXPECT_EQ(read_file(dir / "data" / "installed"), "0 v0.1.0\n");
  EXPECT_FALSE(has_temp_entry(dir / "data"));
}

TEST(StoredFilesPosix, FailedWriteDeletesTheTemporaryFileAndKeepsTheOld) {
  TempDir dir;
  write_file(dir / "installed", "0 v0.1.0\n");
  // Declared outside the block so that the result outlives the limit, which is meant for the write
  // alone.
  Result<void> written;
  {
    test::FileSizeLimit limit(4096);
    if (!limit.active()) GTEST_SKIP() << "no file size limit on this system";
    // 100,000 bytes against a limit of 4096: the temporary file can be created but not filled, so
    // this failure comes later than in the test above.
    written = write_file_atomically(dir.path(), "installed", std::string(100000, 'x'));
  }
  ASSERT_FALSE(written);
  const std::string text = error_text(written.error());
  const std::string prefix = os_error_message(EFBIG) + " (os error 27) at path \"" + dir.path().string() + "/.tmp";
  EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
  EXPECT_EQ(read_file(dir / "installed"), "0 v0.1.0\n");
  // One entry is left, the old file, so the half-written temporary file has been deleted.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace elvo
