/*
 * Decodes gzip data through GzipStream and compares the outcome with the exact bytes or error text
 * expected. Most tests go through decode, which feeds the input in pieces of a chosen size and
 * folds success and failure into one string. The input comes from test::gzip, from members with
 * edited headers, trailers or data, and from deflate blocks that dynamic_block_member writes bit
 * by bit. For random damage, zlib_outcome supplies the expected string by running zlib on the same
 * bytes. ELVO_TEST_INFLATE names the decoder of the build and so decides which differences from
 * zlib are accepted.
 */
#include "install/gzip_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "install/byte_source.h"
#include "support/tar_writer.h"

namespace elvo {
namespace {

// The whole decoded stream, read in pieces of `piece` bytes, or the error's text prefixed by "error: ".
std::string decode(const std::string& compressed, std::size_t source_piece = 1000, std::size_t piece = 4096) {
  // Opening already reads the first header, so a bad one is reported here and not by the first
  // read.
  auto stream = GzipStream::open(memory_source(compressed, source_piece));
  if (!stream) return "error: " + error_text(stream.error());
  std::string out;
  std::string buffer(piece, '\0');
  for (;;) {
    auto n = stream->read(buffer);
    // An error replaces whatever was decoded before it, so a caller sees either the full output or
    // the error alone.
    if (!n) return "error: " + error_text(n.error());
    if (*n == 0) return out;
    out.append(buffer.data(), *n);
  }
}

std::string sample() {
  std::string text;
  // 7919 shares no factor with 1000, so each run of 1000 lines holds the numbers 0 to 999 once, in
  // mixed order. That is 8890 bytes a run and 177,800 in all, enough to need many refills at the
  // usual piece sizes.
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  return text;
}

// Deflate's bit order: values from their lowest bit, Huffman codes from their highest.
struct BitWriter {
  std::string bytes;
  int used = 0;  // bits taken in the last byte

  // For example, put(1, 1) and then put(2, 2) set bits 0 and 2 of the first byte, which becomes
  // 0x05 with used at 3.
  void put(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      // used is 0 both at the start and after a full byte, so a byte is added only once a bit
      // needs it. Bits never written in the last byte stay zero.
      if (used == 0) bytes += '\0';
      if ((value >> i) & 1) bytes.back() = static_cast<char>(bytes.back() | (1 << used));
      used = (used + 1) % 8;
    }
  }
  // Code 2 of length 2 goes out as 1 and then 0. Bits above the length are dropped, and a length
  // of 0 writes nothing.
  void put_code(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) put((code >> i) & 1, 1);
  }
};

// The canonical Huffman codes for `lengths`, whether or not the lengths make a complete set.
std::vector<std::uint32_t> canonical_codes(const std::vector<int>& lengths) {
  // Counts the codes of each length, works out the first code of each length, then numbers the
  // symbols of that length in symbol order. Lengths may not exceed 15, the last index of these
  // tables, and a length of 0 means that the symbol has no code.
  std::vector<std::uint32_t> count(16), next(16), codes(lengths.size());
  for (int length : lengths)
    if (length > 0) ++count[static_cast<std::size_t>(length)];
  for (std::size_t bits = 1, code = 0; bits < 16; ++bits) {
    // Lengths 1, 2, 2 give first codes 0 for one bit and (0 + 1) << 1 = 2 for two bits, so the
    // symbols get 0, 10 and 11 in binary.
    code = (code + (bits > 1 ? count[bits - 1] : 0)) << 1;
    next[bits] = static_cast<std::uint32_t>(code);
  }
  for (std::size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] > 0) codes[s] = next[static_cast<std::size_t>(lengths[s])]++;
  return codes;
}

// A literal, or (285, d): length 258 at distance d + 1.
struct Symbol {
  int literal_or_length;
  // Only distance symbols 0 to 3 fit here, since higher ones need extra bits that are not written.
  // For the same reason 285 is the only usable length symbol.
  int distance = 0;
};

