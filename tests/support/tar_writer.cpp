/*
 * Builds tar streams in memory, one 512-byte block after another, and can compress them. File,
 * folder, pax and long-name entries all go through entry, which appends a header block and then
 * the padded data. The header's fields are written first and its checksum last, since the sum
 * covers the whole block. Nothing checks that the entries make sense together, so a test can give
 * false sizes, sums or magic, or append raw bytes.
 */
#include "support/tar_writer.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace elvo::test {

namespace {

// Text longer than the field is cut, and text that fills it leaves no closing NUL. Shorter text
// leaves the rest of the field as it was.
void put_text(std::string& block, std::size_t offset, std::size_t length, std::string_view text) {
  std::memcpy(block.data() + offset, text.data(), std::min(length, text.size()));
}

// Writes length - 1 digits, filled with zeros on the left: 0644 in 8 bytes becomes "0000644" and a
// NUL. Higher digits that do not fit are dropped, so a 12-byte field holds values below 8 GiB.
void put_octal(std::string& block, std::size_t offset, std::size_t length, std::uint64_t value) {
  std::string digits(length - 1, '0');
  for (std::size_t i = digits.size(); i-- > 0 && value > 0; value >>= 3)
    digits[i] = static_cast<char>('0' + (value & 7));
  put_text(block, offset, length, digits);  // the last byte stays NUL
}

// Stores the value big-endian behind a first byte of 0x80, which marks a base-256 number: 256 ends
// in the bytes 01 00.
void put_base256(std::string& block, std::size_t offset, std::size_t length, std::uint64_t value) {
  for (std::size_t i = length; i-- > 1; value >>= 8) block[offset + i] = static_cast<char>(value & 0xff);
  block[offset] = static_cast<char>(0x80);
}

}  // namespace

std::string tar_header_block(const TarHeader& h) {
  std::string block(512, '\0');
  put_text(block, 0, 100, h.name);
  put_octal(block, 100, 8, h.mode);
  put_octal(block, 108, 8, 1000);
  put_octal(block, 116, 8, 1000);
  if (h.raw_size) {
    put_text(block, 124, 12, *h.raw_size);
  } else if (h.size_base256) {
    put_base256(block, 124, 12, h.size.value_or(0));
  } else {
    put_octal(block, 124, 12, h.size.value_or(0));
  }
  if (h.mtime >= 0) {
    put_octal(block, 136, 12, static_cast<std::uint64_t>(h.mtime));
  } else {
    // Negative times only fit in two's complement base-256.
    auto value = static_cast<std::uint64_t>(h.mtime);
    for (std::size_t i = 12; i-- > 1; value >>= 8) block[136 + i] = static_cast<char>(value & 0xff);
    block[136] = static_cast<char>(0xff);
  }
  block[156] = h.typeflag;
  put_text(block, 157, 100, h.linkname);
  if (h.format == TarFormat::Ustar) {
    // The literal is in two pieces because "\000" in one would be a single octal escape. The
    // length is given because the text holds a NUL.
    put_text(block, 257, 8,
             std::string_view("ustar\0"
                              "00",
                              8));
  } else if (h.format == TarFormat::Gnu) {
    put_text(block, 257, 8, std::string_view("ustar  \0", 8));
  }
  put_text(block, 345, 155, h.prefix);
  // Written after the format's own magic so that it wins; a text under 8 bytes leaves the tail of
  // the earlier one.
  if (h.magic) put_text(block, 257, 8, *h.magic);
  put_text(block, 265, 32, "user");
  put_text(block, 297, 32, "group");
  std::int64_t sum = 0;
  // The sum is defined with its own field read as eight spaces, so they go in before the adding.
  std::memset(block.data() + 148, ' ', 8);
  for (unsigned char c : block) sum += c;
  std::string field(8, '\0');
  // Makes six digits, a NUL and a space. Six are enough for a true sum, which is at most 512 * 255
  // = 130560.
  put_octal(field, 0, 7, static_cast<std::uint64_t>(h.checksum.value_or(sum)));
  field[7] = ' ';
  std::memcpy(block.data() + 148, field.data(), 8);
  return block;
}

std::string pax_record(std::string_view key, std::string_view value) {
  const std::size_t body = 1 + key.size() + 1 + value.size() + 1;  // " key=value\n"
  // The length counts its own digits, so it is searched upwards. For path=ab the body is 9 bytes:
  // 10 fails, as two digits make 11, and then 11 fits.
  std::size_t length = body + 1;
  while (std::to_string(length).size() + body != length) ++length;
  return std::to_string(length) + " " + std::string(key) + "=" + std::string(value) + "\n";
}

std::string padded(std::string_view data) {
  std::string out(data);
  // Rounds up to whole blocks: 1 byte becomes 512, 512 stays 512, and empty data adds no block.
  out.resize((out.size() + 511) / 512 * 512, '\0');
  return out;
}

TarWriter& TarWriter::entry(TarHeader header, std::string_view data) {
  if (!header.size) header.size = data.size();
  bytes_ += tar_header_block(header);
  bytes_ += padded(data);
  return *this;
}

TarWriter& TarWriter::file(std::string path, std::string_view data, std::uint32_t mode) {
  return entry({.name = std::move(path), .typeflag = '0', .mode = mode}, data);
}

TarWriter& TarWriter::folder(std::string path) {
  return entry({.name = std::move(path), .typeflag = '5', .mode = 0755});
}

TarWriter& TarWriter::pax(std::string_view records, char typeflag) {
  return entry({.name = "PaxHeaders/entry", .typeflag = typeflag}, records);
}

TarWriter& TarWriter::pax(const std::vector<std::pair<std::string, std::string>>& records, char typeflag) {
  std::string text;
  for (const auto& [key, value] : records) text += pax_record(key, value);
  return pax(text, typeflag);
}

TarWriter& TarWriter::gnu_long(std::string_view name, char typeflag) {
  std::string data(name);
  data += '\0';
  return entry({.name = "././@LongLink", .typeflag = typeflag, .format = TarFormat::Gnu}, data);
}

TarWriter& TarWriter::raw(std::string_view bytes) {
  bytes_ += bytes;
  return *this;
}

TarWriter& TarWriter::end() { return raw(std::string(1024, '\0')); }

std::string gzip(std::string_view data) {
  z_stream z{};
  // The 16 added to the window bits asks zlib for a gzip header and trailer instead of its own.
  if (deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // The buffer has room for the worst case, so one deflate call with Z_FINISH can complete the
  // stream.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int code = deflate(&z, Z_FINISH);
  // Freed before the result is tested, so the throw below does not leak zlib's state.
  deflateEnd(&z);
  if (code != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  return out;
}

}  // namespace elvo::test
