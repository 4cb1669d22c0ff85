/*
 * Plays an update station without hardware. PlayStation runs a simulated clock on its own thread,
 * lets ScriptedDevices tell DriveStation which boards stand at the ports, and names this same
 * program as the one its units run. PlayUnit turns one board's steps into simulated plug events,
 * then enters the program through RunWmain. Both sides use the same board script and pace, but the
 * station counts a step from the board's arrival and a unit counts it from its own start.
 */
#include "demo_station.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "app/run_wmain.h"
#include "demo_boards.h"
#include "hiddevice/known_devices.h"
#include "platform/digest.h"
#include "platform/own_process.h"
#include "platform/sim/normal_mode_device.h"
#include "platform/sim/recovery_rom.h"
#include "platform/sim/sim.h"
#include "report/json_line.h"
#include "station/held_records.h"
#include "station/station_loop.h"
#include "station/station_views.h"

namespace demo {
namespace {

constexpr int kUnits = 4;
constexpr int kConfirmSeconds = 30;
// How often the station's clock moves, and its boards are looked at.
constexpr DWORD kClockStepMs = 100;

// The step's kind must not be negative, since it is looked up among the known devices; PlayUnit
// handles an empty port before calling.
sim::HidInterface InterfaceOf(const DemoBoard& board, const BoardStep& step, std::shared_ptr<sim::DeviceModel> model) {
  const std::int32_t kind = step.kind;
  const UsbIds ids = KnownDeviceOfKind(kind).ids;
  sim::HidInterface iface;
  iface.path = sim::HidPath(ids.vendorId, ids.productId);
  iface.outputReportLength = kind == kRecoveryRomKind ? 1025 : 64;
  iface.inputReportLength = kind == kRecoveryRomKind ? 9 : 64;
  iface.model = std::move(model);
  iface.port = board.port;
  iface.bcdDevice = kUpdatedVersion;
  iface.serial = SerialAt(board, step);
  return iface;
}

// The boards as the station's device monitor would see them: what stands
// at each port now, on the station's clock.
class ScriptedDevices final : public DeviceSource {
 public:
  DWORD Open(DeviceChanges& changes) override {
    m_changes = &changes;
    return ERROR_SUCCESS;
  }
  std::vector<PresentDevice> Present() override {
    std::vector<PresentDevice> present;
    const std::int64_t now = sim::NowMs();
    for (const DemoBoard& board : StationBoards()) {
      std::optional<BoardStep> standing;
      for (const BoardStep& step : StepsOf(board.fate)) {
        // The last step reached wins, so steps must be listed in order of time. With arrivesMs
        // 2000 and steps at 0 and 500, a clock of 2400 has passed 2000 but not 2500, so the first
        // step stands.
        if (board.arrivesMs + step.atMs <= now) standing = step;
      }
      if (!standing || standing->kind < 0) continue;
      const UsbIds ids = KnownDeviceOfKind(standing->kind).ids;
      present.push_back({CString(board.port), standing->kind, ids.vendorId, ids.productId,
                         EscapedUsbString(SerialAt(board, *standing))});
    }
    return present;
  }
  void Close() override { m_changes = nullptr; }

  // On the clock's thread: tells the station of each change.
  void Look() {
    std::vector<PresentDevice> now = Present();
    const auto same = [](const PresentDevice& a, const PresentDevice& b) {
      return a.port == b.port && a.kind == b.kind && a.serial == b.serial;
    };
    // Lengths are compared too, so a board that comes or goes counts as a change. m_last starts
    // empty, which makes boards present at the first look a change as well.
    if (std::equal(now.begin(), now.end(), m_last.begin(), m_last.end(), same)) return;
    m_last = std::move(now);
    if (DeviceChanges* changes = m_changes.load()) changes->DevicesMayHaveChanged();
  }