// One gzip member holding one dynamic deflate block with these code lengths (symbol: length) and
// symbols; the trailer fits the bytes the symbols stand for, which `decoded` receives.
std::string dynamic_block_member(const std::map<int, int>& literal_lengths, const std::map<int, int>& distance_lengths,
                                 const std::vector<Symbol>& symbols, std::string& decoded) {
  // The map is sorted, so its last key sizes the table. Neither map may be empty, and the literal
  // map must include 256, the end-of-block symbol.
  std::vector<int> lit(static_cast<std::size_t>(literal_lengths.rbegin()->first + 1));
  for (auto [symbol, length] : literal_lengths) lit[static_cast<std::size_t>(symbol)] = length;
  std::vector<int> dist(static_cast<std::size_t>(distance_lengths.rbegin()->first + 1));
  for (auto [symbol, length] : distance_lengths) dist[static_cast<std::size_t>(symbol)] = length;
  // Deflate sends both tables as one sequence of lengths, with no mark between them.
  std::vector<int> all = lit;
  all.insert(all.end(), dist.begin(), dist.end());

  // The code lengths, zero runs of 11 and more as symbol 18: (symbol, extra bits).
  std::vector<std::pair<int, int>> runs;
  // With 'a' (97), 256 and 285 in use, the 97 leading zeros become (18, 86). The 158 zeros from 98
  // to 255 exceed the limit of 138 for one run and become (18, 127) and (18, 9).
  for (std::size_t i = 0; i < all.size();) {
    std::size_t zeros = 0;
    while (i + zeros < all.size() && all[i + zeros] == 0 && zeros < 138) ++zeros;
    if (zeros >= 11) {
      runs.emplace_back(18, static_cast<int>(zeros) - 11);
      i += zeros;
    } else {
      // A shorter run of zeros is written one length at a time, as symbol 0 without extra bits.
      runs.emplace_back(all[i++], 0);
    }
  }
  // A complete code for the code-length symbols used: some one bit shorter than the rest.
  std::vector<int> used;
  for (auto [symbol, extra] : runs)
    if (std::find(used.begin(), used.end(), symbol) == used.end()) used.push_back(symbol);
  std::vector<int> cl_lengths(19);
  int bits = 1;
  while ((1u << bits) < used.size()) ++bits;
  // Three used symbols need 2 bits, which leaves 4 - 3 = 1 shorter code: lengths 1, 2, 2 fill the
  // code space exactly. At least two symbols must be in use, because a single one would get length
  // 0.
  const std::size_t shorter = (1u << bits) - used.size();
  for (std::size_t i = 0; i < used.size(); ++i) cl_lengths[static_cast<std::size_t>(used[i])] = i < shorter ? bits - 1 : bits;
  const std::vector<std::uint32_t> cl_codes = canonical_codes(cl_lengths);
  constexpr int ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  // Deflate sends these lengths in this fixed order so that absent ones at the end can be left
  // out. Four are always sent, as the count is stored less 4.
  int cl_count = 19;
  while (cl_count > 4 && cl_lengths[static_cast<std::size_t>(ORDER[cl_count - 1])] == 0) --cl_count;

  BitWriter out;
  out.put(1, 1);  // the final block
  out.put(2, 2);  // dynamic codes
  // A table that reaches symbol 285 has 286 entries and is stored as 29. Fewer than 257 entries
  // would make the subtraction wrap.
  out.put(static_cast<std::uint32_t>(lit.size() - 257), 5);
  out.put(static_cast<std::uint32_t>(dist.size() - 1), 5);
  out.put(static_cast<std::uint32_t>(cl_count - 4), 4);
  for (int i = 0; i < cl_count; ++i) out.put(static_cast<std::uint32_t>(cl_lengths[static_cast<std::size_t>(ORDER[i])]), 3);
  for (auto [symbol, extra] : runs) {
    out.put_code(cl_codes[static_cast<std::size_t>(symbol)], cl_lengths[static_cast<std::size_t>(symbol)]);
    if (symbol == 18) out.put(static_cast<std::uint32_t>(extra), 7);
  }
  const std::vector<std::uint32_t> lit_codes = canonical_codes(lit);
  const std::vector<std::uint32_t> dist_codes = canonical_codes(dist);
  decoded.clear();
  for (const Symbol& symbol : symbols) {
    const auto s = static_cast<std::size_t>(symbol.literal_or_length);
    out.put_code(lit_codes[s], lit[s]);
    if (symbol.literal_or_length < 256) {
      decoded += static_cast<char>(symbol.literal_or_length);
    } else {
      const auto d = static_cast<std::size_t>(symbol.distance);
      out.put_code(dist_codes[d], dist[d]);
      // Each byte is copied from d + 1 places back, counting those just added, so d = 0 repeats
      // the last byte 258 times. At least d + 1 bytes must already be decoded.
      for (int i = 0; i < 258; ++i) decoded += decoded[decoded.size() - d - 1];
    }
  }
  // The end-of-block code may stop inside a byte. The zero bits left there are the padding that
  // puts the trailer on a byte boundary.
  out.put_code(lit_codes[256], lit[256]);

  // The trailer stores its numbers lowest byte first: 0x12345678 becomes 78 56 34 12.
  auto little_endian = [](std::uint32_t value) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
  };
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(decoded.data()), static_cast<uInt>(decoded.size()));
  // The length of 10 is given explicitly because the header holds zero bytes, at which a plain
  // literal would end.
  return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10) + out.bytes +
         little_endian(static_cast<std::uint32_t>(crc)) + little_endian(static_cast<std::uint32_t>(decoded.size()));
}

