// A few threads that write unpacked files handed to them in pieces, so that decoding never waits on disk.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "install/error.h"

namespace elvo {

// One piece of one file; a file's pieces go to one writer, first to last, before the next file starts.
struct FilePiece {
  std::filesystem::path path;
  std::uint32_t mode = 0;  // permission bits for the new file
  std::int64_t mtime = 0;  // applied after the last piece
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  bool first = false;
  bool last = false;
};

class FileWriters {
 public:
  struct Writer;

  // `threads` 0 writes on the caller's thread. Each writer queues at most `queue_bytes` (one piece always fits).
  // Error texts cut and escape the part of a path below `target`, which came from the archive.
  FileWriters(unsigned threads, std::size_t queue_bytes, std::filesystem::path target = {});
  FileWriters(const FileWriters&) = delete;
  FileWriters& operator=(const FileWriters&) = delete;
  ~FileWriters();

  // The writer with the least data queued, for a file whose path no earlier entry had.
  std::size_t least_busy() const;

  // Queues (or writes) the piece; waits while that writer's queue is full. False once any write failed.
  bool put(std::size_t writer, FilePiece piece);

  // True once any write failed (nothing more is written then).
  bool failed() const;

  // Waits for every queued piece and stops the threads; the first write error, naming its file.
  Result<void> finish();

 private:
  void record_failure(Error error);

  std::filesystem::path target_;
  std::vector<std::unique_ptr<Writer>> writers_;
  std::unique_ptr<Writer> inline_writer_;
  std::atomic<bool> failed_{false};
  std::mutex error_mutex_;
  std::optional<Error> error_;  // the first failure of any writer
  bool finished_ = false;
};

}  // namespace elvo
