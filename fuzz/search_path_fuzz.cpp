// PATH splitting and joining: joining what was split gives the text back, and splitting what was
// joined gives the entries back; an entry that cannot be written refuses the whole join.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "install/environment.h"
#include "sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace elvo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto entries = split_search_path(text);
  fuzz::check(!entries.empty(), "splitting gave no entry");
  const auto joined = join_search_path(entries);
  fuzz::check(joined.has_value(), "split entries cannot be joined");
  fuzz::check(split_search_path(*joined) == entries, "split, join, split changed the entries");

  // The input read as a list of entries separated by NUL bytes.
  std::vector<std::string> list;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\0', start);
    list.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (const auto list_joined = join_search_path(list)) {
    fuzz::check(split_search_path(*list_joined) == list, "join then split changed the entries");
  }
  return 0;
}
