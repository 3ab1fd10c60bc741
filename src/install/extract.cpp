#include "install/extract.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "install/archive_path.h"
#include "install/file_writers.h"
#include "install/gzip_stream.h"
#include "install/tar_reader.h"
#include "install/temp_entry.h"
#include "install/unpacked_path_text.h"

namespace elvo {

namespace {


bool lies_inside(const std::filesystem::path& resolved, const std::filesystem::path& root) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
  return r == root.end();
}

// Permission bits for an unpacked file: the owner may always read and write it; execute bits are kept,
// set-user-ID, set-group-ID, sticky and write for group and others are dropped.
std::uint32_t file_mode(std::uint32_t stored) { return (stored & 0755) | 0600; }

// "dir/" and "dir" must be the same key for the folders known to lie inside.
std::filesystem::path without_final_separator(std::filesystem::path target) {
  if (!target.has_filename() && target.has_relative_path()) return target.parent_path();
  return target;
}

enum class Kind { Skipped, File, Folder, Refused };

Kind kind_of(char typeflag) {
  switch (typeflag) {
    case '\0':
    case '0':
      return Kind::File;
    case '5':
      return Kind::Folder;
    case 'g':
      return Kind::Skipped;
    default:
      return Kind::Refused;
  }
}

struct Unpacker {
  TarReader reader;
  std::filesystem::path target;    // as given: output paths are built from it
  std::filesystem::path resolved;  // the target with links resolved
  UnpackOptions options;
  FileWriters writers;
  std::unordered_set<std::filesystem::path::string_type> checked_folders;
  // Which writer wrote each path, so a later entry of the same path is written after the earlier one.
  std::unordered_map<std::filesystem::path::string_type, std::size_t> writer_of;

  Unpacker(ByteSource tar, std::filesystem::path target_dir, const UnpackOptions& o)
      : reader(std::move(tar)),
        target(without_final_separator(std::move(target_dir))),
        options(o),
        writers(o.writer_threads, o.queue_bytes, target) {}

  // The path part below the target came from the archive: it is cut and escaped.
  std::string shown(const std::filesystem::path& path) const { return unpacked_path_text(target, path); }
  Error fs_error(std::string what, const std::filesystem::path& path, const std::error_code& ec) const {
    return wrap(std::move(what) + shown(path), os_error(ec.value()));
  }

  // Creates `folder` with its missing ancestors, each one inside a folder already known to lie inside the
  // target. A folder made here is a real folder; one that already existed may be a link and is resolved.
  Result<void> prepare_folder(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    for (auto at = folder; !checked_folders.contains(at.native()); at = at.parent_path()) {
      if (at == at.parent_path()) return fail("Unpacked path lies outside the target folder: " + shown(folder));
      missing.push_back(at);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      std::error_code ec;
      const bool created = std::filesystem::create_directory(*it, ec);
      if (ec) return fail(fs_error("Cannot create folder ", *it, ec));
      if (!created) {
        const auto where = std::filesystem::canonical(*it, ec);
        if (ec) return fail(fs_error("Cannot resolve folder ", *it, ec));
        if (!lies_inside(where, resolved))
          return fail("Unpacked path lies outside the target folder: " + shown(*it));
      }
      checked_folders.insert(it->native());
    }
    return {};
  }

  Result<void> unpack_file(const TarEntry& entry, const std::filesystem::path& out) {
    const auto [known, fresh] = writer_of.try_emplace(out.native(), 0);
    if (fresh) known->second = writers.least_busy();
    const std::size_t writer = known->second;
    std::uint64_t left = entry.size;
    bool first = true;
    do {
      FilePiece piece;
      piece.path = out;
      piece.mode = file_mode(entry.mode);
      piece.mtime = entry.mtime;
      piece.size = static_cast<std::size_t>(std::min<std::uint64_t>(left, options.piece_size));
      piece.data = std::make_unique_for_overwrite<char[]>(piece.size);
      std::size_t filled = 0;
      while (filled < piece.size) {
        auto n = reader.read(std::span(piece.data.get() + filled, piece.size - filled));
        if (!n) return fail(std::move(n.error()));
        filled += *n;
      }
      left -= piece.size;
      piece.first = first;
      piece.last = left == 0;
      first = false;
      if (!writers.put(writer, std::move(piece))) return {};  // the writer's error is reported by finish()
    } while (left > 0);
    return {};
  }

  Result<void> unpack_entry(const TarEntry& entry) {
    // A v7 header has no pax records: a "g" there is an unknown kind.
    const Kind kind = entry.v7 && entry.typeflag == 'g' ? Kind::Refused : kind_of(entry.typeflag);
    if (kind == Kind::Skipped) return {};
    if (kind == Kind::Refused) return fail("Unexpected link or special file in source release");
    auto split = split_archive_path(entry.path);
    if (!split) return fail(std::move(split.error()));
    if (split->leaves_target) return fail("Unexpected path outside source directory");
    if (split->components.empty()) return {};  // only roots and "." parts: nothing to write
    std::filesystem::path out = target;
    for (const auto& component : split->components) out /= component;
    if (kind == Kind::Folder) return prepare_folder(out);
    if (auto p = prepare_folder(out.parent_path()); !p) return p;
    return unpack_file(entry, out);
  }

  Result<void> run() {
    std::error_code ec;
    resolved = std::filesystem::canonical(target, ec);
    if (ec) return fail(wrap("Cannot open target folder " + quoted_path(target), os_error(ec.value())));
    checked_folders.insert(target.native());
    for (;;) {
      if (writers.failed()) return {};
      auto entry = reader.next();
      if (!entry) return fail(std::move(entry.error()));
      if (!*entry) break;
      if (auto u = unpack_entry(**entry); !u) return u;
    }
    // Reading on to the end lets the gzip layer check its CRC and length.
    return reader.finish();
  }
};

}  // namespace

Result<void> unpack_tar(ByteSource tar, const std::filesystem::path& target, const UnpackOptions& options) {
  Unpacker unpacker(std::move(tar), target, options);
  auto result = unpacker.run();
  // A write error comes from an entry earlier in the archive than anything the reader met since.
  if (auto written = unpacker.writers.finish(); !written) return written;
  return result;
}

Result<void> unpack_tar_gz(ByteSource compressed, const std::filesystem::path& target, const UnpackOptions& options) {
  auto gzip = GzipStream::open(std::move(compressed));
  if (!gzip) return fail(std::move(gzip.error()));
  return unpack_tar(GzipStream::into_source(std::move(*gzip)), target, options);
}

Result<std::filesystem::path> find_source_root(const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::directory_iterator it(target, ec);
  if (ec) return fail(os_error(ec.value()));
  if (it == std::filesystem::directory_iterator()) return fail("Empty source release");
  const std::filesystem::path root = target / it->path().filename();
  it.increment(ec);
  if (ec) return fail(os_error(ec.value()));
  if (it != std::filesystem::directory_iterator()) return fail("Not an Elvo source release");
  if (!std::filesystem::is_regular_file(root / "Cargo.toml", ec)) return fail("Not an Elvo source release");
  return root;
}

}  // namespace elvo
