#include "install/source_release.h"

#include <string>

#include "install/command_line.h"
#include "install/extract.h"
#include "install/http.h"
#include "install/read_ahead.h"
#include "install/release.h"

namespace elvo {

namespace {

[[nodiscard]] Result<std::filesystem::path> fetch(std::string_view tag, const std::filesystem::path& target,
                                    const Endpoints& endpoints) {
  // The tag goes into the address unchanged, so it must follow the rule before anything is sent.
  if (!is_release_tag(tag)) return fail("Invalid release tag: " + untrusted_text(tag));
  const std::string url =
      endpoints.archive_base + "/" + std::string(SOURCE_REPOSITORY) + "/tar.gz/refs/tags/" + std::string(tag);
  auto answer = http_get(url, endpoints.download_time_limit_s, endpoints.ca_pem);
  if (!answer) return fail(std::move(answer.error()));
  HttpAnswer& body = *answer;
  // TLS, inflating and unpacking on threads of their own; the answer outlives the reading threads. An
  // unpacking that stops first cancels the transfer, which ends an inflating thread waiting for bytes.
  ReadAhead ahead([&body](std::span<char> buffer) { return body.read(buffer); }, [&body] { body.cancel(); });
  auto unpacked = unpack_tar_gz(ahead.source(), target, {}, [&body] { body.cancel(); });
  if (!unpacked) return fail(std::move(unpacked.error()));
  return find_source_root(target);
}

}  // namespace

Result<std::filesystem::path> fetch_source_release(std::string_view tag, const std::filesystem::path& target,
                                                   const Endpoints& endpoints) {
  auto root = fetch(tag, target, endpoints);
  if (!root) return fail(wrap("Downloading release source", std::move(root.error())));
  return root;
}

}  // namespace elvo
