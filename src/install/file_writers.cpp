#include "install/file_writers.h"

#include <algorithm>
#include <deque>
#include <system_error>
#include <thread>

#include "install/archive_path.h"
#include "install/file_ops.h"
#include "install/unpacked_path_text.h"
#include "install/wide_text.h"

namespace elvo {

namespace {

constexpr std::size_t BATCH_ITEMS = 1024;
constexpr unsigned MAX_THREADS = 64;  // more never helps, and a writer's number fits a byte

// PlannedFolder::state; 0 is pending.
constexpr int MADE = 1;
constexpr int FAILED = 2;

bool lies_inside(const std::filesystem::path& resolved, const std::filesystem::path& root) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
  return r == root.end();
}

}  // namespace

std::shared_ptr<PlannedFolder> PlannedFolder::made(FolderHandle handle) {
  auto folder = std::make_shared<PlannedFolder>();
  folder->handle = std::move(handle);
  folder->state.store(MADE);
  return folder;
}

const OpenFolder* PlannedFolder::made_folder() const {
  return state.load(std::memory_order_acquire) == MADE ? handle.get() : nullptr;
}

struct FileWriters::Writer {
  FileWriters* owner = nullptr;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<FileBatch*> queue;  // never more than the pool holds, so it stops allocating early
  std::uint64_t writing_from = UINT64_MAX;  // the first entry of the batch being written
  bool closing = false;
  std::atomic<std::size_t> in_flight{0};  // batches sent and not yet written

  OpenFileHandle file;  // the file being written, touched only by the writing thread
  std::string relative;  // its path below the target
  std::vector<std::shared_ptr<PlannedFolder>> chain;  // folders to make, kept for its room
  std::thread thread;

  void write(const FileBatch& batch, const FileItem& item) {
    if (owner->skips(item.entry)) {
      file.reset();
      return;
    }
    auto failure = [&](const char* what, Error cause) {
      file.reset();
      owner->record_failure(item.entry, wrap(what + owner->shown(relative), std::move(cause)));
    };
    if (item.first) {
      // A folder that cannot be made has its failure recorded, at an entry no later than this one.
      const OpenFolder* folder = owner->folder_of(*batch.folders[item.folder], chain);
      if (folder == nullptr || item.folder_only) {
        file.reset();
        return;
      }
      const std::string_view below = batch.path_of(item);
      relative.assign(below);
      const std::string_view name = last_part(below);
      if (auto fits = check_path_length(owner->target_, below); !fits)
        return failure("Cannot create file ", std::move(fits.error()));
      auto created = replace_file_at(*folder, name, item.mode);
      if (!created) return failure("Cannot create file ", std::move(created.error()));
      file = std::move(*created);
    }
    if (!file) return;
    if (item.data_size > 0) {
      const char* data = item.lent_data ? item.lent_data : batch.data.get() + item.data_offset;
      if (auto w = elvo::write_all(*file, std::string_view(data, item.data_size)); !w)
        return failure("Cannot write file ", std::move(w.error()));
    }
    if (item.last) {
      // The file is closed even when its time cannot be set; the first failure is the one reported.
      auto timed = set_modified_time(*file, item.mtime);
      auto closed = close_file(std::move(file));
      if (!timed) return failure("Cannot finish file ", std::move(timed.error()));
      if (!closed) return failure("Cannot finish file ", std::move(closed.error()));
    }
  }

  void write_all(FileBatch* batch) {
    for (const auto& item : batch->items) write(*batch, item);
    // Counted down first: give_back wakes wait_idle, which then must see this batch done.
    in_flight.fetch_sub(1);
    owner->give_back(batch);
  }

  void run() {
    for (;;) {
      FileBatch* batch = nullptr;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return closing || !queue.empty(); });
        if (queue.empty()) return;
        batch = queue.front();
        queue.pop_front();
        writing_from = batch->items.empty() ? UINT64_MAX : batch->items.front().entry;
      }
      write_all(batch);
      std::lock_guard lock(mutex);
      writing_from = UINT64_MAX;
    }
  }
};

