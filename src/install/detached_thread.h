// Threads that nobody joins: the build's worker, the tests' connection handlers.
#pragma once

#include <functional>

namespace elvo {

// Runs `work` on a thread of its own that is never joined. Throws std::system_error when no thread can
// be created, as std::thread does.
void start_detached_thread(std::function<void()> work);

}  // namespace elvo
