// Unpacking a tar stream safely inside a folder: plain files and folders only, nothing outside it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>

#include "install/byte_source.h"
#include "install/error.h"

namespace elvo {

struct UnpackOptions {
  // 0 writes on the calling thread. Creating many small files is the system's work, which several
  // writers share out; more than the machine's free cores only compete with decoding (measured).
  unsigned writer_threads = 4;
  std::size_t piece_size = 256 * 1024;  // file data and paths are handed to writers in batches this large
  std::size_t queue_bytes = 1024 * 1024;  // per writer: the batches in flight, which bound the memory
  // Inflating on a thread of its own, so that the reader's work runs beside it; false inflates on the
  // reading thread. It decodes into this many blocks of this size (4 MiB ahead of the reader): each
  // hand-over of a block wakes a thread, which costs more than a few hundred KiB of data does.
  bool inflate_thread = true;
  std::size_t inflate_chunk_bytes = 256 * 1024;
  std::size_t inflate_chunks = 16;
  // What the unpacker remembers stays bounded whatever the archive holds: the folders it keeps open, and
  // the entries made that a failed write may still take back. Lower bounds only cost waits and re-checks.
  std::size_t open_folders = 64;
  std::size_t remembered_entries = 32768;
};

// Judges and unpacks the entries of the tar stream `tar` in archive order into `target` (an existing
// folder), stopping at the first refused entry or error; entries before it stay written. Then reads
// the stream to its end.
[[nodiscard]] Result<void> unpack_tar(ByteSource tar, const std::filesystem::path& target, const UnpackOptions& options = {});

// The same for a gzip-compressed tar stream; the gzip CRC and length are checked at the end.
// `interrupt` ends a read blocked in `compressed` (called from the calling thread when the unpacking
// stops first), so that the inflating thread is joined before this returns.
[[nodiscard]] Result<void> unpack_tar_gz(ByteSource compressed, const std::filesystem::path& target,
                                         const UnpackOptions& options = {}, std::function<void()> interrupt = {});

// The one top-level entry of `target`, which must hold a regular file "Cargo.toml" (links followed).
// "Empty source release", "Not an Elvo source release", or the system error of the listing.
[[nodiscard]] Result<std::filesystem::path> find_source_root(const std::filesystem::path& target);

}  // namespace elvo