// The one accepted difference of the two builds: zlib refuses a Huffman code set that is incomplete;
// ISA-L decodes what such a set gives, which the trailer's CRC and length still check. Both refuse an
// over-subscribed set, ISA-L in its own words for a broken block.
TEST(GzipStream, HuffmanCodeSetsThatZlibRefuses) {
  const std::string_view inflate = ELVO_TEST_INFLATE;
  ASSERT_TRUE(inflate == "isal" || inflate == "zlib") << inflate;
  std::vector<Symbol> symbols = {{'a'}};
  for (int i = 0; i < 19; ++i) symbols.push_back({285, 0});
  struct Case {
    const char* name;
    std::map<int, int> literal_lengths;
    std::map<int, int> distance_lengths;
    std::string zlib;  // each build's refusal; empty: it decodes
    std::string isal;
  };
  // A set is complete when the sum of 1/2^length is 1, as with lengths 1, 2, 2. Giving 285 length
  // 3 brings it to 7/8, and adding 'b' with length 2 brings it to 5/4. The lone one-bit distance
  // code also leaves space unused, but zlib accepts that special case.
  const Case cases[] = {
      {"complete sets", {{'a', 1}, {256, 2}, {285, 2}}, {{0, 1}}, "", ""},
      {"incomplete literal/length set", {{'a', 1}, {256, 2}, {285, 3}}, {{0, 1}}, "invalid literal/lengths set", ""},
      {"incomplete distance set", {{'a', 1}, {256, 2}, {285, 2}}, {{0, 1}, {1, 2}}, "invalid distances set", ""},
      {"over-subscribed literal/length set", {{'a', 1}, {256, 2}, {285, 2}, {'b', 2}}, {{0, 1}},
       "invalid literal/lengths set", "invalid block type"},
      {"over-subscribed distance set", {{'a', 1}, {256, 2}, {285, 2}}, {{0, 1}, {1, 1}, {2, 1}},
       "invalid distances set", "invalid block type"},
  };
  for (const auto& c : cases) {
    std::string decoded;
    const std::string member = dynamic_block_member(c.literal_lengths, c.distance_lengths, symbols, decoded);
    // One literal 'a' and 19 copies of 258 bytes make 4903 bytes. This checks the block builder
    // before its output is used to judge the decoder.
    ASSERT_EQ(decoded, std::string(1 + 19 * 258, 'a'));
    const std::string& refusal = inflate == "isal" ? c.isal : c.zlib;
    const std::string expected = refusal.empty() ? decoded : "error: Invalid gzip data: " + refusal;
    EXPECT_EQ(decode(member), expected) << c.name << ", " << member.size() << " bytes";
    // One byte in and one byte out makes the decoder stop and resume at each possible input
    // boundary.
    EXPECT_EQ(decode(member, 1, 1), expected) << c.name;
  }
}

