#include "install/extract.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "install/archive_path.h"
#include "install/file_ops.h"
#include "install/file_writers.h"
#include "install/folder_handle.h"
#include "install/folder_ops.h"
#include "install/gzip_stream.h"
#include "install/read_ahead.h"
#include "install/tar_reader.h"
#include "install/temp_entry.h"
#include "install/unpacked_path_text.h"
#include "install/wide_text.h"

namespace elvo {

namespace {

// Bytes are taken in large reads: one inflate call or system call per header block would cost more
// than the block.
constexpr std::size_t READ_BUFFER_SIZE = 256 * 1024;
// Reads at least this large skip the buffer, which would only add a copy.
constexpr std::size_t DIRECT_READ = 32 * 1024;
// A file does not start in a batch with less room than this (unless it is smaller): no tiny pieces.
constexpr std::size_t MIN_PIECE = 16 * 1024;
// File data from this much on is lent to the writers in place rather than copied into batches.
constexpr std::size_t MIN_LENT = 32 * 1024;
constexpr std::size_t BATCH_ITEMS = 1024;
// A batch holds its files' folders open until it is written: this many at most, so that the open
// descriptors stay few whatever the archive's shape.
constexpr std::size_t BATCH_FOLDERS = 32;
// What entries the writers may not have finished made is remembered up to `remembered_entries` (far
// more than the batches in flight hold) and this many path bytes for each; then what they have
// finished is forgotten, or they are waited for.
constexpr std::size_t MADE_PATH_BYTES_EACH = 64;
// The bits of the table of every file path sent (1 MiB).
constexpr std::size_t SENT_FILTER_BITS = std::size_t{1} << 23;

// "dir/" and "dir" must be the same folder for the paths shown and made below it.
std::filesystem::path without_final_separator(std::filesystem::path target) {
  if (!target.has_filename() && target.has_relative_path()) return target.parent_path();
  return target;
}

// Permission bits for an unpacked file: the owner may always read and write it; execute bits are kept,
// set-user-ID, set-group-ID, sticky and write for group and others are dropped.
std::uint32_t file_mode(std::uint32_t stored) { return (stored & 0755) | 0600; }

enum class Kind { Skipped, File, Folder, Refused };

Kind kind_of(const TarEntry& entry) {
  if (is_folder_entry(entry)) return Kind::Folder;
  switch (entry.typeflag) {
    case '\0':
    case '0':
      return Kind::File;
    case 'g':
      // A v7 header has no pax records: a "g" there is an unknown kind.
      return entry.v7 ? Kind::Refused : Kind::Skipped;
    default:
      return Kind::Refused;
  }
}

// Serves small reads from a large buffer; large ones go straight through.
ByteSource buffered(ByteSource inner) {
  struct Buffer {
    ByteSource inner;
    std::vector<char> bytes = std::vector<char>(READ_BUFFER_SIZE);
    std::size_t begin = 0, end = 0;
  };
  auto b = std::make_shared<Buffer>(Buffer{std::move(inner)});
  return [b](std::span<char> out) -> Result<std::size_t> {
    if (b->begin == b->end) {
      if (out.size() >= DIRECT_READ) return b->inner(out);
      auto n = b->inner(b->bytes);
      if (!n) return fail(std::move(n.error()));
      b->begin = 0;
      b->end = *n;
    }
    const std::size_t n = std::min(out.size(), b->end - b->begin);
    std::copy_n(b->bytes.data() + b->begin, n, out.data());
    b->begin += n;
    return n;
  };
}

// File paths by a 64-bit hash, ASCII case folded so that names a case-insensitive system takes as one
// count as one too (a collision only costs a needless wait).
class FilePaths {
 public:
  static std::uint64_t hash(std::string_view path) {
    std::uint64_t h = 14695981039346656037ull;
    for (char c : path) {
      const auto byte = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      h = (h ^ byte) * 1099511628211ull;
    }
    return h | 1;  // 0 marks an empty slot
  }

  bool contains(std::uint64_t key) const { return !keys_.empty() && keys_[slot(key)] == key; }

  void add(std::uint64_t key) {
    if ((count_ + 1) * 2 > keys_.size()) grow();
    const std::size_t i = slot(key);
    if (keys_[i] != key) ++count_;
    keys_[i] = key;
  }

