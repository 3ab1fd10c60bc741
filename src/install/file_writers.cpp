#include "install/file_writers.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>

#include "install/output_file.h"
#include "install/temp_entry.h"

namespace elvo {

struct FileWriters::Writer {
  FileWriters* owner = nullptr;
  std::size_t queue_bytes = 0;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<FilePiece> queue;
  std::size_t queued_bytes = 0;
  bool closing = false;

  OutputFileHandle file;  // the file being written, touched only by the writing thread
  std::thread thread;

  // Writes one piece; after any failure the rest is dropped.
  void write(FilePiece& piece) {
    if (owner->failed()) {
      file.reset();
      return;
    }
    auto failure = [&](const char* what, Error cause) {
      file.reset();
      owner->record_failure(wrap(what + quoted_path(piece.path), std::move(cause)));
    };
    if (piece.first) {
      auto created = create_output_file(piece.path, piece.mode);
      if (!created) return failure("Cannot create file ", std::move(created.error()));
      file = std::move(*created);
    }
    if (!file) return;
    if (auto w = write_output(*file, std::span<const char>(piece.data.get(), piece.size)); !w)
      return failure("Cannot write file ", std::move(w.error()));
    if (piece.last) {
      auto done = finish_output(*file, piece.mtime);
      file.reset();
      if (!done) return failure("Cannot finish file ", std::move(done.error()));
    }
  }

  void run() {
    for (;;) {
      FilePiece piece;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return closing || !queue.empty(); });
        if (queue.empty()) return;
        piece = std::move(queue.front());
        queue.pop_front();
        queued_bytes -= piece.size;
      }
      changed.notify_all();
      write(piece);
    }
  }
};

FileWriters::FileWriters(unsigned threads, std::size_t queue_bytes) {
  auto make = [&] {
    auto w = std::make_unique<Writer>();
    w->owner = this;
    w->queue_bytes = queue_bytes;
    return w;
  };
  inline_writer_ = make();
  for (unsigned i = 0; i < threads; ++i) {
    writers_.push_back(make());
    Writer* w = writers_.back().get();
    w->thread = std::thread([w] { w->run(); });
  }
}

FileWriters::~FileWriters() { (void)finish(); }

void FileWriters::record_failure(Error error) {
  std::lock_guard lock(error_mutex_);
  if (!error_) error_ = std::move(error);
  failed_.store(true);
}

std::size_t FileWriters::writer_for(const std::filesystem::path& path) const {
  if (writers_.empty()) return 0;
  return std::hash<std::filesystem::path::string_type>{}(path.native()) % writers_.size();
}

bool FileWriters::put(std::size_t writer, FilePiece piece) {
  if (failed()) return false;
  if (writers_.empty()) {
    inline_writer_->write(piece);
    return !failed();
  }
  Writer& w = *writers_[writer];
  {
    std::unique_lock lock(w.mutex);
    w.changed.wait(lock, [&] { return w.queue.empty() || w.queued_bytes + piece.size <= w.queue_bytes; });
    w.queued_bytes += piece.size;
    w.queue.push_back(std::move(piece));
  }
  w.changed.notify_all();
  return !failed();
}

bool FileWriters::failed() const { return failed_.load(); }

Result<void> FileWriters::finish() {
  if (!finished_) {
    finished_ = true;
    for (auto& w : writers_) {
      {
        std::lock_guard lock(w->mutex);
        w->closing = true;
      }
      w->changed.notify_all();
    }
    for (auto& w : writers_) w->thread.join();
    inline_writer_->file.reset();
  }
  std::lock_guard lock(error_mutex_);
  if (error_) return fail(*error_);
  return {};
}

}  // namespace elvo