// What zlib itself makes of a whole stream, read as GzipStream reads it: members one after another,
// nothing else after them.
std::string zlib_outcome(const std::string& compressed) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip wrapper and check its header and
  // trailer.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "error: no zlib";
  // zlib only reads its input, but the field may be declared without const, hence the cast.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  std::string buffer(1 << 16, '\0');
  std::string result;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buffer.data());
    z.avail_out = static_cast<uInt>(buffer.size());
    const int code = inflate(&z, Z_NO_FLUSH);
    // Output is collected before the code is looked at, since the call that ends a member can also
    // deliver its last bytes.
    out.append(buffer.data(), buffer.size() - z.avail_out);
    if (code == Z_STREAM_END) {
      if (z.avail_in == 0) {
        result = out;
        break;
      }
      // Only the first magic byte decides between stray data and another member. A wrong second
      // byte is left to zlib, which calls it an incorrect header check.
      if (*z.next_in != 0x1f) {
        result = "error: Invalid gzip data: unexpected data after the stream";
        break;
      }
      // The reset starts a new member but leaves next_in and avail_in alone, so reading goes on
      // right behind the last trailer.
      inflateReset(&z);
    } else if (code == Z_BUF_ERROR || (code == Z_OK && z.avail_in == 0 && z.avail_out > 0)) {
      // Z_OK with no input left and room in the buffer means that zlib is waiting for more. With a
      // full buffer, output may still be pending, so the loop goes round again.
      result = "error: Invalid gzip data: truncated stream";  // all input was given
      break;
    } else if (code != Z_OK) {
      result = std::string("error: Invalid gzip data: ") + (z.msg ? z.msg : "corrupt stream");
      break;
    }
  }
  inflateEnd(&z);
  return result;
}

// Texts about the gzip wrapper and the stream's end, which both builds must give exactly as zlib does.
bool is_wrapper_text(std::string_view outcome) {
  for (std::string_view text : {"incorrect header check", "unknown compression method", "unknown header flags set",
                                "header crc mismatch", "truncated stream", "incorrect data check",
                                "incorrect length check", "unexpected data after the stream"})
    if (outcome == "error: Invalid gzip data: " + std::string(text)) return true;
  // Decoded output gives false too, so a caller must look for the "error: " prefix before taking
  // this as a deflate error.
  return false;
}

// Thousands of damaged streams against zlib itself: the same bytes or the same text, except where
// ISA-L judges broken deflate data in its own way (gzip_stream.h).
TEST(GzipStream, DamagedStreamsReadAsZlibReadsThem) {
  const std::string_view inflate = ELVO_TEST_INFLATE;
  // The fixed seed repeats the same choices on each run, so a failing round can be found again by
  // its number.
  std::mt19937 random(20261220);
  std::vector<std::string> members;
  for (const std::string& text : {sample(), std::string(), std::string("x"), sample().substr(0, 3000)})
    members.push_back(test::gzip(text));
  std::string noise;
  for (int i = 0; i < 4000; ++i) noise += static_cast<char>(random() % 256);
  members.push_back(test::gzip(noise));  // mostly stored and fixed-code blocks
  int compared = 0, differing = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string stream = members[random() % members.size()];
    // About a quarter of the streams get a second member, so damage can also fall on the border
    // between two.
    if (random() % 4 == 0) stream += members[random() % members.size()];
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the size, which lets an insertion land at the very end. Flipping
      // and erasing need an existing byte and do nothing there.
      const std::size_t at = random() % (stream.size() + 1);
      switch (random() % 6) {
        case 0: if (at < stream.size()) stream[at] = static_cast<char>(stream[at] ^ (1 << (random() % 8))); break;
        case 1: if (at < stream.size()) stream.erase(at, 1); break;
        case 2: stream.insert(at, 1, static_cast<char>(random() % 256)); break;
        // Cuts 0 to 11 bytes, enough to remove the 8-byte trailer and some data before it. The
        // minimum keeps the size from going below zero.
        case 3: stream.resize(stream.size() - std::min<std::size_t>(stream.size(), random() % 12)); break;
        // Appends the first 1 to 6 bytes of a valid header, as if another member had been cut off
        // early.
        case 4: stream += std::string("\x1f\x8b\x08\x00\x00\x00", 1 + random() % 6); break;
        // Flips a bit in one of the last eight bytes, where an undamaged member keeps its CRC and
        // length.
        default: if (stream.size() >= 8) stream[stream.size() - 1 - random() % 8] ^= 0x10; break;
      }
    }
    const std::string ours = decode(stream, 1 + random() % 3000);
    const std::string zlib = zlib_outcome(stream);
    ++compared;
    if (ours == zlib) continue;
    ++differing;
    // A difference is excused if either side reports an error about the deflate data itself. ISA-L
    // may, for instance, decode on and fail at the CRC where zlib has already refused the block.
    // Two different wrapper errors or two different outputs still fail, and a zlib build may not
    // differ at all.
    const bool deflate_judged = (!is_wrapper_text(ours) && ours.starts_with("error: ")) ||
                                (!is_wrapper_text(zlib) && zlib.starts_with("error: "));
    EXPECT_TRUE(inflate == "isal" && deflate_judged)
        << "round " << round << ": " << ours.substr(0, 80) << " | zlib: " << zlib.substr(0, 80);
  }
  std::printf("%d damaged streams, %d read otherwise than zlib reads them\n", compared, differing);
}