  // Keeps the table's room, which the bound on what is remembered already limits.
  void clear() {
    std::fill(keys_.begin(), keys_.end(), 0);
    count_ = 0;
  }

 private:
  std::size_t slot(std::uint64_t key) const {
    const std::size_t mask = keys_.size() - 1;
    std::size_t i = static_cast<std::size_t>(key * 0x9E3779B97F4A7C15ull >> 20) & mask;
    while (keys_[i] != 0 && keys_[i] != key) i = (i + 1) & mask;
    return i;
  }

  void grow() {
    std::vector<std::uint64_t> keys = std::move(keys_);
    keys_.assign(std::max<std::size_t>(1024, keys.size() * 2), 0);
    for (const std::uint64_t key : keys)
      if (key != 0) keys_[slot(key)] = key;
  }

  std::vector<std::uint64_t> keys_;
  std::size_t count_ = 0;
};

// Every file path ever sent, as a few bits of a fixed table: it never forgets one, and only now and then
// claims one it never saw, which then costs a look at the disk.
class SentFilter {
 public:
  void add(std::uint64_t key) {
    for_bits(key, [&](std::size_t bit) { bits_[bit / 64] |= std::uint64_t{1} << (bit % 64); });
  }

  bool may_contain(std::uint64_t key) const {
    bool all = true;
    for_bits(key, [&](std::size_t bit) { all = all && (bits_[bit / 64] >> (bit % 64) & 1) != 0; });
    return all;
  }

 private:
  template <typename F>
  static void for_bits(std::uint64_t key, F f) {
    // splitmix64's finaliser, then four probes by double hashing.
    key = (key ^ (key >> 30)) * 0xBF58476D1CE4E5B9ull;
    key = (key ^ (key >> 27)) * 0x94D049BB133111EBull;
    key ^= key >> 31;
    const std::uint64_t step = (key >> 32) | 1;
    for (std::uint64_t i = 0; i < 4; ++i) f(static_cast<std::size_t>((key + i * step) & (SENT_FILTER_BITS - 1)));
  }

  std::vector<std::uint64_t> bits_ = std::vector<std::uint64_t>(SENT_FILTER_BITS / 64);
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

using SharedFolder = std::shared_ptr<PlannedFolder>;

// Folders planned by their path below the target: the target itself ("") for good, and up to `limit`
// more, the least recently used going first. A folder forgotten and met again is planned again: opened
// and checked again.
class FolderCache {
 public:
  void reset(SharedFolder target, std::size_t limit) {
    slots_.clear();
    index_.clear();
    limit_ = std::max<std::size_t>(limit, 1) + 1;
    slots_.reserve(limit_);  // never moved: the index points into the paths
    slots_.push_back({std::string(), std::move(target), 0});
    index_.emplace(std::string_view(slots_.front().path), 0);
  }

  const SharedFolder* find(std::string_view path) {
    const auto it = index_.find(path);
    if (it == index_.end()) return nullptr;
    Slot& slot = slots_[it->second];
    slot.used = ++clock_;
    return &slot.folder;
  }

  void add(std::string_view path, SharedFolder folder) {
    std::size_t i = slots_.size();
    if (i == limit_) {
      i = 1;
      for (std::size_t k = 2; k < slots_.size(); ++k)
        if (slots_[k].used < slots_[i].used) i = k;
      index_.erase(std::string_view(slots_[i].path));
      slots_[i].path.assign(path);
      slots_[i].folder = std::move(folder);
      slots_[i].used = ++clock_;
    } else {
      slots_.push_back({std::string(path), std::move(folder), ++clock_});
    }
    index_.emplace(std::string_view(slots_[i].path), i);
  }

 private:
  struct Slot {
    std::string path;
    SharedFolder folder;
    std::uint64_t used = 0;
  };
  std::vector<Slot> slots_;
  std::unordered_map<std::string_view, std::size_t, StringHash, std::equal_to<>> index_;
  std::uint64_t clock_ = 0;
  std::size_t limit_ = 2;
};

struct Unpacker {
  TarReader reader;
  std::filesystem::path target;  // as given: output paths are built from it
  FileWriters writers;

