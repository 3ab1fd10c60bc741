// The worker thread owns its inputs and the sending end; nobody joins it.
#include "main/build_worker.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "install/detached_thread.h"

namespace elvo {

namespace {

void run_worker(const std::filesystem::path& data_dir, const std::filesystem::path& disc_path,
                const std::string& tag, const BuildFunction& build, ProgressSender sender) {
  // A gone receiver makes each send fail at once; the build still runs to its end.
  const ProgressSink sink = [&sender](std::span<const char> chunk) {
    sender.send(BuildOutput{std::string(chunk.data(), chunk.size())});
  };
  Result<void> result = build(data_dir, disc_path, tag, sink);
  BuildFinished finished;
  if (!result) finished.error = error_text(result.error());
  sender.send(std::move(finished));
  // Leaving the scope releases the sender, which closes the channel.
}

}  // namespace

std::shared_ptr<ProgressReceiver> start_build_worker(std::filesystem::path data_dir,
                                                     std::filesystem::path disc_path, std::string tag,
                                                     BuildFunction build) {
  ProgressChannel channel = make_progress_channel(PROGRESS_CAPACITY);
  try {
    start_detached_thread([data_dir = std::move(data_dir), disc_path = std::move(disc_path), tag = std::move(tag),
                           build = std::move(build), sender = std::make_shared<ProgressSender>(
                                                         std::move(channel.sender))]() mutable {
      run_worker(data_dir, disc_path, tag, build, std::move(*sender));
    });
  } catch (const std::system_error& failure) {
    // Without its thread no build can run, and the state would wait for it forever.
    std::fprintf(stderr, "failed to spawn thread: %s\n", failure.what());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
  }
  return std::move(channel.receiver);
}

}  // namespace elvo
