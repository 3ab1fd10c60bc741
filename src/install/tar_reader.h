// A strict reader of tar archives (ustar, GNU, pax and pre-POSIX v7) over a pulled byte stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "install/byte_source.h"
#include "install/error.h"

namespace elvo {

inline constexpr std::size_t TAR_METADATA_LIMIT = 1024 * 1024;

// One archive entry with its pax and GNU long-name records applied.
struct TarEntry {
  std::string path;        // raw bytes, never holding a NUL
  std::string link_path;   // raw bytes, never holding a NUL
  char typeflag = '0';     // as stored at offset 156 ("x", "L" and "K" only from v7 headers: else applied)
  std::uint64_t size = 0;  // bytes of data that follow (a pax "size" wins over the header's)
  std::int64_t mtime = 0;  // seconds since 1970
  std::uint32_t mode = 0;  // permission bits as stored (07777)
  bool v7 = false;         // a pre-POSIX header, without magic: no prefix, no pax or GNU records
};

// A folder: typeflag "5", or a regular file's typeflag on a path ending in "/", as v7 writers mark folders
// (a file's name cannot end so; GNU tar and libarchive read these as folders too).
bool is_folder_entry(const TarEntry& entry);

// Reads entries in archive order. Anything ambiguous is an error, never skipped: bad checksums,
// malformed pax records, NULs inside pax or GNU long names, negative or overflowing numbers, metadata over 1 MiB,
// a GNU long name together with a pax path, a folder with data, data after a lone zero block or after the end.
class TarReader {
 public:
  // `lender`, when given, lends the same stream's bytes as `source` reads them, for lend().
  explicit TarReader(ByteSource source, ByteLender lender = {});

  // The next entry; nullopt at the end of the archive. Skips whatever is left of the previous entry's data.
  // Global pax headers ("g") are checked and returned with no data; their records are not applied.
  [[nodiscard]] Result<std::optional<TarEntry>> next();
  // The same into `entry`, reusing its strings' room; false at the end of the archive.
  [[nodiscard]] Result<bool> next(TarEntry& entry);

  // Up to buffer.size() bytes of the current entry's data; 0 at its end. A short stream is an error.
  [[nodiscard]] Result<std::size_t> read(std::span<char> buffer);

  // The same lent in place, up to `max` bytes (at least one unless the entry's data has ended); only
  // with a lender.
  bool lends() const { return static_cast<bool>(lender_); }
  [[nodiscard]] Result<LentBytes> lend(std::size_t max);

  // After next() returned nullopt: reads the stream to its end; only zero bytes may follow the archive.
  [[nodiscard]] Result<void> finish();

 private:
  [[nodiscard]] Result<void> skip(std::uint64_t count);
  [[nodiscard]] Result<std::string> read_metadata(std::uint64_t size);
  [[nodiscard]] Result<bool> read_block(std::span<char, 512> block);

  ByteSource source_;
  ByteLender lender_;
  std::uint64_t remaining_ = 0;  // data bytes of the current entry not yet read
  std::uint64_t padding_ = 0;    // zero bytes after them up to the block boundary
  bool ended_ = false;
};

// Parses pax extended header records ("LEN key=value\n"); errors for any malformed record.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::string>>> parse_pax_records(std::string_view data);

}  // namespace elvo