  TarEntry entry;        // reused, as are the strings below: no allocation per entry
  std::string relative;  // the entry's path below the target, "/"-separated
  // Folders planned: the writers make them, and the entries in them relative to them. The last one
  // (`current`, at `last_folder` below the target) is compared first, since an archive lists a
  // folder's files together.
  FolderCache folders;
  bool planned = false;  // ensure_folder planned `current` anew
  std::size_t open_folders = UnpackOptions{}.open_folders;
  std::string last_folder;
  SharedFolder current;

  // The batch being filled and the writer it must go to (it continues a file).
  FileBatch* open = nullptr;
  std::optional<std::size_t> pinned;
  // The paths of files sent and folders planned since what is remembered was last cut (the writers may
  // not have written or made them), and every file path ever sent.
  FilePaths sent;
  SentFilter sent_ever;

  // A writer may fail on an entry after the reader has acted on later ones. What those made (files
  // sent here, folders the writers created) is remembered with each entry's place in the archive
  // (`index`: the entry being read) and taken back then. Only new paths are made ahead so: a path sent
  // or planned waits until everything sent is written.
  std::uint64_t index = 0;
  struct Made {
    std::uint64_t entry;
    std::size_t path_end;  // in made_paths
    bool folder;
  };
  std::vector<Made> made;
  std::string made_paths;
  std::size_t made_limit = UnpackOptions{}.remembered_entries;
  // How many of the lender's chunks an unsent batch may hold (see ReadAhead::holdable_chunks), and
  // whether its next bytes are there without waiting: a batch holding lent bytes is sent before the
  // reader waits, so that the writers never wait on what it holds.
  std::size_t held_chunks = 1;
  std::function<bool()> lender_ready;

  // `tar` is read as it is: small reads from it must be cheap (a buffer or the inflating thread's blocks).
  // `lender`, when given, lends the same bytes in place; what it lends is held until written.
  Unpacker(ByteSource tar, ByteLender lender, std::filesystem::path target_dir, const UnpackOptions& o)
      : reader(std::move(tar), std::move(lender)),
        target(without_final_separator(std::move(target_dir))),
        writers(o.writer_threads, o.piece_size,
                o.writer_threads * std::max<std::size_t>(1, o.queue_bytes / std::max<std::size_t>(o.piece_size, 1)) +
                    1,
                target) {}

  std::string shown(const std::filesystem::path& path) const { return unpacked_path_text(target, path); }
  std::filesystem::path full_path(std::string_view below) const {
    auto path = target / path_from_utf8(below);
    path.make_preferred();
    return path;
  }
  Error fs_error(std::string what, const std::filesystem::path& path, Error cause) const {
    return wrap(std::move(what) + shown(path), std::move(cause));
  }

  void note_made(std::string_view path, bool folder) {
    made_paths.append(path);
    made.push_back({index, made_paths.size(), folder});
  }

  std::string_view made_path(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : made[i - 1].path_end;
    return std::string_view(made_paths).substr(begin, made[i].path_end - begin);
  }

  bool remembers_much() const {
    return made.size() >= made_limit / 4 * 3 || made_paths.size() >= made_limit * MADE_PATH_BYTES_EACH / 4 * 3;
  }

  // Forgets what entries the writers have finished made; when that leaves much, waits for them
  // (settle). False when a write failed.
  bool forget_written() {
    std::uint64_t unwritten = writers.first_unwritten_entry();
    // The batch being filled is not sent yet: its entries are unwritten too.
    if (!open->items.empty()) unwritten = std::min(unwritten, open->items.front().entry);
    // Read after the mark: a failure of an entry below it was recorded before its batch was done.
    if (writers.failed()) return false;
    forget_before(unwritten);
    if (!remembers_much()) return true;
    return settle();
  }

  // Forgets what entries before `unwritten` made: they are written, and their folders made.
  void forget_before(std::uint64_t unwritten) {
    writers.forget_created_before(unwritten);
    std::size_t keep = 0;
    while (keep < made.size() && made[keep].entry < unwritten) ++keep;
    if (keep > 0) {
      const std::size_t bytes = made[keep - 1].path_end;
      made.erase(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(keep));
      made_paths.erase(0, bytes);
      for (auto& m : made) m.path_end -= bytes;
    }
    // What is left may still be unwritten or unmade; a path not among it is written or was never sent.
    sent.clear();
    for (std::size_t i = 0; i < made.size(); ++i) sent.add(FilePaths::hash(made_path(i)));
  }

