// Small socket helpers for the test servers on 127.0.0.1.
#pragma once

namespace elvo::test {

// A listening TCP socket on 127.0.0.1 with a free port; throws when none can be made.
struct LocalListener {
  int fd = -1;
  int port = 0;
};
LocalListener listen_local();

// A connected socket to 127.0.0.1:port, or -1.
int connect_local(int port);

// Closes `fd` if it is open and sets it to -1.
void close_socket(int& fd);

}  // namespace elvo::test
