// Taking a progress channel's messages the way the window does: never blocking in the channel.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "main/progress_channel.h"

namespace elvo::test {

// Every message until the channel has ended, in order, each handed back as soon as it is taken; a test failure when it has not ended within a minute.
inline std::vector<Message> drain_until_closed(ProgressReceiver& receiver) {
  std::vector<Message> all;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    Drained drained = receiver.try_take_all();
    receiver.handled(drained.messages.size());
    for (auto& message : drained.messages) all.push_back(std::move(message));
    if (drained.closed) return all;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "the channel never closed";
  return all;
}

}  // namespace elvo::test
