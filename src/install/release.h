// Release tags and the latest-release check against the GitHub REST API.
#pragma once

#include <string>
#include <string_view>

#include "install/endpoints.h"
#include "install/error.h"

namespace elvo {

// "v" and three non-empty runs of ASCII digits separated by single dots, nothing else.
bool is_release_tag(std::string_view text);

// The `tag_name` of the JSON answer; "json: ..." or "missing field `tag_name` ..." when it is unusable.
[[nodiscard]] Result<std::string> parse_latest_release(std::string_view body);

// The latest release tag of SOURCE_REPOSITORY; "Unexpected release tag: {}" for a tag off the rule,
// the tag shown as untrusted_text shows it.
[[nodiscard]] Result<std::string> latest_release(const Endpoints& endpoints = production_endpoints());

}  // namespace elvo
