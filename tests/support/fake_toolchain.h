// A fake Rust toolchain for the toolchain tests, and a fixture that keeps the machine's real one out of sight.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/fake_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace elvo::test {

// Fake cargo and rustc in `bin`, each answering "--version" with "<name> 9.9.9-<label>" in blanks.
inline void write_fake_toolchain(const std::filesystem::path& bin, const std::string& label) {
  for (const char* name : {"cargo", "rustc"})
    write_fake_program(bin / program_name(name), std::string("version   ") + name + " 9.9.9-" + label + "  \\r\\n\n");
}

// Tests that must not see the machine's real toolchain start from an empty PATH folder.
struct IsolatedToolchain : ::testing::Test {
  TempDir dir;
  ScopedEnv path{"PATH", (dir / "empty").string()};
  ScopedEnv cargo_home{"CARGO_HOME", (dir / "no-cargo-home").string()};
  ScopedEnv home{"HOME", (dir / "no-home").string()};
};

}  // namespace elvo::test
