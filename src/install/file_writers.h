// A few threads that write unpacked files handed to them in batches, and make their folders, so that
// decoding never waits on disk.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/error.h"
#include "install/folder_handle.h"

namespace elvo {

// A folder below the target, named by the reader and made by the first writer that needs it (its
// missing parents first), so that folder creation stays off the reading thread. Once made it holds the
// folder open; `entry` is the first entry that needed it, whose failure it is when it cannot be made.
struct PlannedFolder {
  std::string path;  // below the target, "/"-separated, UTF-8
  std::uint64_t entry = 0;
  std::atomic<int> state{0};  // pending, made or failed (see file_writers.cpp)
  FolderHandle handle;        // set once made, then never changed
  std::mutex mutex;           // held while it is made; guards `parent`
  std::shared_ptr<PlannedFolder> parent;  // until made: a folder made holds no chain of ancestors open

  // A folder already made, held by `handle` (the target).
  static std::shared_ptr<PlannedFolder> made(FolderHandle handle);
  // The open folder once made, else null.
  const OpenFolder* made_folder() const;
};

// One piece of one file, or a folder of its own. A file's pieces go to one writer, first to last, before its next file starts.
struct FileItem {
  std::size_t path_offset = 0;  // the path below the target ("/"-separated, UTF-8), in the batch's paths
  std::size_t path_size = 0;
  std::size_t data_offset = 0;  // in the batch's data
  std::size_t data_size = 0;
  const char* lent_data = nullptr;  // else the data is where the batch holds it (see FileBatch::holds)
  std::uint32_t mode = 0;  // permission bits for the new file
  std::int64_t mtime = 0;  // applied after the last piece
  std::uint64_t entry = 0;  // the entry's place in the archive: failures are ranked by it
  std::uint32_t folder = 0;  // for the first piece: the file's folder, in the batch's folders
  bool first = false;
  bool last = false;
  bool folder_only = false;  // a folder entry: its folder is made, nothing is written
};

// Pieces of files with their bytes. Batches come from a fixed pool and go back to it once written, so
// neither side allocates per file and the memory in flight stays bounded.
struct FileBatch {
  std::vector<FileItem> items;
  std::string paths;
  std::vector<std::shared_ptr<PlannedFolder>> folders;  // held open until the batch is written
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0;  // bytes of `data`
  std::size_t used = 0;
  // What keeps items' lent data in place until the batch is written.
  std::vector<std::shared_ptr<const void>> holds;

  std::string_view path_of(const FileItem& item) const { return {paths.data() + item.path_offset, item.path_size}; }
  std::size_t room() const { return capacity - used; }
};

class FileWriters {
 public:
  struct Writer;

  // `threads` 0 writes on the caller's thread. The pool holds `batches` batches of `batch_bytes` data each
  // (at least one more than there are threads). Paths are below `target`; error texts cut and escape them.
  FileWriters(unsigned threads, std::size_t batch_bytes, std::size_t batches, std::filesystem::path target);
  FileWriters(const FileWriters&) = delete;
  FileWriters& operator=(const FileWriters&) = delete;
  ~FileWriters();

  // A folder reached through a link must lie inside `resolved` (the target, links resolved); set before
  // the first batch is sent.
  void resolved_target(std::filesystem::path resolved) { resolved_ = std::move(resolved); }

  // How many writers send() chooses from (at least 1; fewer threads than asked when the system has none).
  std::size_t count() const;

  // The writer with the fewest batches in flight; ties go round the writers, so none is favoured.
  std::size_t least_busy();

  // An empty batch from the pool, waiting while all are in flight.
  FileBatch* take();

  // Hands the batch to `writer` (on the caller's thread with no threads: written at once).
  void send(FileBatch* batch, std::size_t writer);

  // Returns once every batch sent has been written (at once with no threads).
  void wait_idle();

  // The earliest entry that an item sent and not yet written belongs to; UINT64_MAX when there is none.
  std::uint64_t first_unwritten_entry();

  // True once any write failed. Items of later entries than the earliest failed one are not written;
  // those of earlier entries still are, whatever writer holds them.
  bool failed() const;

  // Waits for every batch sent and stops the threads; the error of the earliest entry in the archive
  // that failed, naming its file.
  [[nodiscard]] Result<void> finish();

  // After finish() returned an error: that entry's place in the archive.
  std::uint64_t failed_entry() const;

  // A folder the writers created (it was not there), with the entry its planned folder belongs to.
  struct CreatedFolder {
    std::uint64_t entry;
    std::string path;  // below the target
  };
  // Forgets the folders created for entries before `entry`: they can no longer be taken back.
  void forget_created_before(std::uint64_t entry);
  // The folders created and not forgotten, parents before their children; read after finish().
  const std::vector<CreatedFolder>& created_folders() const { return created_; }

 private:
  bool skips(std::uint64_t entry) const;
  const OpenFolder* folder_of(PlannedFolder& folder, std::vector<std::shared_ptr<PlannedFolder>>& chain);
  bool make(PlannedFolder& folder, const OpenFolder& parent);
  void record_failure(std::uint64_t entry, Error error);
  // `relative` (below the target) as error texts show it.
  std::string shown(std::string_view relative) const;
  void give_back(FileBatch* batch);

  std::filesystem::path target_;
  std::filesystem::path resolved_;
  std::mutex created_mutex_;
  std::vector<CreatedFolder> created_;
  std::vector<std::unique_ptr<FileBatch>> batches_;
  std::mutex pool_mutex_;
  std::condition_variable pool_changed_;
  std::vector<FileBatch*> free_;
  bool taker_waiting_ = false;
  bool idle_waiting_ = false;

  std::vector<std::unique_ptr<Writer>> writers_;
  std::unique_ptr<Writer> inline_writer_;
  std::size_t next_choice_ = 0;
  std::atomic<bool> failed_{false};
  std::atomic<std::uint64_t> failed_entry_{UINT64_MAX};  // the earliest entry that failed
  std::mutex error_mutex_;
  std::optional<Error> error_;  // that entry's failure
  bool finished_ = false;
};

}  // namespace elvo
