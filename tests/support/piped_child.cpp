/*
 * Starts a child on a fresh output pipe and drains such a pipe to its end, recording failures with
 * GoogleTest.
 */
#include "support/piped_child.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace elvo::test {

std::string read_all(PipedChild& child, std::size_t chunk) {
  std::string all;
  std::vector<char> buffer(chunk);
  while (true) {
    auto n = read_output(child, buffer);
    EXPECT_TRUE(n.has_value()) << (n ? "" : error_text(n.error()));
    // Zero bytes marks the end of the output. After a failed read, what had arrived before it is
    // still returned.
    if (!n || *n == 0) return all;
    all.append(buffer.data(), *n);
  }
}

PipedChildHandle start(const ProcessCommand& command) {
  auto pipe = make_output_pipe();
  EXPECT_TRUE(pipe.has_value());
  auto child = start_piped(command, std::move(*pipe));
  EXPECT_TRUE(child.has_value()) << (child ? "" : error_text(child.error()));
  return child ? std::move(*child) : nullptr;
}

}  // namespace elvo::test
