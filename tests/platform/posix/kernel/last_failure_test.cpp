#include "kernel/last_failure.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"
#include "test_support.h"

namespace varnel::test {
namespace {

// A failure's text is kept in UTF-8. FormatMessageA, whose text is ANSI by
// contract, gives it in the window's code page (Windows-1252: its own
// quotation marks, dashes and euro sign included, '?' for what it lacks); the
// trace writes it as kept.
TEST(LastFailure, FormatMessageGivesTheWindowsCodePageAndTheTraceUtf8) {
  const std::string kept = "La “radio” – già in uso: 5 € per Żółć";
  ScopedEnv trace("VARNEL_TRACE_ERRORS", "1");
  ::testing::internal::CaptureStderr();
  posix::NoteFailure("CreateFileA", {ERROR_ACCESS_DENIED, 0, {}, kept});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "varnel: CreateFileA failed with 5: " + kept + "\n");

  char text[256] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      ERROR_ACCESS_DENIED, 0, text, sizeof text, nullptr);
  EXPECT_EQ(std::string(text, length), "La \x93radio\x94 \x96 gi\xE0 in uso: 5 \x80 per ?\xF3??\r\n");
}

}  // namespace
}  // namespace varnel::test
