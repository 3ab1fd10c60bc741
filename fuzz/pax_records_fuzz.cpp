// Pax extended header records: an accepted header is exactly its records, one after another, each
// "LEN key=value\n" with LEN its own decimal length; nothing in it was skipped or guessed. A refused
// header gets an error whose texts are fit to show.
#include <cstddef>
#include <cstdint>
#include <string>

#include "error_texts.h"
#include "install/tar_reader.h"
#include "sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace elvo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto records = parse_pax_records(text);
  if (!records) {
    fuzz::check_error_texts(records.error());
    return 0;
  }
  std::size_t at = 0;
  for (const auto& [key, value] : *records) {
    const std::size_t space = text.find(' ', at);
    fuzz::check(space != std::string_view::npos && space > at, "a record without its length");
    const std::string_view digits = text.substr(at, space - at);
    fuzz::check(digits.find_first_not_of("0123456789") == std::string_view::npos, "a length that is not digits");
    const std::size_t length = std::stoul(std::string(digits));
    fuzz::check(text.substr(at, length) == std::string(digits) + " " + key + "=" + value + "\n",
                "a record that does not read back as its key and value");
    at += length;
  }
  fuzz::check(at == text.size(), "bytes after the last record");
  return 0;
}