TEST(GzipStream, DecodesWhateverThePieceSizes) {
  const std::string text = sample();
  const std::string compressed = test::gzip(text);
  EXPECT_EQ(decode(compressed), text);
  EXPECT_EQ(decode(compressed, 1, 1), text);
  // A piece of 1 MiB is larger than the whole text, so neither input nor output has to be split.
  EXPECT_EQ(decode(compressed, 1 << 20, 1 << 20), text);
}

TEST(GzipStream, ReadsConcatenatedMembersAsOneStream) {
  // The empty member in the middle must not make read return 0, which decode would take for the
  // end of the stream.
  EXPECT_EQ(decode(test::gzip("first ") + test::gzip("") + test::gzip("second")), "first second");
  // Long members, so that each member's CRC and length are checked after many refills.
  const std::string text = sample();
  EXPECT_EQ(decode(test::gzip(text) + test::gzip(text), 777, 5000), text + text);
  std::string second_bad = test::gzip(text);
  // This is the third byte of the length field, so the stated length is off by 65536 while the CRC
  // before it still matches.
  second_bad[second_bad.size() - 2] ^= 0x01;
  EXPECT_EQ(decode(test::gzip(text) + second_bad, 777), "error: Invalid gzip data: incorrect length check");
}

TEST(GzipStream, ReadsTheHeaderWhenOpened) {
  // Ten bytes are the fixed header and nothing more. Opening succeeds on them, because missing
  // deflate data is a matter for the first read.
  EXPECT_TRUE(GzipStream::open(memory_source(test::gzip("x").substr(0, 10))));
  auto not_gzip = GzipStream::open(memory_source("plain text, not compressed at all"));
  ASSERT_FALSE(not_gzip);
  EXPECT_NE(error_text(not_gzip.error()).find("Invalid gzip data"), std::string::npos);
  auto empty = GzipStream::open(memory_source(""));
  ASSERT_FALSE(empty);
  EXPECT_EQ(error_text(empty.error()), "Invalid gzip data: truncated stream");
}

// One member whose header carries `fields` after the fixed part, with `flags` set.
std::string with_header_fields(const std::string& member, unsigned char flags, const std::string& fields) {
  // The member must have a plain 10-byte header, whose flags are at offset 3. The fields have to
  // match the flags and come in gzip's order: extra, name, comment, header CRC.
  std::string header = member.substr(0, 10);
  header[3] = static_cast<char>(flags);
  return header + fields + member.substr(10);
}

