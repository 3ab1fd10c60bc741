// The installation record as any bytes in "installed": read_installation accepts exactly the valid
// records, and an accepted record survives being written back in its canonical form.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "install/installation.h"
#include "install/release.h"
#include "sandbox.h"

namespace {

void write(const std::filesystem::path& file, std::string_view bytes) {
  // The stream closes on return, so the bytes are in the file before read_installation opens it.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool is_commit_id(std::string_view text) {
  // Hex digits of either case pass; 39 of them, or one 'g' among 40, do not.
  return text.size() == 40 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace elvo;
  // Static, since libFuzzer calls this function many times in one process; each input overwrites
  // the same record.
  static const auto dir = fuzz::sandbox_root() / "record";
  static const bool made = std::filesystem::create_directories(dir);
  (void)made;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  write(dir / "installed", bytes);

  const auto read = read_installation(dir);
  // Refusing a record is a valid outcome for arbitrary bytes, so it ends the run without a
  // finding.
  if (!read) {
    fuzz::check(!read.error().chain.empty(), "an error without a message");
    return 0;
  }
  // The file was just written, so even an empty input must not be reported as an absent record.
  fuzz::check(read->has_value(), "a record file read as no record");
  const Installation& found = **read;
  fuzz::check(is_release_tag(found.revision) || is_commit_id(found.revision), "an invalid revision accepted");
  const std::string slot = found.slot ? "1" : "0";
  // Only the start is compared, which leaves room for a line end: slot 1 with v0.1.0 needs "1
  // v0.1.0" first.
  fuzz::check(bytes.starts_with(slot + " " + found.revision), "the record's text is not slot, blank, revision");
  fuzz::check(found.game_executable == dir / slot / game_executable_name(), "the wrong game executable");

  write(dir / "installed", slot + " " + found.revision + "\n");
  const auto again = read_installation(dir);
  fuzz::check(again && again->has_value() && **again == found, "the canonical record reads differently");
  return 0;
}
