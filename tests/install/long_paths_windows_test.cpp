// The engine's file operations on Windows with paths far over 260 characters, in folders whose names
// end in a dot or a blank: the system drops those endings from plain paths (Wine too), so each check
// only holds when the operation went through the extended "\\?\" form.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "install/build.h"
#include "install/byte_source.h"
#include "install/extract.h"
#include "install/file_ops.h"
#include "install/folder_ops.h"
#include "install/stored_files.h"
#include "install/temp_entry.h"
#include "support/build_harness.h"
#include "support/tar_writer.h"
#include "support/temp_dir.h"

namespace elvo {
namespace {
namespace fs = std::filesystem;

// The test's own view of the disk, in the extended form written out here, not by the engine.
std::wstring verbatim(const fs::path& path) { return L"\\\\?\\" + path.native(); }

std::set<std::wstring> names_in(const fs::path& folder) {
  std::set<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((verbatim(folder) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.insert(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// Makes `folder` and its missing parents below an existing `base`, in the extended form.
void make_folders(const fs::path& base, const fs::path& folder) {
  fs::path at = base;
  for (const auto& part : folder.lexically_relative(base)) {
    at /= part;
    ASSERT_TRUE(CreateDirectoryW(verbatim(at).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
        << at.string();
  }
}

// Removes `path` and everything below it, in the extended form.
void remove_all_verbatim(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(verbatim(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    DeleteFileW(verbatim(path).c_str());
    return;
  }
  for (const auto& name : names_in(path)) remove_all_verbatim(path / name);
  RemoveDirectoryW(verbatim(path).c_str());
}

std::optional<std::string> content_of(const fs::path& file) {
  constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE handle = CreateFileW(verbatim(file).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) content.append(buffer, got);
  CloseHandle(handle);
  return content;
}

// A folder path over 300 characters below a temporary folder, each level's name ending in a dot or a
// blank; nothing of it exists yet. The temporary folder's own removal cannot reach such names, so the
// fixture removes them first.
class LongPaths : public ::testing::Test {
 protected:
  void TearDown() override {
    remove_all_verbatim(dir / top);
    EXPECT_TRUE(names_in(dir.path()).empty());
  }

  // Each name on the way, below dir: "level 0.", "level 1 ", ...
  static std::vector<std::wstring> levels() {
    std::vector<std::wstring> names;
    for (int i = 0; i < 6; ++i)
      names.push_back(L"level " + std::to_wstring(i) + std::wstring(40, L'x') + (i % 2 ? L" " : L"."));
    return names;
  }

  static fs::path below(const fs::path& base) {
    fs::path path = base;
    for (const auto& name : levels()) path /= name;
    return path;
  }

  // Every level exists with its name exactly as given.
  void expect_levels_kept() {
    fs::path at = dir.path();
    for (const auto& name : levels()) {
      EXPECT_EQ(names_in(at), std::set<std::wstring>{name}) << "in " << at.string();
      at /= name;
    }
  }

  test::TempDir dir;
  const std::wstring top = levels().front();
  const fs::path deep = below(dir.path());
};

TEST_F(LongPaths, StoredFilesAndTheDiscPathKeepEveryName) {
  ASSERT_GT(deep.native().size(), 300u);
  ASSERT_TRUE(write_file_atomically(deep, "disc-path", "D:\\discs\\Elvo (USA).iso"));
  expect_levels_kept();
  EXPECT_EQ(names_in(deep), std::set<std::wstring>{L"disc-path"});
  EXPECT_EQ(content_of(deep / "disc-path"), "D:\\discs\\Elvo (USA).iso");
  // Written again, the old file is replaced and no temporary file stays.
  ASSERT_TRUE(write_file_atomically(deep, "disc-path", "E:\\Elvo (USA).iso"));
  EXPECT_EQ(names_in(deep), std::set<std::wstring>{L"disc-path"});

  auto read = read_optional_text(deep / "disc-path");
  ASSERT_TRUE(read) << error_text(read.error());
  EXPECT_EQ(*read, "E:\\Elvo (USA).iso");
  auto disc = disc_image_path(deep);
  ASSERT_TRUE(disc) << error_text(disc.error());
  EXPECT_EQ(disc->native(), L"E:\\Elvo (USA).iso");
  auto missing = read_optional_text(deep / "installed");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, std::nullopt);
}

TEST_F(LongPaths, FoldersTemporaryEntriesAndTheirRemoval) {
  ASSERT_TRUE(create_folders(deep / "made"));
  expect_levels_kept();
  EXPECT_EQ(names_in(deep), std::set<std::wstring>{L"made"});
  ASSERT_TRUE(remove_tree(deep / "made"));
  EXPECT_TRUE(names_in(deep).empty());
  auto folder = create_temp_folder(deep);
  ASSERT_TRUE(folder) << error_text(folder.error());
  auto file = create_temp_file(*folder);
  ASSERT_TRUE(file) << error_text(file.error());
  ASSERT_TRUE(write_all(*file->file, "temporary"));
  ASSERT_TRUE(close_file(std::move(file->file)));
  EXPECT_EQ(content_of(file->path), "temporary");
  EXPECT_TRUE(entry_exists(file->path));
  EXPECT_TRUE(is_regular_file_at(file->path));
  EXPECT_FALSE(is_regular_file_at(*folder));

  auto removed = remove_tree(*folder);
  ASSERT_TRUE(removed) << error_text(removed.error());
  EXPECT_FALSE(entry_exists(*folder));
  EXPECT_TRUE(names_in(deep).empty());
  ASSERT_TRUE(remove_tree(dir / top));
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST_F(LongPaths, UnpackingADeepTreeTwiceIntoTheSameTarget) {
  const fs::path target = deep / "target.";
  ASSERT_NO_FATAL_FAILURE(make_folders(dir.path(), target));
  const std::string inner = "top/" + std::string(90, 'a') + "/" + std::string(90, 'b') + "/main.rs";
  test::TarWriter tar;
  tar.folder("top/").file("top/Cargo.toml", "[workspace]\n");
  tar.pax({{"path", inner}}).file("top/cut", "fn main() {}\n").end();
  const UnpackOptions options{.writer_threads = 2, .piece_size = 4096, .queue_bytes = 1 << 16};
  // The second run meets every folder already there, and checks where each one leads.
  for (int run = 0; run < 2; ++run) {
    auto unpacked = unpack_tar(memory_source(tar.bytes()), target, options);
    ASSERT_TRUE(unpacked) << error_text(unpacked.error());
  }
  const fs::path written = target / fs::path(inner).make_preferred();
  ASSERT_GT(written.native().size(), 500u);
  EXPECT_EQ(content_of(written), "fn main() {}\n");
  expect_levels_kept();
  EXPECT_EQ(names_in(deep), std::set<std::wstring>{L"target."});
  auto root = find_source_root(target);
  ASSERT_TRUE(root) << error_text(root.error());
  EXPECT_EQ(*root, target / "top");
  EXPECT_EQ(read_whole_file(written), "fn main() {}\n");
}

// A tree deeper than the path calls reach (under Wine a Unix path's 4,096 bytes, on Windows 32,767
// characters) is refused at the first folder past that, with the system's error, although each folder
// is made relative to the one above it.
TEST_F(LongPaths, ATreePastThePathLimitIsRefused) {
  const fs::path target = deep / "target.";
  ASSERT_NO_FATAL_FAILURE(make_folders(dir.path(), target));
  test::TarWriter tar;
  tar.folder("top/").file("top/Cargo.toml", "[workspace]\n");
  std::string path = "top";
  for (int i = 0; i < 140; ++i) {
    path += "/" + std::string(240, static_cast<char>('a' + i % 26));
    tar.pax({{"path", path + "/"}}).folder("top/cut/");
  }
  tar.end();
  auto unpacked = unpack_tar(memory_source(tar.bytes()), target, {.writer_threads = 2});
  ASSERT_FALSE(unpacked);
  const std::string text = error_text(unpacked.error());
  EXPECT_TRUE(text.starts_with("Cannot create folder \"") && text.find("top\\\\aaaa") != std::string::npos) << text;
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  EXPECT_TRUE(text.ends_with(wine ? "(os error 31)" : "(os error 206)")) << text;
  EXPECT_EQ(read_whole_file(target / "top" / "Cargo.toml"), "[workspace]\n");
}

TEST_F(LongPaths, TheBuildLockAndTheLog) {
  ASSERT_NO_FATAL_FAILURE(make_folders(dir.path(), deep));
  auto lock = open_lock_file(deep / "build.lock");
  ASSERT_TRUE(lock) << error_text(lock.error());
  ASSERT_EQ(try_lock(**lock), LockOutcome::Locked);
  auto other = open_lock_file(deep / "build.lock");
  ASSERT_TRUE(other);
  EXPECT_EQ(try_lock(**other), LockOutcome::WouldBlock);

  auto log = open_file(deep / "build.log", OpenMode::Truncate);
  ASSERT_TRUE(log) << error_text(log.error());
  ASSERT_TRUE(write_all(**log, std::string_view("Building source release v0.1.0\n")));
  log->reset();
  EXPECT_EQ(content_of(deep / "build.log"), "Building source release v0.1.0\n");
  EXPECT_EQ(names_in(deep), (std::set<std::wstring>{L"build.lock", L"build.log"}));
  expect_levels_kept();
  ASSERT_TRUE(unlock(**lock));
}

// The whole build with the disc image far down plain folders (cargo, which is given its path, could not
// read it in the folders above).
TEST_F(LongPaths, AWholeBuildWithTheDiscImageFarDown) {
  test::BuildHarness harness;
  fs::path folder = dir.path();
  for (int i = 0; i < 6; ++i) folder /= std::wstring(50, static_cast<wchar_t>(L'a' + i));
  harness.disc = folder / "Elvo (USA).iso";
  ASSERT_GT(harness.disc.native().size(), 300u);
  ASSERT_TRUE(create_folders(folder));
  {
    auto file = open_file(harness.disc, OpenMode::CreateNew);
    ASSERT_TRUE(file);
    ASSERT_TRUE(write_all(**file, "a disc image\n"));
  }
  auto run = harness.run("v0.1.0");
  ASSERT_TRUE(run) << error_text(run.error());
  EXPECT_EQ(harness.record(), "0 v0.1.0\n");
  EXPECT_TRUE(harness.temp_entries().empty());
  ASSERT_TRUE(remove_tree(dir / std::wstring(50, L'a')));
}

}  // namespace
}  // namespace elvo
