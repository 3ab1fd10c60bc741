/*
 * Creates temporary files and folders under names that were free at that moment. The public
 * functions hand create_unique() a small creation step, and it draws suffixes until that step
 * succeeds. A taken name shows up as the step's own error, with no separate existence check that
 * another process could slip past. What is created belongs to the caller, as nothing here deletes
 * it.
 */
#include "install/temp_entry.h"

#include <random>

#include "install/wide_text.h"

namespace elvo {
namespace fs = std::filesystem;

namespace {

// Enough attempts that only a folder flooded with ".tmp" names runs out.
constexpr int MAX_ATTEMPTS = 65536;

// Draws names until `create` succeeds, fails for a reason other than a taken name, or attempts run out.
template <typename Create>
auto create_unique(const fs::path& parent, const SuffixSource& next_suffix, Create create)
    -> decltype(create(fs::path{})) {
  for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
    const fs::path candidate = parent / (".tmp" + next_suffix());
    auto created = create(candidate);
    if (created) return created;
    // Just a name collision is worth another draw; a missing parent or a denied access would fail
    // the same way with any name.
    if (is_name_taken_code(created.error().os_code)) continue;
    return fail(with_suffix(std::move(created.error()), " at path " + quoted_path(candidate)));
  }
  return fail(make_error("too many temporary files exist at path " + quoted_path(parent)));
}

}  // namespace

std::string random_temp_suffix() {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One engine per thread, seeded once, so threads share no state and need no lock.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  // sizeof counts the closing NUL: 63 - 2 = 61 is the index of the last character, '9', and the
  // bounds are inclusive.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof ALPHABET - 2);
  std::string suffix(6, ' ');
  for (char& c : suffix) c = ALPHABET[pick(engine)];
  return suffix;
}

std::string quoted_path(const fs::path& path) {
  const std::string text = path_to_utf8(path);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

Result<fs::path> create_temp_folder(const fs::path& parent) { return create_temp_folder(parent, random_temp_suffix); }

Result<TempFile> create_temp_file(const fs::path& parent) { return create_temp_file(parent, random_temp_suffix); }

Result<fs::path> create_temp_folder(const fs::path& parent, const SuffixSource& next_suffix) {
  return create_unique(parent, next_suffix, [](const fs::path& candidate) -> Result<fs::path> {
    if (auto made = create_new_folder(candidate); !made) return fail(std::move(made.error()));
    return candidate;
  });
}

Result<TempFile> create_temp_file(const fs::path& parent, const SuffixSource& next_suffix) {
  return create_unique(parent, next_suffix, [](const fs::path& candidate) -> Result<TempFile> {
    // The open must fail on an existing file, or create_unique() would hand out somebody else's
    // file instead of drawing again.
    auto file = open_file(candidate, OpenMode::CreateNew);
    if (!file) return fail(std::move(file.error()));
    return TempFile{candidate, std::move(*file)};
  });
}

}  // namespace elvo
