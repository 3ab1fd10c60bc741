// A small real program for the tests: it runs a script of one-line commands, taken from the file
// beside it named like it with ".script" (instead of ".exe" on Windows), or else from its arguments.
// Copied under other names it plays cargo, rustc or the game.
#include <algorithm>
#include <string>
#include <vector>

#include "test_child.h"

namespace {
using namespace test_child;

// "\n", "\t", "\\" and "\xHH" in command texts, so scripts can write any byte.
std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    if (next == 'n') out += '\n';
    else if (next == 'r') out += '\r';
    else if (next == 't') out += '\t';
    else if (next == 'x' && i + 2 < text.size() + 1) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += next;
  }
  return out;
}

// cargo's "bundle --iso FILE --out DIR": writes the game executable (a copy of this program) into DIR.
int bundle(const std::vector<std::string>& args) {
  std::string out_dir;
  std::string iso;
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--out") out_dir = args[i + 1];
    if (args[i] == "--iso") iso = args[i + 1];
  }
  if (out_dir.empty() || iso.empty() || !exists(iso)) {
    write_err("error: bundle needs --iso FILE --out DIR\n");
    return 2;
  }
  make_dir(out_dir);
  write_out("   Compiling elvo v0.1.0\n");
  write_err("    Bundling " + game_file_name() + "\n");
  const std::string target = out_dir + "/" + game_file_name();
  if (!copy_self_to(target)) return 3;
  // The game it makes leaves a marker in its working folder, as the fixture's game does.
  open_out(script_for(target)) << "touch game-started\n";
  return 0;
}

// `count` bytes of `fill` on the stream named "out" or "err", in pieces.
void write_bytes(const std::string& stream, std::size_t count, char fill) {
  const std::string piece(4096, fill);
  for (std::size_t done = 0; done < count; done += piece.size()) {
    const std::string part = piece.substr(0, std::min(piece.size(), count - done));
    stream == "err" ? write_err(part) : write_out(part);
  }
}

void run(const std::string& line, const std::vector<std::string>& args) {
  const std::size_t blank = line.find(' ');
  const std::string op = line.substr(0, blank);
  const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
  if (op == "out") write_out(unescape(rest));
  else if (op == "err") write_err(unescape(rest));
  else if (op == "exit") exit_with(std::stoul(rest, nullptr, 0));
  else if (op == "sleep") sleep_ms(std::stoul(rest));
  else if (op == "env") {
    const auto value = env(rest);
    write_out(value ? *value + "\n" : "<unset>\n");
  } else if (op == "cwd") {
    write_out(current_dir() + "\n");
  } else if (op == "args") {
    for (std::size_t i = 1; i < args.size(); ++i) write_out("[" + args[i] + "]\n");
  } else if (op == "stdin") {
    // The null device ends at once.
    write_out("stdin " + std::to_string(stdin_bytes()) + "\n");
  } else if (op == "note") {
    // The working folder and the number of arguments, into a file named by the rest.
    open_out(rest) << current_dir() << "|" << args.size() - 1;
  } else if (op == "pid") {
    open_out(rest) << process_id() << "\n";
  } else if (op == "linger") {
    // "linger MS FILE": leaves a copy of this program sleeping MS milliseconds on our standard handles,
    // as a build step's background server would. The copy notes its own process id in FILE, so the
    // file only exists once it has started (see support/lingering_child.h).
    const std::size_t second = rest.find(' ');
    start_copy({"pid " + rest.substr(second + 1), "sleep " + rest.substr(0, second)});
  } else if (op == "later") {
    // "later MS FILE TEXT": leaves a copy of this program on our standard handles that notes its own
    // process id in FILE, writes TEXT after MS milliseconds, then notes in FILE.went-on that it went
    // on, and sleeps for days.
    const std::size_t second = rest.find(' ');
    const std::size_t third = rest.find(' ', second + 1);
    const std::string file = rest.substr(second + 1, third - second - 1);
    start_copy({"pid " + file, "sleep " + rest.substr(0, second), "out " + rest.substr(third + 1),
                "touch " + file + ".went-on", "sleep 100000000"});
  } else if (op == "touch") {
    open_out(rest) << "ran\n";
  } else if (op == "bytes") {
    // "bytes out|err N C": N bytes C on one stream.
    const std::size_t second = rest.find(' ');
    const std::size_t third = rest.find(' ', second + 1);
    write_bytes(rest.substr(0, second), std::stoul(rest.substr(second + 1, third - second - 1)),
                rest.at(third + 1));
  } else if (op == "flood") {
    // N bytes on stdout and N on stderr, interleaved in pieces, so a reader that drains only one stalls.
    const std::size_t n = std::stoul(rest);
    for (std::size_t done = 0; done < n; done += 4096) {
      write_bytes("out", std::min<std::size_t>(4096, n - done), 'o');
      write_bytes("err", std::min<std::size_t>(4096, n - done), 'e');
    }
  } else if (op == "lock") {
    // Tries the build lock's exact call on a file; prints locked, busy or the error number. Locked, it
    // holds the lock for the milliseconds given, or with "until FILE" until that file exists.
    const std::size_t second = rest.find(' ');
    const std::string hold = second == std::string::npos ? "0" : rest.substr(second + 1);
    if (try_lock(rest.substr(0, second))) {
      if (hold.starts_with("until ")) {
        while (!exists(hold.substr(6))) sleep_ms(10);
      } else {
        sleep_ms(std::stoul(hold));
      }
    }
  } else if (op == "bundle") {
    exit_with(static_cast<unsigned long>(bundle(args)));
  } else if (op == "version") {
    // "--version" answers with this text; anything else falls through to the next command.
    if (args.size() > 1 && args[1] == "--version") {
      write_out(unescape(rest));
      exit_with(0);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = arguments(argc, argv);
  std::vector<std::string> script;
  // "--args" first: the commands are the other arguments, whatever file lies beside the program.
  if (args.size() > 1 && args[1] == "--args") {
    script.assign(args.begin() + 2, args.end());
  } else if (std::ifstream in = open_in(script_for(own_path())); in) {
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) script.push_back(line);
    }
  } else {
    script.assign(args.begin() + 1, args.end());
  }
  for (const auto& line : script) run(line, args);
  return 0;
}
