// The thread waits until it has been detached before it runs `work`. MinGW's winpthreads frees the
// record of a thread that is detached after it ended while that thread is still exiting; the next
// thread created then gets the same record, and the exiting one's last clean-up undoes the new
// thread's start: it never runs. A thread detached while it still runs frees its record itself.
#include "install/detached_thread.h"

#include <future>
#include <thread>
#include <utility>

namespace elvo {

void start_detached_thread(std::function<void()> work) {
  std::promise<void> detached;
  std::thread thread([work = std::move(work), detached = detached.get_future()]() mutable {
    detached.wait();
    work();
  });
  thread.detach();
  detached.set_value();
}

}  // namespace elvo
