/*
 * Turns an archive path into filesystem components by splitting the "/"-joined text that
 * judge_archive_path leaves, so the platform's rules stay in that one function.
 */
#include "install/archive_path.h"

#include "install/wide_text.h"

namespace elvo {

Result<ArchivePath> split_archive_path(std::string_view raw) {
  std::string relative;
  auto verdict = judge_archive_path(raw, relative);
  if (!verdict) return fail(std::move(verdict.error()));
  ArchivePath result;
  result.leaves_target = *verdict == PathVerdict::Leaves;
  std::string_view rest = relative;
  while (!rest.empty()) {
    // For "a/b" the first turn pushes "a" and keeps "b"; the second finds no "/", pushes "b" and
    // ends the loop.
    const std::size_t slash = rest.find('/');
    result.components.push_back(path_from_utf8(rest.substr(0, slash)));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return result;
}

std::string_view last_part(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

}  // namespace elvo
