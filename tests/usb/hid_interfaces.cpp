// Shows what the loader's own discovery code sees: every HID interface
// present, with the known-device row its path matches and (known ones) its
// USB port, then what a search opens and the report lengths the HID library
// gives for it. It opens the device as a search does but sends nothing. The
// USB rig uses it to tell when the system has taken in a device, and to show
// what the system reports of it.
#include <cstdint>

#include "hiddevice/hiddevice.h"
#include "platform/framework/console.h"

namespace {

const wchar_t* PortOrUnknown(const CString& port) { return port.IsEmpty() ? L"?" : port.GetString(); }

}  // namespace

int main() {
  for (const HidInterface& each : CHidDevice::ListHidInterfaces()) {
    platform::ConsolePrintf(L"interface\t%s\tkind %d\tport %s\n", each.path.GetString(), each.kind,
                            PortOrUnknown(each.port));
  }
  CHidDevice device;
  const std::int32_t status = device.FindKnownHidDevices();
  platform::ConsolePrintf(L"search\tstatus %d\tkind %d\tport %s\tinput %u\toutput %u\n", status,
                          device.GetDeviceKind(), PortOrUnknown(device.GetUsbPort()),
                          static_cast<unsigned>(device.InputReportLength()),
                          static_cast<unsigned>(device.OutputReportLength()));
  return platform::ConsoleOutputLost() ? 1 : 0;
}