TEST(GzipStream, ReadsAndChecksTheOptionalHeaderFields) {
  const std::string member = test::gzip("payload");
  // The extra field starts with its length, 4, lowest byte first. The zero among its bytes shows
  // that it is measured by that length and not ended by a zero, as the name is.
  const std::string extra = std::string("\x04\x00", 2) + std::string("ab\0c", 4);
  const std::string name = std::string("name.tar\0", 9);
  // FHCRC holds the low 16 bits of the CRC-32 of the header before it (0x08 flag plus the name here).
  const std::string named = with_header_fields(member, 0x08 | 0x02, name);
  // The flags byte is part of what the CRC covers, so it has to be set before the sum is taken
  // over these 10 + 9 = 19 bytes.
  std::string header = named.substr(0, 10 + name.size());
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size()));
  const std::string good_crc{static_cast<char>(crc & 0xff), static_cast<char>((crc >> 8) & 0xff)};
  const std::string bad_crc{static_cast<char>((crc & 0xff) ^ 1), static_cast<char>((crc >> 8) & 0xff)};
  struct Case {
    const char* name;
    std::string stream;
    std::string decoded;
  };
  // The flag bits 0x20, 0x40 and 0x80 are reserved, so 0x80 and 0xe0 are refused as 0x20 is. Input
  // with a zero byte needs an explicit length: without it, the four bytes ending in 0x00 would
  // arrive as three and count as truncated.
  const Case cases[] = {
      {"extra field", with_header_fields(member, 0x04, extra), "payload"},
      {"name and comment", with_header_fields(member, 0x08 | 0x10, name + std::string("comment\0", 8)), "payload"},
      {"header CRC", with_header_fields(member, 0x08 | 0x02, name + good_crc), "payload"},
      {"wrong header CRC", with_header_fields(member, 0x08 | 0x02, name + bad_crc),
       "error: Invalid gzip data: header crc mismatch"},
      {"reserved flag", with_header_fields(member, 0x20, ""), "error: Invalid gzip data: unknown header flags set"},
      {"not deflate", "\x1f\x8b\x07" + member.substr(3), "error: Invalid gzip data: unknown compression method"},
      {"wrong magic", "\x1f\x8c" + member.substr(2), "error: Invalid gzip data: incorrect header check"},
      {"name never ends", with_header_fields(member, 0x08, "").substr(0, 10) + "endless",
       "error: Invalid gzip data: truncated stream"},
      {"second member's header wrong", member + "\x1f\x8c" + member.substr(2),
       "error: Invalid gzip data: incorrect header check"},
      // Each field is judged as soon as its bytes are there: the magic after two, method and flags after four.
      {"magic alone, wrong", "\x1fX", "error: Invalid gzip data: incorrect header check"},
      {"one byte of magic", "\x1f", "error: Invalid gzip data: truncated stream"},
      {"magic and method only", "\x1f\x8b\x08", "error: Invalid gzip data: truncated stream"},
      {"four bytes, not deflate", std::string("\x1f\x8b\x07\x00", 4), "error: Invalid gzip data: unknown compression method"},
      {"four bytes, reserved flag", "\x1f\x8b\x08\x80", "error: Invalid gzip data: unknown header flags set"},
      {"method before flags", "\x1f\x8b\x07\xff", "error: Invalid gzip data: unknown compression method"},
      {"five bytes of a good header", member.substr(0, 5), "error: Invalid gzip data: truncated stream"},
      {"magic alone, wrong, after a member", member + "\x1fX", "error: Invalid gzip data: incorrect header check"},
      {"four bytes after a member", member + "\x1f\x8b\x08\xe0",
       "error: Invalid gzip data: unknown header flags set"},
      {"part of a good header after a member", member + member.substr(0, 6),
       "error: Invalid gzip data: truncated stream"},
  };
  for (const auto& c : cases) {
    // One byte at a time splits each field between reads, while the default piece delivers these
    // short streams whole. The verdict must be the same.
    EXPECT_EQ(decode(c.stream, 1), c.decoded) << c.name;
    EXPECT_EQ(decode(c.stream), c.decoded) << c.name;
  }
}

TEST(GzipStream, FailsOnATruncatedStream) {
  const std::string compressed = test::gzip(sample());
  // The cuts fall in the deflate data, just before the trailer and inside the length field.
  for (std::size_t cut : {compressed.size() / 2, compressed.size() - 8, compressed.size() - 1}) {
    EXPECT_EQ(decode(compressed.substr(0, cut)), "error: Invalid gzip data: truncated stream") << cut;
  }
}