  // Sends the open batch and waits until everything sent is written; false when a write failed (its
  // error is the operation's). After that nothing made so far can be taken back, but for what the
  // entry being read has planned and not sent yet.
  bool settle() {
    if (!open->items.empty()) flush();
    writers.wait_idle();
    if (writers.failed()) return false;
    forget_before(index);
    return true;
  }

  // Takes back what entries after `entry` made, latest first: the files, then the folders created for
  // them, children before parents. A folder created so holds only what later entries put in it, and a
  // file sent was new (see above). What cannot be removed stays: the operation fails anyway, with the
  // earlier entry's error.
  void undo_after(std::uint64_t entry) {
    for (std::size_t i = made.size(); i-- > 0 && made[i].entry > entry;)
      if (!made[i].folder) remove_file_quietly(full_path(made_path(i)));
    const auto& created = writers.created_folders();
    for (auto it = created.rbegin(); it != created.rend(); ++it)
      if (it->entry > entry) ignore_failure(remove_entry(full_path(it->path)));
  }

  // Plans `folder` (below the target) as `current`, with its ancestors not planned, from the nearest
  // planned one; the writers make them (see PlannedFolder).
  [[nodiscard]] Result<void> ensure_folder(std::string_view folder) {
    planned = false;
    if (folder == last_folder) return {};
    std::size_t known = folder.size();  // the end of the longest open ancestor, or of the folder itself
    const SharedFolder* found = folders.find(folder);
    while (found == nullptr) {
      const std::size_t slash = known == 0 ? std::string_view::npos : folder.rfind('/', known - 1);
      known = slash == std::string_view::npos ? 0 : slash;
      found = folders.find(folder.substr(0, known));
    }
    SharedFolder parent = *found;
    while (known < folder.size()) {
      const std::size_t begin = known == 0 ? 0 : known + 1;
      const std::size_t slash = folder.find('/', begin);
      known = slash == std::string_view::npos ? folder.size() : slash;
      const std::string_view part = folder.substr(0, known);
      // A file sent for this path may not be written yet: the folder must meet it, not go first. A
      // folder planned for it may not be made yet: made once, it is the folder found here.
      // When a write failed, its error is the operation's, whatever is returned here.
      if (sent.contains(FilePaths::hash(part)) && !settle()) return fail("An earlier entry failed");
      auto planned_here = std::make_shared<PlannedFolder>();
      planned_here->path.assign(part);
      planned_here->entry = index;
      planned_here->parent = std::move(parent);
      note_made(part, true);
      sent.add(FilePaths::hash(part));
      parent = std::move(planned_here);
      folders.add(part, parent);
      planned = true;
    }
    current = std::move(parent);
    last_folder.assign(folder);
    return {};
  }

  // The open batch, with room for one more item in `current`, which the batch then holds; the folder's
  // place in it. `left` is the file data still to come (a file lent from the start needs none of the room).
  std::uint32_t batch_folder(std::uint64_t left) {
    const bool new_folder = open->folders.empty() || open->folders.back() != current;
    if (!open->items.empty() && (open->items.size() >= BATCH_ITEMS || open->paths.size() >= open->capacity / 2 ||
                                 (!lends(left) && open->room() < std::min<std::uint64_t>(left, MIN_PIECE)) ||
                                 (new_folder && open->folders.size() >= BATCH_FOLDERS)))
      flush();
    if (open->folders.empty() || open->folders.back() != current) open->folders.push_back(current);
    return static_cast<std::uint32_t>(open->folders.size() - 1);
  }

  // A folder entry planned anew goes to a writer too, which makes it.
  void send_folder() {
    FileItem item{.entry = index};
    item.folder = batch_folder(0);
    item.first = item.last = item.folder_only = true;
    open->items.push_back(item);
  }

  // True when the file `file_name()` may be in `current`: a folder not made yet is taken to hold it,
  // which only costs a wait.
  bool may_be_there() const {
    const OpenFolder* folder = current->made_folder();
    return folder == nullptr || entry_exists_at(*folder, file_name());
  }

