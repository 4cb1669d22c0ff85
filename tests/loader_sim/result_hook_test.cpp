// The command run after each record: the record goes on to its destination
// first, the command gets it whole, and a command that fails, runs on or
// never reads is told as such without holding up the caller.
#include "report/result_hook.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

struct Ends final : HookListener {
  void HookEnded(const HookEnd& end) override {
    const std::lock_guard lock(mutex);
    told.push_back(end);
  }
  std::vector<HookEnd> Told() {
    const std::lock_guard lock(mutex);
    return told;
  }
  std::mutex mutex;
  std::vector<HookEnd> told;
};

struct Kept final : RecordSink {
  void Take(const Json& record) override { taken.push_back(record); }
  std::vector<Json> taken;
};

std::string Contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ResultHook, CommandGetsTheRecordAndItsFieldsAfterItsDestination) {
  const std::filesystem::path out = std::filesystem::temp_directory_path() / "kl_result_hook_input.txt";
  Kept kept;
  Ends ends;
  const Json record{{"unit", 3}, {"port", "1-1"}, {"status", 0}, {"result", "success"}};
  {
    ResultHook hook(&kept, CString(L"cat >'" + out.wstring() + L"'; echo \"$KESTRUMLOADER_UNIT $KESTRUMLOADER_RESULT\" >>'" +
                                   out.wstring() + L"'"),
                    ends);
    hook.Take(record);
    ASSERT_EQ(kept.taken.size(), 1u);
  }
  EXPECT_EQ(Contents(out), record.dump() + "\n3 success\n");
  ASSERT_EQ(ends.Told().size(), 1u);
  EXPECT_EQ(ends.Told()[0].kind, HookEnd::Kind::kSucceeded);
  EXPECT_EQ(ends.Told()[0].unit, 3);
  std::filesystem::remove(out);
}

TEST(ResultHook, FailureAndTimeOutAreToldNeverWaitedFor) {
  struct Case {
    const wchar_t* command;
    HookEnd::Kind kind;
    int status;
    std::wstring text;
  };
  const Case cases[] = {
      {L"exit 4", HookEnd::Kind::kFailed, 4, L"The --on-result command for unit 2 ended with status 4."},
      {L"kill -9 $$", HookEnd::Kind::kFailed, 9, L"The --on-result command for unit 2 was ended by signal 9."},
      // Reads nothing of a record larger than a pipe holds, and runs on.
      {L"sleep 30", HookEnd::Kind::kTimedOut, 0,
       L"The --on-result command for unit 2 did not end within 0 s and was stopped."},
  };
  Json record{{"unit", 2}, {"result", "success"}, {"padding", std::string(1 << 20, 'x')}};
  // As the program does from its start: a command gone gives EPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.command);
    Ends ends;
    {
      ResultHook hook(nullptr, CString(c.command), ends, 300);
      hook.Take(record);
      // Take has returned while the command still runs or has not started.
      if (c.kind == HookEnd::Kind::kTimedOut) {
        EXPECT_TRUE(ends.Told().empty());
      }
    }
    ASSERT_EQ(ends.Told().size(), 1u);
    const HookEnd end = ends.Told()[0];
    EXPECT_EQ(end.kind, c.kind);
    EXPECT_EQ(end.status, c.status);
    EXPECT_EQ(HookEndText(end, 300), c.text);
  }
}

}  // namespace
