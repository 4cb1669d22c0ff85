// The serial number string of the device behind a HID handle, through the
// HID library as the loader looks it up.
#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>

#include "tests/contract/contract.h"

namespace {

using GetSerial = BYTE(WINAPI*)(HANDLE device, LPVOID buffer, ULONG bufferLength);

struct LibraryDeleter {
  void operator()(HMODULE module) const { ::FreeLibrary(module); }
};
using Library = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryDeleter>;

// The serial, or "(none)" when the call fails.
std::wstring SerialOf(const contract::Device& device) {
  const Library hid(::LoadLibraryW(L"hid.dll"));
  if (!hid) return L"(no library)";
  const auto get = reinterpret_cast<GetSerial>(
      reinterpret_cast<void (*)()>(::GetProcAddress(hid.get(), "HidD_GetSerialNumberString")));
  if (get == nullptr) return L"(no function)";
  WCHAR text[127];
  // Marked, so that a call that wrote no end shows.
  std::fill(std::begin(text), std::end(text), L'#');
  if (!get(device.Handle(), text, sizeof text)) return L"(none)";
  return std::wstring(text, std::find(std::begin(text), std::end(text), L'\0'));
}

}  // namespace

CONTRACT_CASE(ADeviceWithoutSerialGivesNone) {
  contract::Device device;
  REQUIRE(device.Opened());
  VERIFY(SerialOf(device) == L"(none)");
}

// Any characters, the longest a USB string descriptor carries: as given.
CONTRACT_CASE(ASerialComesWholeAndTerminated) {
  if (!contract::SerialsPlayed()) return;
  for (const std::wstring& serial : {std::wstring(L"KS-0042"), std::wstring(L"a\x1b[2Jb\x7f\xe9"),
                                     std::wstring(126, L'9')}) {
    contract::Device device(GENERIC_READ | GENERIC_WRITE, serial.c_str());
    REQUIRE(device.Opened());
    VERIFY(SerialOf(device) == serial);
  }
}