TEST(GzipStream, ChecksTheCrcAsSoonAsItsFourBytesAreThere) {
  const std::string good = test::gzip(sample());
  std::string bad_crc = good;
  // The last eight bytes are the CRC, from size - 8, and the length, from size - 4. This changes
  // the first CRC byte only.
  bad_crc[bad_crc.size() - 8] ^= 0x01;
  std::string bad_both = bad_crc;
  bad_both[bad_both.size() - 4] ^= 0x01;
  struct Case {
    const char* name;
    std::string stream;
    std::string decoded;
  };
  const Case cases[] = {
      {"no trailer", good.substr(0, good.size() - 8), "error: Invalid gzip data: truncated stream"},
      {"three CRC bytes, one wrong", bad_crc.substr(0, bad_crc.size() - 5), "error: Invalid gzip data: truncated stream"},
      {"the CRC alone, wrong", bad_crc.substr(0, bad_crc.size() - 4), "error: Invalid gzip data: incorrect data check"},
      {"wrong CRC, length cut", bad_crc.substr(0, bad_crc.size() - 1), "error: Invalid gzip data: incorrect data check"},
      {"right CRC, length cut", good.substr(0, good.size() - 1), "error: Invalid gzip data: truncated stream"},
      {"both wrong: the CRC is named", bad_both, "error: Invalid gzip data: incorrect data check"},
      {"wrong CRC, then another member", bad_crc + good, "error: Invalid gzip data: incorrect data check"},
      {"second member's CRC alone, wrong", good + bad_crc.substr(0, bad_crc.size() - 4),
       "error: Invalid gzip data: incorrect data check"},
  };
  for (const auto& c : cases) {
    // Pieces of 1 and 3 bytes split the CRC between reads, and the larger ones can bring it
    // together with what follows.
    for (std::size_t piece : {1, 3, 1000, 1 << 20}) EXPECT_EQ(decode(c.stream, piece), c.decoded) << c.name << ", " << piece;
  }
}

TEST(GzipStream, FailsOnAWrongCrcOrLength) {
  std::string compressed = test::gzip(sample());
  std::string bad_crc = compressed;
  bad_crc[bad_crc.size() - 8] ^= 0x01;
  EXPECT_EQ(decode(bad_crc), "error: Invalid gzip data: incorrect data check");
  std::string bad_length = compressed;
  // The CRC before it is still right, so the length check is the one to fail.
  bad_length[bad_length.size() - 4] ^= 0x01;
  EXPECT_EQ(decode(bad_length), "error: Invalid gzip data: incorrect length check");
  std::string bad_data = compressed;
  bad_data[bad_data.size() / 2] ^= 0x55;
  // Which check notices damaged deflate data depends on the decoder, so only the common start of
  // the message is compared.
  EXPECT_NE(decode(bad_data).find("error: Invalid gzip data"), std::string::npos);
}

TEST(GzipStream, FailsOnBytesAfterTheLastMember) {
  EXPECT_EQ(decode(test::gzip("data") + "junk"), "error: Invalid gzip data: unexpected data after the stream");
  // Zero padding is refused like other stray bytes. A lone 0x1f could begin another member, so its
  // error may differ from that for junk, and just the presence of an error is checked.
  EXPECT_NE(decode(test::gzip("data") + std::string(4, '\0')).find("error:"), std::string::npos);
  EXPECT_NE(decode(test::gzip("data") + "\x1f").find("error:"), std::string::npos);
}

TEST(GzipStream, PassesOnTheSourcesError) {
  auto failing = [calls = 0](std::span<char> buffer) mutable -> Result<std::size_t> {
    static const std::string head = test::gzip(sample()).substr(0, 100);
    // The first call gives 100 bytes, which cover the header, so opening succeeds and the failure
    // comes up in a later read.
    if (calls++ == 0) {
      std::copy(head.begin(), head.end(), buffer.begin());
      return head.size();
    }
    return fail("network went away");
  };
  auto stream = GzipStream::open(failing);
  ASSERT_TRUE(stream);
  std::string buffer(1 << 20, '\0');
  // The starting value of 1 lets the loop begin. Some output may come before the error, which must
  // then arrive without the gzip prefix.
  Result<std::size_t> n = 1;
  while (n && *n > 0) n = stream->read(buffer);
  ASSERT_FALSE(n);
  EXPECT_EQ(error_text(n.error()), "network went away");
}

}  // namespace
}  // namespace elvo
