#include "driver/console_progress.h"

#include "driver/status_line.h"
#include "platform/framework/console.h"
#include "platform/framework/cstring.h"

namespace {

// A dot after data reports 0, 30, 60, ... but the last.
constexpr DWORD kReportsPerDot = 30;

// The messages name the device class's download, as they always did:
// scripts may match on them.
constexpr const wchar_t* kWho = L"CStHidDevice::Download()";

void PrintRefusal(std::int32_t status, const wchar_t* reason, std::uint64_t value) {
  platform::ConsolePrintf(L"%s  Error(%d) %s %llu.\nQuitting.\n", kWho, status, reason,
                          static_cast<unsigned long long>(value));
}

void PrintFailedStep(const wchar_t* who, std::int32_t status, const wchar_t* step) {
  platform::ConsolePrintf(L"%s  Error(%d) during %s.\nQuitting.\n", who, status, step);
}

}  // namespace

// The status line names the waits; the load and the download draw lines of
// their own.
void ConsoleProgress::PhaseBegins(RunPhase phase, std::uint64_t /*limitMs*/) {
  switch (phase) {
    case RunPhase::kFirstSearch:
      return status_line::Phase(L"First search for the Kestrum");
    case RunPhase::kSecondSearch:
      return status_line::Phase(L"Second search for the Kestrum");
    case RunPhase::kExtraction:
      return status_line::Phase(L"Extracting firmware");
    case RunPhase::kLeave:
    case RunPhase::kFinalLeave:
      return status_line::Phase(L"Waiting for the Kestrum to leave");
    case RunPhase::kConfirm:
      return status_line::Phase(L"Waiting for the Kestrum in normal operation");
    case RunPhase::kLoad:
    case RunPhase::kDownload:
      return;
  }
}

void ConsoleProgress::DeviceInUse(const CString& port) {
  platform::ErrorPrintf(L"The Kestrum at port %s is in use by another program: passed over.\n", port.GetString());
}

void ConsoleProgress::SeveralDevicesPresent(int count, const CString& taken) {
  platform::ErrorPrintf(L"Kestrum devices are present at %d ports: taking the one at port %s (choose with /p <port>).\n",
                        count, taken.GetString());
}

void ConsoleProgress::SearchWaitBegins(int seconds) {
  platform::ConsolePrintf(L"\nWaiting for Kestrum for %d seconds...\n\n", seconds);
}

// A countdown is drawn only on a status line that is shown.
DWORD ConsoleProgress::TimeLeftEveryMs() const { return status_line::Shown() ? status_line::kRedrawMs : INFINITE; }

void ConsoleProgress::TimeLeft(ULONGLONG leftMs, ULONGLONG totalMs) { status_line::TimeLeft(leftMs, totalMs); }

void ConsoleProgress::DataReportWritten(DWORD index, std::uint64_t sent, std::uint64_t total) {
  status_line::Downloading(sent, total);
  if (sent < total && index % kReportsPerDot == 0) platform::ConsolePrintf(L".");
}

void ConsoleProgress::DownloadFailed(const DownloadFailure& failure) {
  using Step = DownloadFailure::Step;
  switch (failure.step) {
    case Step::kImageLength:
      return PrintRefusal(failure.status, L"image length not sendable:", failure.value);
    case Step::kReportLength:
      return PrintRefusal(failure.status, L"output report too short for the command block:", failure.value);
    case Step::kBuffer:
      return;  // the driver's own line follows
    case Step::kCommandReport:
      return PrintFailedStep(kWho, failure.status, L"Write cbw");
    case Step::kDataReport: {
      CString step;
      step.Format(L"Write data %d", static_cast<int>(failure.value));
      return PrintFailedStep(kWho, failure.status, step);
    }
    case Step::kStatusReport:
      // This message alone names the step with a leading blank.
      return PrintFailedStep(L" CStHidDevice::Download()", failure.status, L"read");
  }
}
