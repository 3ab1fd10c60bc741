// Unpacking archives made of well-formed entries (right checksums, pax and GNU long names, ustar
// prefixes) whose kinds and paths the fuzzer picks: raw mutation rarely gets past a header's checksum.
// Nothing may land outside the target; an archive that unpacks without error held no link, special
// file or ".." path, and each file whose path no other entry shares holds exactly its data. An error's
// texts are fit to show.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "install/byte_source.h"
#include "error_texts.h"
#include "install/extract.h"
#include "sandbox.h"
#include "support/tar_writer.h"

namespace {

namespace fs = std::filesystem;
using elvo::test::TarFormat;
using elvo::test::TarHeader;

const char* const COMPONENTS[] = {"elvo-decomp-0.1.0", "src", "Cargo.toml", "a", "b", "..", ".", "", "/", "//",
                                  "c:", "\\", "...", " ", "a\\..\\b", "\xc3\xa9", "x.rs"};
const char TYPEFLAGS[] = {'0', '0', '0', '\0', '5', '5', 'g', '1', '2', '3', '4', '6', '7', 'S', 'V', 'M', 'Z'};

std::string make_path(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return in.ConsumeRandomLengthString(300);
  std::string path;
  const int parts = in.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < parts; ++i) {
    if (i > 0 || in.ConsumeBool()) path += '/';
    path += in.PickValueInArray(COMPONENTS);
  }
  if (in.ConsumeIntegralInRange(0, 7) == 0) path += '/';
  return path;
}

// The text of a fixed header field as the reader sees it: at most `length` bytes, up to a NUL.
std::string field(const std::string& text, std::size_t length) {
  std::string cut = text.substr(0, length);
  return cut.substr(0, cut.find('\0'));
}

// Components after the unpacking rule, or nullopt for a ".." anywhere.
std::optional<std::vector<std::string>> components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  return parts;
}

struct Planned {
  char typeflag;
  std::string path;  // as the entry's own records give it
  std::string data;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace elvo;
  FuzzedDataProvider in(bytes, size);
  test::TarWriter tar;
  std::vector<Planned> planned;
  bool ambiguous = false;  // a pax path and a GNU long name for one entry: the reader must refuse
  const int count = in.ConsumeIntegralInRange(1, 8);
  for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    TarHeader header;
    header.typeflag = in.PickValueInArray(TYPEFLAGS);
    header.format = in.PickValueInArray({TarFormat::Ustar, TarFormat::Gnu, TarFormat::None});
    header.name = make_path(in);
    if (header.format == TarFormat::Ustar && in.ConsumeBool()) header.prefix = make_path(in);
    if (header.typeflag == '1' || header.typeflag == '2') header.linkname = make_path(in);
    header.mode = in.ConsumeIntegral<std::uint16_t>() & 07777;
    const bool with_data = header.typeflag == '0' || header.typeflag == '\0';
    const std::string data = with_data ? in.ConsumeRandomLengthString(3000) : "";

    std::optional<std::string> pax_path;
    std::optional<std::string> long_name;
    if (header.format != TarFormat::None && in.ConsumeIntegralInRange(0, 3) == 0) {
      pax_path = make_path(in);
      tar.pax({{"path", *pax_path}});
    }
    if (header.format != TarFormat::None && in.ConsumeIntegralInRange(0, 3) == 0) {
      long_name = make_path(in);
      tar.gnu_long(*long_name);
    }
    if (pax_path && long_name) ambiguous = true;
    tar.entry(header, data);

    std::string path = field(header.name, 100);
    if (header.format == TarFormat::Ustar && !field(header.prefix, 155).empty())
      path = field(header.prefix, 155) + "/" + path;
    if (long_name) path = long_name->substr(0, long_name->find('\0'));
    if (pax_path) path = *pax_path;
    planned.push_back(Planned{header.typeflag, path, data});
  }
  tar.end();

  const fs::path target = fuzz::fresh_target();
  const auto unpacked = unpack_tar(memory_source(tar.bytes(), 1 + size % 2039), target, UnpackOptions{.writer_threads = 0});
  if (!unpacked) fuzz::check_error_texts(unpacked.error());
  if (unpacked) {
    fuzz::check(!ambiguous, "an entry with both a pax path and a GNU long name was unpacked");
    std::map<std::string, int> uses;  // how many entries name each path or lie beneath it
    std::vector<std::optional<std::string>> keys;
    for (const Planned& p : planned) {
      const bool allowed = p.typeflag == '0' || p.typeflag == '\0' || p.typeflag == '5' || p.typeflag == 'g';
      fuzz::check(allowed, std::string("an entry of kind '") + p.typeflag + "' was unpacked");
      if (p.typeflag == 'g') {
        keys.emplace_back();
        continue;
      }
      const auto parts = components(p.path);
      fuzz::check(parts.has_value(), "a path with \"..\" was unpacked: " + p.path);
      std::string key;
      for (const auto& part : *parts) {
        key += (key.empty() ? "" : "/") + part;
        ++uses[key];
      }
      keys.emplace_back(key.empty() ? std::nullopt : std::optional<std::string>(key));
    }
    for (std::size_t i = 0; i < planned.size(); ++i) {
      const Planned& p = planned[i];
      if (!keys[i] || uses[*keys[i]] != 1 || p.path.ends_with('/')) continue;
      const fs::path on_disk = target / *keys[i];
      if (p.typeflag == '5') {
        fuzz::check(fs::is_directory(fs::symlink_status(on_disk)), "a folder entry made no folder: " + p.path);
      } else if (p.typeflag != 'g') {
        std::ifstream file(on_disk, std::ios::binary);
        const std::string content{std::istreambuf_iterator<char>(file), {}};
        fuzz::check(fs::is_regular_file(fs::symlink_status(on_disk)) && content == p.data,
                    "a file does not hold its entry's data: " + p.path);
      }
    }
  }
  fuzz::check_and_clear(target);
  return 0;
}