FileWriters::FileWriters(unsigned threads, std::size_t batch_bytes, std::size_t batches, std::filesystem::path target)
    : target_(std::move(target)) {
  threads = std::min(threads, MAX_THREADS);
  inline_writer_ = std::make_unique<Writer>();
  inline_writer_->owner = this;
  for (unsigned i = 0; i < threads; ++i) {
    auto w = std::make_unique<Writer>();
    w->owner = this;
    try {
      w->thread = std::thread([raw = w.get()] { raw->run(); });
    } catch (const std::system_error&) {
      break;  // fewer threads (or none: then the caller's thread writes) rather than a failure
    }
    writers_.push_back(std::move(w));
  }
  batches = std::max(batches, writers_.size() + 1);
  batch_bytes = std::max<std::size_t>(batch_bytes, 1);
  for (std::size_t i = 0; i < batches; ++i) {
    auto b = std::make_unique<FileBatch>();
    b->items.reserve(BATCH_ITEMS);
    b->data = std::make_unique_for_overwrite<char[]>(batch_bytes);
    b->capacity = batch_bytes;
    free_.push_back(b.get());
    batches_.push_back(std::move(b));
  }
}

// Only stops the threads on an early return: that path already carries its own error.
FileWriters::~FileWriters() { ignore_failure(finish()); }

std::size_t FileWriters::count() const { return std::max<std::size_t>(writers_.size(), 1); }

bool FileWriters::skips(std::uint64_t entry) const { return failed_entry_.load() <= entry; }

void FileWriters::record_failure(std::uint64_t entry, Error error) {
  std::lock_guard lock(error_mutex_);
  if (entry < failed_entry_.load()) {
    error_ = std::move(error);
    failed_entry_.store(entry);
  }
  failed_.store(true);
}

std::uint64_t FileWriters::failed_entry() const { return failed_entry_.load(); }

// Makes the missing folders from the nearest one made down to `folder`, each once whatever writers need
// it at the same time; null when one of them failed.
const OpenFolder* FileWriters::folder_of(PlannedFolder& folder, std::vector<std::shared_ptr<PlannedFolder>>& chain) {
  if (const OpenFolder* made = folder.made_folder()) return made;
  bool failed = false;
  PlannedFolder* at = &folder;  // held by the batch, then by `chain`
  for (;;) {
    int state = 0;
    std::shared_ptr<PlannedFolder> parent;
    {
      std::lock_guard lock(at->mutex);
      state = at->state.load();
      // Taken here: once `at` is made, it lets its parent go.
      if (state != MADE && state != FAILED) parent = at->parent;
    }
    if (state == MADE) break;
    if (state == FAILED) {
      failed = true;
      break;
    }
    chain.push_back(std::move(parent));
    at = chain.back().get();
  }
  // chain.back() is made; each one before it is the parent of the one before that, `folder` last.
  for (std::size_t i = chain.size(); !failed && i-- > 0;) {
    PlannedFolder& f = i == 0 ? folder : *chain[i - 1];
    std::lock_guard lock(f.mutex);
    const int state = f.state.load();
    if (state == MADE) continue;
    failed = state == FAILED || !make(f, *chain[i]->handle);
    if (failed) {
      f.state.store(FAILED);
    } else {
      f.parent.reset();
      f.state.store(MADE, std::memory_order_release);
    }
  }
  // Nothing stays held: Windows removes a folder only once nothing holds it open.
  chain.clear();
  return failed ? nullptr : folder.handle.get();
}