  void flush() {
    const std::size_t writer = pinned ? *pinned : writers.least_busy();
    writers.send(open, writer);
    open = writers.take();
    pinned.reset();
  }

  [[nodiscard]] Result<void> unpack_file() {
    std::uint64_t left = entry.size;
    // A later entry of a path replaces the earlier one's file, which is not to be undone: it waits
    // until everything before it is written, and so comes after it. A path sent before and no longer
    // remembered is written: the disk tells whether it is there.
    const std::uint64_t key = FilePaths::hash(relative);
    // A folder planned for this path may not be made yet either: made first, it fails the file.
    const bool again = sent.contains(key) || (sent_ever.may_contain(key) && may_be_there());
    if (again && !settle()) return {};  // the write error is the operation's
    sent.add(key);
    sent_ever.add(key);
    const auto folder = batch_folder(left);
    note_made(relative, false);
    std::size_t path_offset = open->paths.size();
    open->paths.append(relative);
    bool first = true;
    for (;;) {
      FileItem item{
          .path_offset = path_offset, .path_size = relative.size(), .data_offset = open->used, .entry = index};
      item.folder = folder;
      item.mode = file_mode(entry.mode);
      item.mtime = entry.mtime;
      if (lends(left)) {
        auto lent = reader.lend(static_cast<std::size_t>(std::min<std::uint64_t>(left, SIZE_MAX)));
        if (!lent) return fail(std::move(lent.error()));
        item.lent_data = lent->bytes.data();
        item.data_size = lent->bytes.size();
        // One hold per chunk is enough: a later span of the chunk the batch already holds lets its own go.
        if (open->holds.empty() || open->holds.back().get() != lent->hold.get())
          open->holds.push_back(std::move(lent->hold));
      } else {
        item.data_size = static_cast<std::size_t>(std::min<std::uint64_t>(left, open->room()));
        std::size_t filled = 0;
        while (filled < item.data_size) {
          auto n = reader.read(std::span(open->data.get() + open->used + filled, item.data_size - filled));
          if (!n) return fail(std::move(n.error()));
          filled += *n;
        }
        open->used += item.data_size;
      }
      left -= item.data_size;
      item.first = first;
      item.last = left == 0;
      open->items.push_back(item);
      first = false;
      // Held chunks wait for the batch to be written: a batch holding as many as the reading thread can
      // spare goes at once. Until then a file's pieces, lent or copied, share one batch.
      const bool holds_enough = open->holds.size() >= held_chunks;
      if (left == 0) {
        if (holds_enough) flush();
        return {};
      }
      if (!holds_enough && open->items.size() < BATCH_ITEMS &&
          (lends(left) ? bytes_ready() : open->room() > 0))
        continue;
      // The file goes on in the next batch, on the same writer.
      const std::size_t writer = pinned ? *pinned : writers.least_busy();
      pinned = writer;
      flush();
      if (writers.failed()) return {};  // the writer's error is reported by finish()
      pinned = writer;
      open->paths.assign(relative);
      path_offset = 0;
    }
  }

  // False when the reader would wait for the lender while the open batch holds lent bytes.
  bool bytes_ready() const { return open->holds.empty() || !lender_ready || lender_ready(); }

  // Whether the file's next `left` bytes are lent rather than copied.
  bool lends(std::uint64_t left) const { return reader.lends() && left >= MIN_LENT; }

  void close_folders() {
    folders.reset(nullptr, 1);
    current.reset();
  }

  std::string_view file_name() const { return last_part(relative); }

  [[nodiscard]] Result<void> unpack_entry() {
    const Kind kind = kind_of(entry);
    if (kind == Kind::Skipped) return {};
    if (kind == Kind::Refused) return fail("Unexpected link or special file in source release");
    auto verdict = judge_archive_path(entry.path, relative);
    if (!verdict) return fail(std::move(verdict.error()));
    if (*verdict == PathVerdict::Leaves) return fail("Unexpected path outside source directory");
    if (relative.empty()) return {};  // only roots and "." parts: nothing to write
    if (kind == Kind::Folder) {
      auto planned_folder = ensure_folder(relative);
      if (planned_folder && planned) send_folder();
      return planned_folder;
    }
    const std::size_t slash = relative.rfind('/');
    if (auto p = ensure_folder(std::string_view(relative).substr(0, slash == std::string::npos ? 0 : slash)); !p)
      return p;
    return unpack_file();
  }