 private:
  // Atomic because Look reads it on the clock's thread, while Open and Close may run on another.
  std::atomic<DeviceChanges*> m_changes{nullptr};
  std::vector<PresentDevice> m_last;
};

std::unique_ptr<StationView> ViewFor(const std::vector<std::wstring>& options, ULONGLONG startMs) {
  const bool json = std::any_of(options.begin(), options.end(), [](const std::wstring& o) { return o == L"/j"; });
  if (json) return std::make_unique<StationJson>(startMs);
  if (platform::StandardOutputTakesTerminalSequences()) {
    return std::make_unique<StationTable>(startMs, platform::TerminalColumns());
  }
  return std::make_unique<StationLines>();
}

}  // namespace

bool IsUnit(const std::vector<std::wstring>& args) {
  return std::find(args.begin(), args.end(), L"--unit") != args.end();
}

int PlayUnit(std::vector<std::wstring> args) {
  const auto portAt = std::find(args.begin(), args.end(), L"/p");
  // A /p with nothing after it falls back to 1-1, just as a missing /p does.
  const std::wstring port = portAt != args.end() && portAt + 1 != args.end() ? *(portAt + 1) : L"1-1";
  const DemoBoard& board = BoardAt(port);
  sim::Reset();
  sim::SetPace(kPace);
  sim::EchoConsole(true);
  // The unit starts as its board arrives: its clock counts from then.
  static int present = 0;
  for (const BoardStep& step : StepsOf(board.fate)) {
    std::shared_ptr<sim::DeviceModel> model;
    if (step.kind == kRecoveryRomKind) {
      auto rom = std::make_shared<sim::RecoveryRom>();
      if (board.fate == BoardFate::kNoAnswer) rom->SendNoStatus();
      model = rom;
    } else if (step.kind == kNormalModeKind) {
      model = std::make_shared<sim::NormalModeDevice>();
    }
    const std::optional<sim::HidInterface> iface =
        step.kind >= 0 ? std::optional(InterfaceOf(board, step, model)) : std::nullopt;
    // A step at 0 is put in place here, so the board already stands at its port when RunWmain
    // starts.
    if (step.atMs == 0) {
      if (iface) present = sim::AddSilently(*iface);
      continue;
    }
    // The callback runs after this pass of the loop has ended, so it keeps its own copy of iface;
    // present is static and needs no capture.
    sim::At(step.atMs, [iface] {
      sim::Unplug(present);
      present = iface ? sim::Plug(*iface) : 0;
    });
  }
  return RunWmain(std::move(args));
}

int PlayStation(const std::wstring& image, const std::vector<BYTE>& bytes, const std::vector<std::wstring>& options) {
  // The station's own thread waits for its units as any station does, in
  // real time; its clock is simulated, moved by a thread of its own.
  ScriptedDevices devices;
  std::atomic<bool> finished{false};
  std::promise<void> clockSet;
  std::thread clock([&] {
    sim::Reset();
    sim::SetPace(kPace);
    sim::EchoConsole(true);
    clockSet.set_value();
    while (!finished.load()) {
      ::Sleep(kClockStepMs);
      devices.Look();
    }
  });
  // Without this wait the station could read the clock before the other thread has reset it and
  // set its pace.
  clockSet.get_future().wait();

  const std::string sha256 = platform::Sha256Hex(bytes.data(), bytes.size()).value_or("");
  StationSetup setup;
  setup.image = {CString(image), bytes.size(), sha256};
  setup.units = kUnits;
  setup.unitProgram = platform::OwnProgramPath();
  // Hex digits are ASCII, so widening the digest character by character loses nothing.
  setup.unitArguments = {L"/f", image, L"--image-sha256", std::wstring(sha256.begin(), sha256.end()), L"/q",
                         L"--confirm", std::to_wstring(kConfirmSeconds)};
  setup.ticks = platform::StandardOutputTakesTerminalSequences();
  StationInbox inbox;
  const std::unique_ptr<StationView> view = ViewFor(options, static_cast<ULONGLONG>(sim::NowMs()));
  HeldRecords records({}, false, *view);
  const int status = DriveStation(setup, inbox, devices, *view, records);
  // The clock must keep moving until DriveStation returns. Its thread uses devices and finished,
  // so it is joined before they go out of scope.
  finished = true;
  clock.join();
  return status;
}

}  // namespace demo
