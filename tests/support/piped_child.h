// Starting a child with one output pipe and reading all it writes, checked with GoogleTest as it goes.
#pragma once

#include <cstddef>
#include <string>

#include "install/process.h"

namespace elvo::test {

// Everything a piped child writes, read in pieces of `chunk` bytes; a failed read is a test failure.
std::string read_all(PipedChild& child, std::size_t chunk = 8192);

// `command` started with a fresh output pipe; nullptr (after a test failure) when it cannot start.
PipedChildHandle start(const ProcessCommand& command);

}  // namespace elvo::test
