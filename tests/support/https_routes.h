// The test server's routes and what it has seen, the same on every platform; safe across threads.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/https_server.h"

namespace elvo::test {

using Handler = std::function<Reply(const SeenRequest&)>;

struct RouteTable {
  mutable std::mutex mutex;
  std::map<std::string, Handler> routes;
  std::map<std::string, int> counts;
  std::vector<SeenRequest> seen;

  // Counts and keeps `request`; returns the handler of its path, empty when there is none.
  Handler record(const SeenRequest& request);
};

// Removes the Content-Type header (any case) from `headers` and returns its value, by default
// "application/octet-stream".
std::string take_content_type(std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace elvo::test
