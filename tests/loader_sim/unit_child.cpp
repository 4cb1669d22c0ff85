// A station's unit on the simulated machine, for the unit's stop tests:
// unit_child <image path> <log path> <when>, where <when> is "never" or the
// step at which the unit's input ends, as when its station dies: "search",
// "download" or "pause". The input is a pipe of its own, whose other end it
// closes then. Arguments after <when> go to the loader.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/run_wmain.h"
#include "child_update.h"
#include "platform/digest.h"
#include "platform/posix/locale_text.h"

namespace {

constexpr int kStopAtWrite = 60;

int g_inputEnd = -1;

// The station's end of the input closes; the simulated machine then waits a
// while in real time, as a unit's station would take it to notice.
void EndInput() {
  ::close(g_inputEnd);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// The ROM, whose unit's input ends in the middle of the download.
class StoppedInDownload : public sim::RecoveryRom {
 public:
  sim::WriteResult OnOutputReport(std::span<const BYTE> report) override {
    const sim::WriteResult result = RecoveryRom::OnOutputReport(report);
    if (WriteCount() == kStopAtWrite) EndInput();
    return result;
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 4) return 2;
  const std::string path = argv[1];
  const std::string when = argv[3];
  const std::string image = kltest::WriteChildImage(path);
  const std::string sha256 = platform::Sha256Hex(reinterpret_cast<const BYTE*>(image.data()), image.size()).value();
  int input[2];
  if (::pipe(input) != 0 || ::dup2(input[0], STDIN_FILENO) < 0) return 2;
  ::close(input[0]);
  g_inputEnd = input[1];

  std::shared_ptr<sim::DeviceModel> first = std::make_shared<sim::RecoveryRom>();
  if (when == "download") first = std::make_shared<StoppedInDownload>();
  kltest::ScheduleChildUpdate(first);
  if (when == "search") sim::At(800, EndInput);
  if (when == "pause") sim::At(60000, EndInput);

  const auto wide = [](const std::string& text) { return platform::posix::FromLocaleBytes(text.c_str()); };
  std::vector<std::wstring> args{L"kestrumloader", L"/f", wide(path), L"/p", L"1-1", L"--unit", L"1",
                                 L"--image-sha256", wide(sha256), L"/q", L"--log", wide(argv[2])};
  for (int i = 4; i < argc; ++i) args.push_back(wide(argv[i]));
  return RunWmain(std::move(args));
}
