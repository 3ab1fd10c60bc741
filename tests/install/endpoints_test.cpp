// The production endpoints and the root list built into the engine.
#include "install/endpoints.h"

#include <gtest/gtest.h>

#include <string>

namespace elvo {
namespace {

std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(Endpoints, ProductionTalksToGitHubWithTheBuiltInRoots) {
  const Endpoints& production = production_endpoints();
  EXPECT_EQ(production.api_base, "https://api.github.com");
  EXPECT_EQ(production.archive_base, "https://codeload.github.com");
  EXPECT_EQ(production.ca_pem, builtin_ca_pem());
  EXPECT_EQ(production.release_time_limit_s, 20);
  EXPECT_EQ(production.download_time_limit_s, 300);
  EXPECT_EQ(&production, &production_endpoints());
}

TEST(Endpoints, TheBuiltInRootListIsAWholePemBundle) {
  std::string_view pem = builtin_ca_pem();
  std::size_t begins = count(pem, "-----BEGIN CERTIFICATE-----");
  EXPECT_GE(begins, 100u);  // the Mozilla list holds well over a hundred roots
  EXPECT_EQ(count(pem, "-----END CERTIFICATE-----"), begins);
  EXPECT_EQ(pem.find('\0'), std::string_view::npos);
  EXPECT_EQ(count(pem, "PRIVATE KEY"), 0u);
}

}  // namespace
}  // namespace elvo
