// The composition root: the one place that wires the real engine, the desktop and the native dialog.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "install/endpoints.h"
#include "install/error.h"
#include "main/services.h"

namespace elvo {

// What the runner starts besides update: the two checks, and the services update and boot call.
struct RuntimeEngine {
  std::function<std::vector<std::string>()> missing_tools;
  std::function<Result<std::string>()> latest_release;
  Services services;
};

// The real engine talking to `endpoints`, with the native dialog and the desktop's browser opener.
RuntimeEngine production_engine(const Endpoints& endpoints = production_endpoints());

}  // namespace elvo
