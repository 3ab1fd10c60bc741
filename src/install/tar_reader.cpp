/*
 * Turns a pulled stream of 512-byte blocks into tar entries. next() skips what is left of the
 * previous entry, then reads headers until one stands for an entry, gathering pax and GNU
 * long-name records on the way and laying them over the header's own fields. It leaves the data
 * length in remaining_, which read() and lend() count down, and the fill up to the next block in
 * padding_; the following next() needs both to land on a header. Once next() has reported the end,
 * finish() checks that the rest of the stream is zeros.
 */
#include "install/tar_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>

#include "install/command_line.h"

namespace elvo {

namespace {

constexpr std::size_t BLOCK = 512;
// Sizes stay far from the top of the range so that padding arithmetic cannot overflow.
constexpr std::uint64_t SIZE_LIMIT = std::uint64_t{1} << 62;

// Byte position and width inside a header block. number_field() reads the first byte
// unconditionally, so a numeric field must not have length 0.
struct Field {
  std::size_t offset;
  std::size_t length;
};
// MAGIC spans the 6-byte magic and the 2-byte version together, because the GNU form is told apart
// by all eight bytes.
constexpr Field NAME{0, 100}, MODE{100, 8}, SIZE{124, 12}, MTIME{136, 12}, CHECKSUM{148, 8}, LINKNAME{157, 100},
    MAGIC{257, 8}, PREFIX{345, 155};
constexpr std::size_t TYPEFLAG = 156;

// The view points into the block, so it goes stale when the next block is read into the same
// array; next() copies names out before it returns.
std::string_view field(std::span<const char, BLOCK> block, Field f) { return {block.data() + f.offset, f.length}; }

Failure tar_error(std::string message) { return fail(std::move(message)); }

// A text field up to its first NUL; what follows is not part of it (star and node-tar keep times there).
std::string_view text_field(std::span<const char, BLOCK> block, Field f) {
  const std::string_view raw = field(block, f);
  // A field filled to its last byte has no NUL; find() then gives npos and substr() keeps the full
  // width.
  return raw.substr(0, raw.find('\0'));
}

// An octal field (leading blanks, then digits, then blanks or NULs) or a GNU base-256 field.
[[nodiscard]] Result<std::int64_t> number_field(std::span<const char, BLOCK> block, Field f) {
  const std::string_view raw = field(block, f);
  const auto first = static_cast<unsigned char>(raw[0]);
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
  // The top bit of the first byte selects base-256, since octal digits and blanks are ASCII and
  // leave it clear.
  if (first & 0x80) {
    // Two's complement, big-endian; the marker bit of a positive number is not part of it.
    std::int64_t value = (first & 0x40) ? static_cast<std::int8_t>(first) : (first & 0x3f);
    for (std::size_t i = 1; i < raw.size(); ++i) {
      const auto byte = static_cast<unsigned char>(raw[i]);
      // Checked before the multiplication, so that value * 256 + byte stays within int64 for both
      // signs. Leading 00 or FF bytes leave value at 0 or -1 and pass.
      if (value > (MAX >> 8) || value < (MIN >> 8)) return tar_error("Number out of range in tar header");
      value = value * 256 + byte;
    }
    return value;
  }
  std::size_t i = 0;
  while (i < raw.size() && raw[i] == ' ') ++i;
  // A field of nothing but blanks or NULs has no digits and reads as 0, not as an error.
  std::int64_t value = 0;
  for (; i < raw.size() && raw[i] >= '0' && raw[i] <= '7'; ++i) {
    if (value > (MAX >> 3)) return tar_error("Number out of range in tar header");
    value = value * 8 + (raw[i] - '0');
  }
  for (; i < raw.size(); ++i) {
    if (raw[i] != ' ' && raw[i] != '\0') return tar_error("Invalid number in tar header");
  }
  return value;
}

// Also bounds base-256 sizes, which can reach the top of int64. With at most 2^62 here, remaining_
// + padding_ in next() cannot wrap.
[[nodiscard]] Result<std::uint64_t> size_value(std::int64_t value) {
  if (value < 0) return tar_error("Negative size in tar header");
  if (static_cast<std::uint64_t>(value) > SIZE_LIMIT) return tar_error("Size out of range in tar header");
  return static_cast<std::uint64_t>(value);
}

[[nodiscard]] Result<void> check_checksum(std::span<const char, BLOCK> block) {
  auto stored = number_field(block, CHECKSUM);
  if (!stored) return tar_error("Bad tar header checksum");
  // Summed with the checksum field taken as eight spaces. Old writers summed signed chars; both forms
  // are accepted. The signed sum is the unsigned one less 256 for each byte above 127. No branch per
  // byte, so the loops vectorize.
  auto sums = [](std::span<const char> bytes) {
    // 32 bits are enough: 512 bytes of 255 add up to 130560.
    std::uint32_t all = 0, high = 0;
    for (const char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      all += byte;
      high += byte >> 7;
    }
    return std::pair{static_cast<std::int64_t>(all), static_cast<std::int64_t>(high)};
  };
  const auto [block_sum, block_high] = sums(block);
  const auto [field_sum, field_high] = sums(block.subspan(CHECKSUM.offset, CHECKSUM.length));
  // The eight spaces add 8 * 32 = 256. The stored digits must be taken out first, because the
  // writer summed the block before it knew them.
  const std::int64_t unsigned_sum = block_sum - field_sum + std::int64_t{CHECKSUM.length} * ' ';
  // A byte E9 counts as 233 in the unsigned sum and as 233 - 256 = -23 in the signed one. High
  // bytes inside the checksum field are left out, as they are no part of unsigned_sum either.
  const std::int64_t signed_sum = unsigned_sum - 256 * (block_high - field_high);
  if (*stored != unsigned_sum && *stored != signed_sum) return tar_error("Bad tar header checksum");
  return {};
}

bool all_zero(std::span<const char> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
}

[[nodiscard]] Result<std::uint64_t> parse_decimal(std::string_view text) {
  if (text.empty()) return tar_error("Malformed pax record");
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return tar_error("Malformed pax record");
    // The bound leaves room for one more digit: value * 10 + 9 stays at or below SIZE_LIMIT, so
    // the result also fits an int64, as parse_pax_time() needs.
    if (value > (SIZE_LIMIT - 9) / 10) return tar_error("Size out of range in pax record");
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// "[-]SECONDS[.FRACTION]"; the fraction is checked and dropped.
[[nodiscard]] Result<std::int64_t> parse_pax_time(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  const std::size_t dot = text.find('.');
  if (dot != std::string_view::npos) {
    const std::string_view fraction = text.substr(dot + 1);
    // "5." is refused here, while ".5" fails later because parse_decimal() takes no empty text.
    if (fraction.empty() || fraction.find_first_not_of("0123456789") != std::string_view::npos)
      return tar_error("Malformed pax record");
    text = text.substr(0, dot);
  }
  auto seconds = parse_decimal(text);
  if (!seconds) return tar_error("Malformed pax record");
  const auto value = static_cast<std::int64_t>(*seconds);
  // Dropping the fraction rounds towards zero: "-12.5" gives -12, not -13.
  return negative ? -value : value;
}

// pax and GNU values carry their own length, so a NUL could sit inside them; a reader that stops
// at the NUL would see a different name.
[[nodiscard]] Result<std::string> name_value(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return tar_error("NUL inside a tar entry name");
  return std::string(text);
}

// What pax "x" and GNU "L"/"K" records say about the next entry.
struct Overrides {
  std::optional<std::string> pax_path, pax_link, long_name, long_link;
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> mtime;
  bool pax_seen = false;

  // pax_seen stands in for the pax fields, so a pax header with no known key still counts as
  // waiting for its entry.
  bool any() const { return pax_seen || long_name || long_link; }
};

[[nodiscard]] Result<void> apply_pax(Overrides& o, std::string_view data) {
  if (o.pax_seen) return tar_error("Two pax headers for one tar entry");
  o.pax_seen = true;
  auto records = parse_pax_records(data);
  if (!records) return fail(std::move(records.error()));
  // Keys other than these four are skipped, though parse_pax_records() has already checked their
  // form. A repeated known key is an error, so the result does not depend on whether the first or
  // the last one wins.
  for (const auto& [key, value] : *records) {
    const bool known = key == "path" || key == "linkpath" || key == "size" || key == "mtime";
    if (!known) continue;
    // An empty value would "unset" the key; readers disagree on that, so it is refused.
    if (value.empty()) return tar_error("Malformed pax record");
    if (key == "path" || key == "linkpath") {
      auto& slot = key == "path" ? o.pax_path : o.pax_link;
      if (slot) return tar_error("Repeated pax record: " + untrusted_text(key));
      auto text = name_value(value);
      if (!text) return fail(std::move(text.error()));
      slot = std::move(*text);
    } else if (key == "size") {
      if (o.size) return tar_error("Repeated pax record: size");
      auto size = parse_decimal(value);
      if (!size) return fail(std::move(size.error()));
      o.size = *size;
    } else {
      if (o.mtime) return tar_error("Repeated pax record: mtime");
      auto mtime = parse_pax_time(value);
      if (!mtime) return fail(std::move(mtime.error()));
      o.mtime = *mtime;
    }
  }
  return {};
}

// The GNU long name or link: the record's bytes up to the trailing NULs.
[[nodiscard]] Result<std::string> long_name_value(std::string data) {
  while (!data.empty() && data.back() == '\0') data.pop_back();
  return name_value(data);
}

}  // namespace

// LEN counts the whole record, its own digits and the newline included. For "12 path=abc\n" the
// space is at 2, the record is the 9 bytes "path=abc\n", and the '=' at 4 leaves a value of 9 - 4
// - 2 = 3 bytes.
Result<std::vector<std::pair<std::string, std::string>>> parse_pax_records(std::string_view data) {
  std::vector<std::pair<std::string, std::string>> records;
  while (!data.empty()) {
    const std::size_t space = data.find(' ');
    if (space == std::string_view::npos || space == 0 || space > 20) return tar_error("Malformed pax record");
    auto length = parse_decimal(data.substr(0, space));
    // The shortest record after the digits is a space, a one-byte key, '=' and the newline, hence
    // space + 4. This also keeps the record non-empty for back() and the subtraction above zero.
    if (!length || *length > data.size() || *length < space + 4) return tar_error("Malformed pax record");
    const std::string_view record = data.substr(space + 1, *length - space - 1);
    if (record.back() != '\n') return tar_error("Malformed pax record");
    // The first '=' splits the record, so a value may hold more of them. As the last byte is known
    // to be a newline, the '=' is not last and the value's length cannot go below zero.
    const std::size_t equals = record.find('=');
    if (equals == std::string_view::npos || equals == 0) return tar_error("Malformed pax record");
    records.emplace_back(std::string(record.substr(0, equals)),
                         std::string(record.substr(equals + 1, record.size() - equals - 2)));
    data.remove_prefix(*length);
  }
  return records;
}

bool is_folder_entry(const TarEntry& entry) {
  if (entry.typeflag == '5') return true;
  return (entry.typeflag == '0' || entry.typeflag == '\0') && entry.path.ends_with('/');
}

TarReader::TarReader(ByteSource source, ByteLender lender) : source_(std::move(source)), lender_(std::move(lender)) {}

// False means the stream ended exactly on a block boundary; whether that is allowed is left to
// next(). A partly filled block is an error.
Result<bool> TarReader::read_block(std::span<char, 512> block) {
  auto n = read_fully(source_, block);
  if (!n) return fail(std::move(n.error()));
  if (*n == 0) return false;
  if (*n < BLOCK) return tar_error("Truncated tar archive");
  return true;
}

Result<void> TarReader::skip(std::uint64_t count) {
  std::array<char, 64 * 1024> scratch;
  while (count > 0) {
    // The source may return less than asked, so the count falls by what really arrived. A count of
    // 0 returns without touching the source.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, scratch.size()));
    auto n = source_(std::span(scratch.data(), want));
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) return tar_error("Truncated tar archive");
    count -= *n;
  }
  return {};
}

Result<std::string> TarReader::read_metadata(std::uint64_t size) {
  // The limit comes before the allocation, so a header's claimed size cannot make the string
  // larger than 1 MiB.
  if (size > TAR_METADATA_LIMIT) return tar_error("Tar metadata record larger than 1 MiB");
  std::string data(static_cast<std::size_t>(size), '\0');
  auto n = read_fully(source_, data);
  if (!n) return fail(std::move(n.error()));
  if (*n < data.size()) return tar_error("Truncated tar archive");
  // Leaves the stream on the next header, which is why next() can loop on without setting
  // remaining_ or padding_ for these records.
  if (auto s = skip((BLOCK - size % BLOCK) % BLOCK); !s) return fail(std::move(s.error()));
  return data;
}

Result<std::optional<TarEntry>> TarReader::next() {
  TarEntry entry;
  auto got = next(entry);
  if (!got) return fail(std::move(got.error()));
  if (!*got) return std::nullopt;
  return entry;
}

Result<bool> TarReader::next(TarEntry& entry) {
  // After the end, further calls answer false without reading, which leaves the trailing bytes to
  // finish().
  if (ended_) return false;
  if (auto s = skip(remaining_ + padding_); !s) return fail(std::move(s.error()));
  // Both are cleared before any header is read, so read() and lend() report no data if this call
  // ends the archive or returns a "g" header.
  remaining_ = padding_ = 0;

  // Lives for one call: the loop carries the records over to the entry that follows them, and
  // nothing leaks into later entries.
  Overrides o;
  std::array<char, BLOCK> block;
  for (;;) {
    auto got = read_block(block);
    if (!got) return fail(std::move(got.error()));
    // A stream that stops without a zero block is taken as cut off, even if the last entry was
    // complete.
    if (!*got) return tar_error("Truncated tar archive");
    if (all_zero(block)) {
      // The end is two zero blocks; a lone one at the very end of the stream is tolerated.
      auto second = read_block(block);
      if (!second) return fail(std::move(second.error()));
      if (*second && !all_zero(block)) return tar_error("Unexpected data after a zero block in tar archive");
      // Records that were still waiting for an entry would otherwise be lost silently at the end.
      if (o.any()) return tar_error("Tar metadata record without an entry");
      ended_ = true;
      return false;
    }
    if (auto c = check_checksum(block); !c) return fail(std::move(c.error()));
    const std::string_view magic = field(block, MAGIC);
    const bool posix = magic.substr(0, 6) == std::string_view("ustar\0", 6);
    // The two forms exclude each other at the sixth byte: a NUL in the POSIX form, a space in the
    // GNU one.
    const bool gnu = magic == std::string_view("ustar  \0", 8);
    // Without the magic it is a pre-POSIX (v7) header; a "ustar" of neither form is no known one.
    const bool v7 = !posix && !gnu;
    if (v7 && magic.starts_with("ustar")) return tar_error("Unsupported tar header format");

    const char typeflag = block[TYPEFLAG];
    // The header's size must be valid even when a pax size replaces it below; for metadata records
    // it is the length to read.
    auto header_size = number_field(block, SIZE);
    if (!header_size) return fail(std::move(header_size.error()));
    auto stored_size = size_value(*header_size);
    if (!stored_size) return fail(std::move(stored_size.error()));

    // In a v7 header these letters have no such meaning, so the block falls through and is
    // returned as an entry with its typeflag as stored.
    if (!v7 && (typeflag == 'x' || typeflag == 'g' || typeflag == 'L' || typeflag == 'K')) {
      auto data = read_metadata(*stored_size);
      if (!data) return fail(std::move(data.error()));
      if (typeflag == 'g') {
        // Returning here drops the overrides, so a "g" header between a record and its entry is
        // refused.
        if (o.any()) return tar_error("Tar metadata record without an entry");
        if (auto r = parse_pax_records(*data); !r) return fail(std::move(r.error()));
        // The caller may reuse the entry, so the previous entry's values have to be overwritten.
        entry.path.clear();
        entry.link_path.clear();
        entry.typeflag = 'g';
        entry.size = 0;
        entry.mtime = 0;
        entry.mode = 0;
        entry.v7 = false;
        return true;
      }
      if (typeflag == 'x') {
        if (auto a = apply_pax(o, *data); !a) return fail(std::move(a.error()));
        continue;
      }
      auto& slot = typeflag == 'L' ? o.long_name : o.long_link;
      if (slot) return tar_error("Two GNU long names for one tar entry");
      auto name = long_name_value(std::move(*data));
      if (!name) return fail(std::move(name.error()));
      slot = std::move(*name);
      continue;
    }

    if (o.long_name && o.pax_path) return tar_error("GNU long name and pax path on one tar entry");
    if (o.long_link && o.pax_link) return tar_error("GNU long link and pax link path on one tar entry");
    entry.typeflag = typeflag;
    entry.v7 = v7;
    const std::string_view name = text_field(block, NAME);
    // Other header forms do not use these bytes as a path prefix, so joining them would corrupt
    // the name.
    const std::string_view prefix = posix ? text_field(block, PREFIX) : std::string_view();
    auto mode = number_field(block, MODE);
    auto mtime = number_field(block, MTIME);
    // A bad header mtime is an error even when a pax mtime would replace it.
    for (const Result<std::int64_t>* r : {&mode, &mtime})
      if (!*r) return fail(r->error());
    if (o.pax_path) {
      entry.path = std::move(*o.pax_path);
    } else if (o.long_name) {
      entry.path = std::move(*o.long_name);
    } else {
      // A prefix "a/b" and a name "c.txt" give "a/b/c.txt"; assign() keeps the string's room from
      // earlier entries.
      entry.path.assign(prefix);
      if (!prefix.empty()) entry.path += '/';
      entry.path.append(name);
    }
    if (o.pax_link) {
      entry.link_path = std::move(*o.pax_link);
    } else if (o.long_link) {
      entry.link_path = std::move(*o.long_link);
    } else {
      entry.link_path.assign(text_field(block, LINKNAME));
    }
    entry.size = o.size ? *o.size : *stored_size;
    entry.mtime = o.mtime ? *o.mtime : *mtime;
    // Drops file type bits that some writers store too: 0100644 becomes 0644.
    entry.mode = static_cast<std::uint32_t>(*mode & 07777);
    // A folder's size (the pax one when given) would frame data that readers treat differently; none is accepted.
    if (is_folder_entry(entry) && entry.size != 0) return tar_error("Tar folder entry with data");
    remaining_ = entry.size;
    // For 700 bytes, 700 % 512 = 188 and the padding is 324. The outer modulo turns 512 into 0
    // when the size is a multiple of a block.
    padding_ = (BLOCK - entry.size % BLOCK) % BLOCK;
    return true;
  }
}

Result<std::size_t> TarReader::read(std::span<char> buffer) {
  if (remaining_ == 0 || buffer.empty()) return 0;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, buffer.size()));
  auto n = source_(buffer.first(want));
  if (!n) return fail(std::move(n.error()));
  // Data is still owed here, so an ended source is a truncated archive; the plain 0 above means
  // the end of the entry.
  if (*n == 0) return tar_error("Truncated tar archive");
  remaining_ -= *n;
  return *n;
}

Result<LentBytes> TarReader::lend(std::size_t max) {
  if (remaining_ == 0 || max == 0) return LentBytes{};
  auto lent = lender_(static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, max)));
  if (!lent) return fail(std::move(lent.error()));
  if (lent->bytes.empty()) return tar_error("Truncated tar archive");
  // Shares the counter with read(), so next() skips the right amount after either. It relies on
  // the lender giving no more than was asked for.
  remaining_ -= lent->bytes.size();
  return lent;
}

Result<void> TarReader::finish() {
  std::array<char, 64 * 1024> scratch;
  for (;;) {
    auto n = source_(scratch);
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) return {};
    // Just the bytes received are checked; the rest of scratch is uninitialized or left from an
    // earlier round.
    if (!all_zero(std::span(scratch.data(), *n))) return tar_error("Unexpected data after the end of the tar archive");
  }
}

}  // namespace elvo
