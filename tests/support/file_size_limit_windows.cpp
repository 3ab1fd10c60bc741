#include "support/file_size_limit.h"

namespace elvo::test {

// Windows has no per-process file size cap.
FileSizeLimit::FileSizeLimit(std::uint64_t) {}
FileSizeLimit::~FileSizeLimit() = default;

}  // namespace elvo::test
