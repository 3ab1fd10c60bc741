// The Windows write loop on real pipes: it goes on until everything is written, and a write that
// succeeds with nothing written ends it instead of repeating for ever.
#include "install/file_ops.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace elvo {
namespace {

// A named pipe pair with a 4096-byte buffer: the server end reads, the client end is written.
struct NamedPipe {
  NamedPipe() {
    const std::wstring name = L"\\\\.\\pipe\\elvo-write-test-" + std::to_wstring(GetCurrentProcessId());
    server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                              4096, 4096, 0, nullptr);
    client = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  ~NamedPipe() {
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    if (server != INVALID_HANDLE_VALUE) CloseHandle(server);
  }
  HANDLE server = INVALID_HANDLE_VALUE;
  HANDLE client = INVALID_HANDLE_VALUE;
};

TEST(WriteAll, WritesEverythingThroughAPipeFarSmallerThanTheData) {
  NamedPipe pipe;
  ASSERT_NE(pipe.client, INVALID_HANDLE_VALUE);
  std::string data(1 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 4096);
  std::string received;
  std::thread reader([&] {
    char buffer[1000];
    DWORD got = 0;
    while (ReadFile(pipe.server, buffer, sizeof buffer, &got, nullptr) && got > 0) received.append(buffer, got);
  });
  OpenFile client{reinterpret_cast<std::intptr_t>(pipe.client)};
  auto written = write_all(client, data);
  CloseHandle(pipe.client);
  pipe.client = INVALID_HANDLE_VALUE;
  reader.join();
  ASSERT_TRUE(written) << error_text(written.error());
  EXPECT_TRUE(received == data) << received.size() << " of " << data.size() << " bytes";
}

TEST(WriteAll, AWriteThatTakesNothingEndsTheLoopAsADiskFullError) {
  // A non-blocking pipe with no room answers each write with success and nothing written.
  NamedPipe pipe;
  ASSERT_NE(pipe.client, INVALID_HANDLE_VALUE);
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  ASSERT_TRUE(SetNamedPipeHandleState(pipe.client, &mode, nullptr, nullptr));
  const std::string data(64 * 1024, 'x');
  OpenFile client{reinterpret_cast<std::intptr_t>(pipe.client)};
  auto written = write_all(client, data);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().os_code, ERROR_DISK_FULL);
  EXPECT_EQ(written.error(), os_error(ERROR_DISK_FULL));
}

}  // namespace
}  // namespace elvo
