// The latest-release answer: any body gives a tag or an error whose texts are fit to show, and an
// accepted tag is what a plain JSON reading of the same body finds in `tag_name`.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "error_texts.h"
#include "install/release.h"
#include "sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace elvo;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto tag = parse_latest_release(body);
  if (!tag) {
    fuzz::check_error_texts(tag.error());
    return 0;
  }
  const auto plain = nlohmann::json::parse(body, nullptr, false);
  fuzz::check(!plain.is_discarded() && plain.is_object(), "accepted a body that is not one JSON object");
  const auto member = plain.find("tag_name");
  fuzz::check(member != plain.end() && member->is_string(), "accepted a body without a string tag_name");
  fuzz::check(member->get<std::string>() == *tag, "the tag differs from the body's tag_name");
  return 0;
}