  [[nodiscard]] Result<void> entries() {
    for (;;) {
      if (writers.failed()) return {};
      if ((made.size() >= made_limit || made_paths.size() >= made_limit * MADE_PATH_BYTES_EACH) && !forget_written())
        return {};
      if (!bytes_ready()) flush();
      ++index;
      auto more = reader.next(entry);
      if (!more) return fail(std::move(more.error()));
      if (!*more) break;
      if (auto u = unpack_entry(); !u) return u;
    }
    // Reading on to the end lets the gzip layer check its CRC and length.
    return reader.finish();
  }

  [[nodiscard]] Result<void> run() {
    auto where = resolve_links(target);
    if (!where) return fail(wrap("Cannot open target folder " + quoted_path(target), std::move(where.error())));
    writers.resolved_target(std::move(*where));
    auto opened = open_folder(target);
    if (!opened) return fail(wrap("Cannot open target folder " + quoted_path(target), std::move(opened.error())));
    current = PlannedFolder::made(std::move(*opened));
    folders.reset(current, open_folders);
    last_folder.clear();
    open = writers.take();
    auto result = entries();
    // Whatever came before a refused entry or an error is written.
    if (!open->items.empty()) writers.send(open, pinned ? *pinned : writers.least_busy());
    open = nullptr;
    return result;
  }
};

}  // namespace

namespace {

Result<void> unpack(ByteSource tar, ByteLender lender, const std::filesystem::path& target,
                    const UnpackOptions& options, std::size_t held_chunks = 1,
                    std::function<bool()> lender_ready = {}) {
  Unpacker unpacker(std::move(tar), std::move(lender), target, options);
  unpacker.held_chunks = std::max<std::size_t>(held_chunks, 1);
  unpacker.lender_ready = std::move(lender_ready);
  unpacker.open_folders = options.open_folders;
  unpacker.made_limit = std::max<std::size_t>(options.remembered_entries, 4);
  auto result = unpacker.run();
  auto written = unpacker.writers.finish();
  // Windows removes a folder only once nothing holds it open.
  unpacker.close_folders();
  // A write error comes from an entry earlier in the archive than anything the reader met since.
  if (!written) {
    unpacker.undo_after(unpacker.writers.failed_entry());
    return written;
  }
  return result;
}

}  // namespace

Result<void> unpack_tar(ByteSource tar, const std::filesystem::path& target, const UnpackOptions& options) {
  return unpack(buffered(std::move(tar)), {}, target, options);
}

Result<void> unpack_tar_gz(ByteSource compressed, const std::filesystem::path& target, const UnpackOptions& options,
                           std::function<void()> interrupt) {
  auto gzip = GzipStream::open(std::move(compressed));
  if (!gzip) return fail(std::move(gzip.error()));
  auto inflated = GzipStream::into_source(std::move(*gzip));
  if (!options.inflate_thread) return unpack(buffered(std::move(inflated)), {}, target, options);
  // Headers and small files are copied from the inflating thread's blocks, larger files' data lent to
  // the writers in them. The writers are done with them, and the thread stopped and joined, when this returns.
  ReadAhead ahead(std::move(inflated), std::move(interrupt),
                  {.chunk_bytes = options.inflate_chunk_bytes, .chunks = options.inflate_chunks});
  if (!ahead.threaded()) return unpack(buffered(ahead.source()), {}, target, options);
  return unpack(ahead.source(), ahead.lender(), target, options, ahead.holdable_chunks(),
                [&ahead] { return ahead.ready(); });
}

Result<std::filesystem::path> find_source_root(const std::filesystem::path& target) {
  auto names = folder_entry_names(target);
  if (!names) return fail(std::move(names.error()));
  if (names->empty()) return fail("Empty source release");
  if (names->size() > 1) return fail("Not an Elvo source release");
  const std::filesystem::path root = target / names->front();
  if (!is_regular_file_at(root / "Cargo.toml")) return fail("Not an Elvo source release");
  return root;
}

}  // namespace elvo
