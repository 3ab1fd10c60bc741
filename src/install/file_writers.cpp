#include "install/file_writers.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <system_error>
#include <thread>

#include "install/output_file.h"
#include "install/unpacked_path_text.h"

namespace elvo {

namespace {

constexpr std::size_t WAKE_PIECES = 32;

}  // namespace

struct FileWriters::Writer {
  FileWriters* owner = nullptr;
  std::size_t queue_bytes = 0;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<FilePiece> queue;
  std::size_t queued_bytes = 0;
  bool closing = false;
  bool producer_waiting = false;  // the decoding thread waits for room in this queue
  bool sleeping = false;          // the writer waits for pieces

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
      owner->record_failure(wrap(what + unpacked_path_text(owner->target_, piece.path), std::move(cause)));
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
      bool wake = false;
      {
        std::unique_lock lock(mutex);
        sleeping = true;
        changed.wait(lock, [&] { return closing || !queue.empty(); });
        sleeping = false;
        if (queue.empty()) return;
        piece = std::move(queue.front());
        queue.pop_front();
        queued_bytes -= piece.size;
        wake = producer_waiting;
      }
      // Wake-ups cost system calls; there are as many pieces as files, so only waiting threads get one.
      if (wake) changed.notify_all();
      write(piece);
    }
  }
};

FileWriters::FileWriters(unsigned threads, std::size_t queue_bytes, std::filesystem::path target)
    : target_(std::move(target)) {
  auto make = [&] {
    auto w = std::make_unique<Writer>();
    w->owner = this;
    w->queue_bytes = queue_bytes;
    return w;
  };
  inline_writer_ = make();
  for (unsigned i = 0; i < threads; ++i) {
    auto w = make();
    try {
      w->thread = std::thread([raw = w.get()] { raw->run(); });
    } catch (const std::system_error&) {
      break;  // fewer threads (or none: then the caller's thread writes) rather than a failure
    }
    writers_.push_back(std::move(w));
  }
}

FileWriters::~FileWriters() { (void)finish(); }

void FileWriters::record_failure(Error error) {
  std::lock_guard lock(error_mutex_);
  if (!error_) error_ = std::move(error);
  failed_.store(true);
}

std::size_t FileWriters::least_busy() const {
  std::size_t best = 0, best_bytes = SIZE_MAX;
  for (std::size_t i = 0; i < writers_.size(); ++i) {
    std::lock_guard lock(writers_[i]->mutex);
    const std::size_t load = writers_[i]->queued_bytes + writers_[i]->queue.size() * 4096;
    if (load < best_bytes) best = i, best_bytes = load;
  }
  return best;
}

bool FileWriters::put(std::size_t writer, FilePiece piece) {
  if (failed()) return false;
  if (writers_.empty()) {
    inline_writer_->write(piece);
    return !failed();
  }
  Writer& w = *writers_[writer];
  bool wake = false;
  {
    std::unique_lock lock(w.mutex);
    const auto fits = [&] { return w.queue.empty() || w.queued_bytes + piece.size <= w.queue_bytes; };
    if (!fits()) {
      if (w.sleeping) {
        w.sleeping = false;
        w.changed.notify_all();
      }
      w.producer_waiting = true;
      w.changed.wait(lock, fits);
      w.producer_waiting = false;
    }
    w.queued_bytes += piece.size;
    w.queue.push_back(std::move(piece));
    // Each wake-up is a system call and most files are small: a sleeping writer is woken for a batch,
    // well before its queue is full, and everything left is handed over by finish().
    wake = w.sleeping && (w.queue.size() >= WAKE_PIECES || w.queued_bytes >= w.queue_bytes / 4);
    if (wake) w.sleeping = false;
  }
  if (wake) w.changed.notify_all();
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
