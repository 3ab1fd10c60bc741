#include "install/release.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

#include "install/command_line.h"
#include "install/http.h"

namespace elvo {

bool is_release_tag(std::string_view text) {
  if (!text.starts_with('v')) return false;
  text.remove_prefix(1);
  int runs = 0;
  for (;;) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0) return false;
    ++runs;
    text.remove_prefix(digits);
    if (text.empty()) return runs == 3;
    if (text.front() != '.' || runs == 3) return false;
    text.remove_prefix(1);
  }
}

// Reading the latest-release answer: exactly one string member `tag_name`, nothing after the value.
namespace {

using json = nlohmann::json;

// Counts the characters the JSON reader has taken, so our own errors can name a position too.
struct CountingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  std::size_t* taken = nullptr;

  reference operator*() const { return *at; }
  CountingIterator& operator++() {
    ++at;
    ++*taken;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at == other.at; }
};

// " at line L column C" for the byte that `taken` bytes of the body end with. The reader counts the end
// of the input as one more byte, so `taken` may pass the body's end by one.
std::string position_text(std::string_view body, std::size_t taken) {
  const std::size_t read = std::min(taken, body.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < read; ++i) {
    if (body[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(taken - line_start);
}

// The reader's message ("syntax error while parsing value - invalid string: ...; last read: '<token>'",
// "number overflow parsing '<token>'") with the token it reports in place of the copy in the message.
// The token is the answer's own bytes, possibly huge and not text at all; every other word of the
// message is the reader's, which comes before the token, so the first opening found is the real one.
std::string reader_message(const nlohmann::detail::exception& e, std::string_view token) {
  std::string_view message = e.what();
  // "[json.exception.parse_error.101] parse error at line 1, column 2: " or "[json.exception.out_of_range.406] ".
  if (const auto bracket = message.find("] "); bracket != std::string_view::npos) message.remove_prefix(bracket + 2);
  if (message.starts_with("parse error"))
    if (const auto colon = message.find(": "); colon != std::string_view::npos) message.remove_prefix(colon + 2);
  for (std::string_view opening : {"last read: '", "parsing '"}) {
    const auto at = message.find(opening);
    if (at == std::string_view::npos) continue;
    const std::size_t start = at + opening.size();
    const std::size_t end = start + token.size();
    if (message.substr(start, token.size()) != token || message.substr(end, 1) != "'") break;
    return std::string(message.substr(0, start)) + untrusted_text(token) + std::string(message.substr(end));
  }
  // A message whose token could not be placed: all of it counts as the answer's.
  return untrusted_text(message);
}

class ReleaseReader : public nlohmann::json_sax<json> {
 public:
  ReleaseReader(std::string_view body, const std::size_t& taken) : body_(body), taken_(taken) {}

  std::optional<std::string> tag;
  std::optional<std::string> error;
  std::size_t object_end = 0;

  bool null() override { return value("null"); }
  bool boolean(bool) override { return value("boolean"); }
  bool number_integer(number_integer_t) override { return value("integer"); }
  bool number_unsigned(number_unsigned_t) override { return value("integer"); }
  bool number_float(number_float_t, const string_t&) override { return value("floating point number"); }
  bool binary(binary_t&) override { return value("binary"); }
  bool string(string_t& text) override {
    if (depth_ == 1 && at_tag_) {
      at_tag_ = false;
      tag = text;
      return true;
    }
    return value("string");
  }
  bool start_object(std::size_t) override {
    if (!value("map")) return false;
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    if (depth_ == 1 && name == "tag_name") {
      if (tag) return fail("duplicate field `tag_name`");
      at_tag_ = true;
    }
    return true;
  }
  bool end_object() override {
    if (--depth_ == 0) object_end = taken_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (!value("sequence")) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) override {
    if (!error) error = reader_message(e, token) + position_text(body_, position);
    return false;
  }

 private:
  // A value starts: the top level must be an object, and `tag_name` must hold a string.
  bool value(const char* kind) {
    if (depth_ == 0 && std::string_view(kind) != "map")
      return fail(std::string("invalid type: ") + kind + ", expected an object");
    if (depth_ == 1 && at_tag_) return fail(std::string("invalid type: ") + kind + ", expected a string");
    return true;
  }
  bool fail(std::string message) {
    error = message + position_text(body_, taken_);
    return false;
  }

  std::string_view body_;
  const std::size_t& taken_;
  int depth_ = 0;
  bool at_tag_ = false;
};

}  // namespace

Result<std::string> parse_latest_release(std::string_view body) {
  std::size_t taken = 0;
  ReleaseReader reader(body, taken);
  CountingIterator first{body.data(), &taken};
  CountingIterator last{body.data() + body.size(), &taken};
  bool ok = json::sax_parse(first, last, &reader, json::input_format_t::json, /*strict=*/true);
  if (!ok || reader.error) return fail("json: " + reader.error.value_or("unreadable answer"));
  // The reader takes a NUL byte for the end of the input; after the value it is trailing garbage.
  if (auto nul = body.find('\0'); nul != std::string_view::npos)
    return fail("json: trailing characters" + position_text(body, nul + 1));
  if (!reader.tag) return fail("json: missing field `tag_name`" + position_text(body, reader.object_end));
  return *reader.tag;
}

Result<std::string> latest_release(const Endpoints& endpoints) {
  std::string url = endpoints.api_base + "/repos/" + std::string(SOURCE_REPOSITORY) + "/releases/latest";
  auto answer = http_get(url, endpoints.release_time_limit_s, endpoints.ca_pem);
  if (!answer) return fail(std::move(answer.error()));
  auto body = answer->read_to_string();
  if (!body) return fail(std::move(body.error()));
  auto tag = parse_latest_release(*body);
  if (!tag) return tag;
  if (!is_release_tag(*tag)) return fail("Unexpected release tag: " + untrusted_text(*tag));
  return tag;
}

}  // namespace elvo
