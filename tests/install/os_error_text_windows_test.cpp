/*
 * Checks how Windows error numbers become text and how they are classified. A code's system
 * message, stripped of line breaks, is the base of the error built from it, which adds the number
 * and also keeps it as a field.
 */
#include "install/os_error_text.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "install/error.h"

namespace elvo {
namespace {

TEST(OsErrorTextWindows, SystemMessageWithoutLineBreakAndTheNumber) {
  for (const int code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
    const std::string message = os_error_message(code);
    ASSERT_FALSE(message.empty());
    EXPECT_EQ(message.find('\r'), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_EQ(error_text(os_error(code)), message + " (os error " + std::to_string(code) + ")");
    EXPECT_EQ(os_error(code).os_code, code);
  }
  EXPECT_NE(os_error_message(ERROR_FILE_NOT_FOUND), os_error_message(ERROR_ACCESS_DENIED));
}

TEST(OsErrorTextWindows, LastErrorIsTheThreadsLastError) {
  SetLastError(ERROR_BAD_NETPATH);
  EXPECT_EQ(last_os_error(), ERROR_BAD_NETPATH);
  // The missing folder, not the file, decides the code: 3 for a path not found instead of 2. It
  // also replaces the value set above.
  EXPECT_EQ(CreateFileW(L"Z:\\no\\such\\folder\\file", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(last_os_error(), ERROR_PATH_NOT_FOUND);
}

// Besides a missing file or folder, the five cover a missing drive, network path and share name.
// Malformed names, 123 and 161, stay outside.
TEST(OsErrorTextWindows, NotFoundCodesAreExactlyTheFive) {
  for (const int code : {2, 3, 15, 53, 67}) EXPECT_TRUE(is_not_found_code(code)) << code;
  for (const int code : {0, 1, 4, 5, 32, 123, 161, 1392}) EXPECT_FALSE(is_not_found_code(code)) << code;
}

}  // namespace
}  // namespace elvo