// Makes one folder in its made parent, or opens the one there; a folder reached through a link must lie
// inside. False with the failure recorded as its entry's.
bool FileWriters::make(PlannedFolder& folder, const OpenFolder& parent) {
  // The path is spelled out only for a failure: folders are made by the thousand.
  auto failure = [&](const char* what, Error cause) {
    record_failure(folder.entry, wrap(what + shown(folder.path), std::move(cause)));
    return false;
  };
  if (auto fits = check_path_length(target_, folder.path); !fits) return failure("Cannot create folder ", std::move(fits.error()));
  auto made = make_folder_at(parent, last_part(folder.path));
  if (!made) return failure("Cannot create folder ", std::move(made.error()));
  if (made->created) {
    std::lock_guard lock(created_mutex_);
    created_.push_back({folder.entry, folder.path});
  }
  if (made->linked) {
    auto where = folder_location(*made->folder);
    if (!where) return failure("Cannot resolve folder ", std::move(where.error()));
    if (!lies_inside(*where, resolved_)) {
      record_failure(folder.entry, make_error("Unpacked path lies outside the target folder: " + shown(folder.path)));
      return false;
    }
  }
  folder.handle = std::move(made->folder);
  return true;
}

std::string FileWriters::shown(std::string_view relative) const {
  auto path = target_ / path_from_utf8(relative);
  path.make_preferred();
  return unpacked_path_text(target_, path);
}

void FileWriters::forget_created_before(std::uint64_t entry) {
  std::lock_guard lock(created_mutex_);
  std::erase_if(created_, [&](const CreatedFolder& f) { return f.entry < entry; });
}

std::size_t FileWriters::least_busy() {
  const std::size_t n = writers_.size();
  if (n <= 1) return 0;
  std::size_t best = next_choice_ % n, best_load = SIZE_MAX;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = (next_choice_ + k) % n;
    const std::size_t load = writers_[i]->in_flight.load();
    if (load < best_load) best = i, best_load = load;
  }
  next_choice_ = best + 1;
  return best;
}

FileBatch* FileWriters::take() {
  std::unique_lock lock(pool_mutex_);
  if (free_.empty()) {
    taker_waiting_ = true;
    pool_changed_.wait(lock, [&] { return !free_.empty(); });
    taker_waiting_ = false;
  }
  FileBatch* batch = free_.back();
  free_.pop_back();
  return batch;
}

void FileWriters::give_back(FileBatch* batch) {
  batch->holds.clear();  // before the pool's lock: releasing takes the lender's
  batch->items.clear();
  batch->paths.clear();
  batch->folders.clear();
  // A hostile archive's long names would otherwise keep their room for good.
  if (batch->paths.capacity() > batch->capacity) batch->paths.shrink_to_fit();
  batch->used = 0;
  bool wake = false;
  {
    std::lock_guard lock(pool_mutex_);
    free_.push_back(batch);
    wake = taker_waiting_ || idle_waiting_;
  }
  if (wake) pool_changed_.notify_all();
}

std::uint64_t FileWriters::first_unwritten_entry() {
  std::uint64_t first = UINT64_MAX;
  for (auto& w : writers_) {
    std::lock_guard lock(w->mutex);
    first = std::min(first, w->writing_from);
    // A writer's batches hold ever later entries: its oldest one is enough.
    if (!w->queue.empty() && !w->queue.front()->items.empty())
      first = std::min(first, w->queue.front()->items.front().entry);
  }
  return first;
}

void FileWriters::wait_idle() {
  auto idle = [&] {
    return std::all_of(writers_.begin(), writers_.end(), [](const auto& w) { return w->in_flight.load() == 0; });
  };
  std::unique_lock lock(pool_mutex_);
  if (idle()) return;
  idle_waiting_ = true;
  pool_changed_.wait(lock, idle);
  idle_waiting_ = false;
}

void FileWriters::send(FileBatch* batch, std::size_t writer) {
  if (writers_.empty()) {
    inline_writer_->in_flight.fetch_add(1);
    inline_writer_->write_all(batch);
    return;
  }
  Writer& w = *writers_[writer];
  w.in_flight.fetch_add(1);
  {
    std::lock_guard lock(w.mutex);
    w.queue.push_back(batch);
  }
  w.changed.notify_one();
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
