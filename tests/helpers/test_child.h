// What the test program asks of the system, one file per platform; texts and paths are UTF-8.
#pragma once

#include <cstddef>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_child {

// The command line, the program first.
std::vector<std::string> arguments(int argc, char** argv);
// This program's own file, and the script file of a program (the same name ending in ".script").
std::string own_path();
std::string script_for(const std::string& program);
// The file that cargo's "bundle" writes into its --out folder.
std::string game_file_name();

void write_out(std::string_view bytes);
void write_err(std::string_view bytes);
[[noreturn]] void exit_with(unsigned long code);
void sleep_ms(unsigned long ms);

std::optional<std::string> env(const std::string& name);
std::string current_dir();
unsigned long process_id();
// How many bytes standard input holds until its end.
std::size_t stdin_bytes();
// Starts a copy of this program running `commands` on our standard streams; its process id.
std::optional<unsigned long> start_copy(const std::vector<std::string>& commands);
// The build lock's own call on `path`, kept until the program ends; prints "locked", "busy" or
// "error N" and returns whether it locked.
bool try_lock(const std::string& path);

bool exists(const std::string& path);
void make_dir(const std::string& path);
bool copy_self_to(const std::string& target);
std::ofstream open_out(const std::string& path);
std::ifstream open_in(const std::string& path);

}  // namespace test_child
