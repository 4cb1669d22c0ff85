// Thread handles, bad handles, the last error and the command line: what
// the Linux face does beyond the layer's contract (tests/contract).
#include <gtest/gtest.h>

#include <string>

#include "platform/util/handle.h"
#include "platform/win32api.h"

namespace {

using platform::UniqueHandle;

TEST(Threads, AThreadHandleIsSignalledWhenTheThreadHasEnded) {
  struct Context {
    DWORD id = 0;
    bool ran = false;
  } context;
  DWORD id = 0;
  UniqueHandle thread(CreateThread(
      nullptr, 0,
      [](LPVOID raw) -> DWORD {
        auto* c = static_cast<Context*>(raw);
        Sleep(20);
        c->id = GetCurrentThreadId();
        c->ran = true;
        return 0;
      },
      &context, 0, &id));
  ASSERT_TRUE(thread);
  EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(thread.get(), INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(context.ran);
  EXPECT_EQ(context.id, id);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_NE(id, 0u);
}

TEST(Threads, TheLastErrorBelongsToEachThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  DWORD seenByNewThread = 0xFFFFFFFF;
  UniqueHandle thread(CreateThread(
      nullptr, 0,
      [](LPVOID seen) -> DWORD {
        *static_cast<DWORD*>(seen) = GetLastError();
        SetLastError(ERROR_GEN_FAILURE);
        return 0;
      },
      &seenByNewThread, 0, nullptr));
  WaitForSingleObject(thread.get(), INFINITE);
  EXPECT_EQ(seenByNewThread, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Handles, ABadOrClosedHandleIsRefused) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  for (HANDLE bad : {event, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(bad));
  }
}

TEST(Process, TheCommandLineBeginsWithTheProgram) {
  const std::wstring line = GetCommandLineW();
  const std::size_t program = line.find(L"face_linux_tests");
  ASSERT_NE(program, std::wstring::npos);
  EXPECT_LT(program, line.find(L' '));  // before the first argument, if any
}

}  // namespace
