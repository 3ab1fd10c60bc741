/*
 * Makes the test program stand in for other programs, either by passing it commands as arguments
 * or by copying it next to a script file.
 */
#include "support/fake_program.h"

#include "support/temp_dir.h"

namespace elvo::test {
namespace fs = std::filesystem;

ProcessCommand test_child_command(std::vector<std::string> script) {
  return ProcessCommand{test_child_program().string(), std::move(script), {}, {}, false, true};
}

void write_fake_program(const fs::path& file, std::string_view script) {
  fs::create_directories(file.parent_path());
  fs::copy_file(test_child_program(), file, fs::copy_options::overwrite_existing);
  fs::path script_file = file;
  // Replaces an extension or adds one: both "cargo.exe" and "cargo" get "cargo.script".
  script_file.replace_extension(".script");
  write_file(script_file, script);
}

std::string linger_command(const fs::path& pid_file) { return "linger 100000000 " + pid_file.string() + "\n"; }

std::string late_line_command(const fs::path& pid_file, unsigned ms, const std::string& line) {
  // The script receives a backslash and an "n" after `line`; the real newline behind them ends the
  // command.
  return "later " + std::to_string(ms) + " " + pid_file.string() + " " + line + "\\n\n";
}

std::string note_pid_command(const fs::path& pid_file) { return "pid " + pid_file.string() + "\n"; }

}  // namespace elvo::test
