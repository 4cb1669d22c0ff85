// A whole update on the simulated machine, for the status line tests to run
// on a pseudo-terminal: status_line_child <image path> <when>, where <when>
// is "never" or the step at which the process gets SIGINT, as from Ctrl-C:
// "search", "download" or "pause". Just before the signal it prints what
// the simulated ROM holds then. Arguments after <when> go to the loader.
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/run_wmain.h"
#include "child_update.h"
#include "platform/posix/locale_text.h"

namespace {

constexpr int kInterruptedWrite = 60;

std::shared_ptr<sim::RecoveryRom> g_rom;

void Interrupt() {
  std::printf("ROM at the signal: %d data reports, complete: %s\n", g_rom->DataReportCount(),
              g_rom->Complete() ? "yes" : "no");
  std::fflush(stdout);
  ::raise(SIGINT);
}

// The ROM, interrupted by SIGINT in the middle of the download.
class InterruptedRom : public sim::DeviceModel {
 public:
  sim::WriteResult OnOutputReport(std::span<const BYTE> report) override {
    const sim::WriteResult result = g_rom->OnOutputReport(report);
    if (g_rom->WriteCount() == kInterruptedWrite) Interrupt();
    return result;
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) return 2;
  const std::string path = argv[1];
  const std::string when = argv[2];
  kltest::WriteChildImage(path);

  g_rom = std::make_shared<sim::RecoveryRom>();
  std::shared_ptr<sim::DeviceModel> first = g_rom;
  if (when == "download") first = std::make_shared<InterruptedRom>();
  kltest::ScheduleChildUpdate(first);
  if (when == "search") sim::At(800, Interrupt);
  if (when == "pause") sim::At(60000, Interrupt);

  std::vector<std::wstring> args{L"kestrumloader", L"/f", platform::posix::FromLocaleBytes(path.c_str())};
  for (int i = 3; i < argc; ++i) args.push_back(platform::posix::FromLocaleBytes(argv[i]));
  const int status = RunWmain(std::move(args));
  std::printf("exit status %d, ROM complete: %s\n", status, g_rom->Complete() ? "yes" : "no");
  return status;
}
