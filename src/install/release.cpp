#include "install/release.h"

#include "install/command_line.h"
#include "install/http.h"

namespace elvo {

Result<std::string> latest_release(const Endpoints& endpoints) {
  std::string url = endpoints.api_base + "/repos/" + std::string(SOURCE_REPOSITORY) + "/releases/latest";
  auto answer = http_get(url, endpoints.release_time_limit_s, endpoints.ca_pem);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto body = answer->read_to_string();
  if (!body) return std::unexpected(std::move(body.error()));
  auto tag = parse_latest_release(*body);
  if (!tag) return tag;
  if (!is_release_tag(*tag)) return fail("Unexpected release tag: " + untrusted_text(*tag));
  return tag;
}

}  // namespace elvo
