/*
 * Checks a tag by consuming digit runs and the dots between them from the front.
 */
#include "install/release.h"

namespace elvo {

bool is_release_tag(std::string_view text) {
  if (!text.starts_with('v')) return false;
  text.remove_prefix(1);
  int runs = 0;
  for (;;) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // Rejects "v1..2" and a trailing dot, as in "v1.2.".
    if (digits == 0) return false;
    ++runs;
    text.remove_prefix(digits);
    if (text.empty()) return runs == 3;
    if (text.front() != '.' || runs == 3) return false;
    text.remove_prefix(1);
  }
}

}  // namespace elvo
