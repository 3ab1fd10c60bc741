// Building tar and gzip streams byte by byte for tests, including malformed and hostile ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace elvo::test {

// None is the pre-POSIX v7 form: no magic.
enum class TarFormat { Ustar, Gnu, None };

// The fields of one 512-byte header. Numbers are written in octal unless base-256 is asked for.
struct TarHeader {
  std::string name{};
  char typeflag = '0';
  std::optional<std::uint64_t> size{};  // the data's length when absent
  std::uint32_t mode = 0644;
  std::int64_t mtime = 1700000000;
  std::string linkname{};
  // At offset 345 in every format: the ustar prefix; padding to a v7 reader; in a GNU header, where
  // GNU tar's incremental mode keeps the access and change times.
  std::string prefix{};
  TarFormat format = TarFormat::Ustar;
  bool size_base256 = false;
  std::optional<std::string> raw_size{};   // written into the size field as it is (12 bytes at most)
  std::optional<std::int64_t> checksum{};  // written instead of the correct sum
  std::optional<std::string> magic{};      // written instead of the format's magic and version (8 bytes)
};

// The header block with its checksum.
std::string tar_header_block(const TarHeader& header);

// One pax record "LEN key=value\n" with the right length.
std::string pax_record(std::string_view key, std::string_view value);

// `data` padded with zeros to a multiple of 512.
std::string padded(std::string_view data);

// Appends entries to one tar stream.
class TarWriter {
 public:
  // A header and its data (the header's size is taken from `data` unless already set).
  TarWriter& entry(TarHeader header, std::string_view data = {});
  TarWriter& file(std::string path, std::string_view data, std::uint32_t mode = 0644);
  TarWriter& folder(std::string path);
  // A pax extended header ("x", or "g" for a global one) holding `records` as written.
  TarWriter& pax(std::string_view records, char typeflag = 'x');
  TarWriter& pax(const std::vector<std::pair<std::string, std::string>>& records, char typeflag = 'x');
  // A GNU long name ("L") or long link ("K") record; a NUL is appended as GNU tar does.
  TarWriter& gnu_long(std::string_view name, char typeflag = 'L');
  TarWriter& raw(std::string_view bytes);
  // Two zero blocks.
  TarWriter& end();

  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// `data` compressed as one gzip member.
std::string gzip(std::string_view data);

}  // namespace elvo::test
