/*
 * Prints a line for each known device present, with its port, ids, mode and whether this user can
 * open it, and raises the same facts as an event. ListKnownDevices filters the interfaces by port,
 * drops repeats of a device already shown and tries to open the rest. Finding none brings a
 * message on standard error, yet the status is still success.
 */
#include "driver/device_list.h"

#include <algorithm>
#include <vector>

#include "hiddevice/hiddevice.h"
#include "hiddevice/known_devices.h"
#include "platform/framework/console.h"
#include "platform/util/handle.h"
#include "report/exit_status.h"
#include "report/run_events.h"

namespace {

const wchar_t* ModeInWords(std::int32_t kind) {
  if (kind == kRecoveryRomKind) return L"recovery mode";
  if (kind == kNormalModeKind) return L"normal operation";
  return L"unexpected kind";
}

// Whether this user may open it as a search would, asked without write
// access: the ROM for reading, the device in normal operation with none.
bool CanOpen(const HidInterface& known) {
  // Takes the write bit out of the row's access: read and write becomes read alone, and write
  // alone becomes 0.
  const DWORD access = *KnownDeviceOfKind(known.kind).access & ~static_cast<DWORD>(GENERIC_WRITE);
  const platform::UniqueFileHandle handle(::CreateFileW(known.path, access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                        nullptr, OPEN_EXISTING, 0, nullptr));
  return handle.valid();
}

}  // namespace

int ListKnownDevices(const CString& port) {
  std::vector<HidInterface> shown;
  for (const HidInterface& known : CHidDevice::ListKnownHidInterfaces()) {
    if (!port.IsEmpty() && !(known.port == port)) continue;
    // A device with several interfaces of one row is one device.
    const bool seen = std::any_of(shown.begin(), shown.end(), [&known](const HidInterface& other) {
      // Both must match: the same port with another kind gets a line of its own.
      return other.port == known.port && other.kind == known.kind;
    });
    if (seen) continue;
    shown.push_back(known);
    const bool canOpen = CanOpen(known);
    Events().DeviceListed({known.port, known.vendorId, known.productId, known.kind}, canOpen);
    platform::ConsolePrintf(L"%s\t%04X:%04X\t%s%s\n", known.port.IsEmpty() ? L"?" : known.port.GetString(),
                            known.vendorId, known.productId, ModeInWords(known.kind), canOpen ? L"" : L"\tno access");
  }
  if (shown.empty()) {
    if (port.IsEmpty()) platform::ErrorPrintf(L"No Kestrum is present.\n");
    else platform::ErrorPrintf(L"No Kestrum is present at port %s.\n", port.GetString());
  }
  return kExitSuccess;
}
