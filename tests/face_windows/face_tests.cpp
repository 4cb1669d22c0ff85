// The Windows face's own hooks and what the loader asks of the system
// around them: console and trace text, formatting with mingw's C library,
// the image file, the HID library and the HID interface walk.
#include <cstddef>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/framework/cstring.h"
#include "platform/device_classes.h"
#include "platform/face.h"
#include "platform/framework/file.h"
#include "platform/base/diagnostics.h"
#include "platform/base/format.h"
#include "platform/util/handle.h"
#include "platform/win32api.h"
#include "platform/windows/console_text.h"
#include "tests/face_windows/check.h"

namespace {

using platform::UniqueFileHandle;

// With 0 as the unique number GetTempFileNameW also creates the file, empty. Callers therefore
// open it with CREATE_ALWAYS, not CREATE_NEW, and have to see to its deletion.
std::wstring TempFileName() {
  wchar_t folder[MAX_PATH] = {};
  wchar_t name[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, folder);
  ::GetTempFileNameW(folder, L"kl", 0, name);
  return name;
}

// Runs `write` with standard output sent into a file and returns the bytes.
template <typename Write>
std::string CaptureStdout(Write write) {
  const std::wstring name = TempFileName();
  // The file deletes itself when this handle closes at the end of the function.
  UniqueFileHandle file(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  // A text that no caller expects, so that their checks fail, including the one that wants empty
  // output.
  if (!file) return "<no file>";
  // Replacing the standard handle reaches only code that asks GetStdHandle for it during the call,
  // as WriteConsole() must.
  const HANDLE saved = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, file.get());
  // Writing and reading share one handle, whose position is then at the end of the text. It has to
  // go back to the start before the bytes are read.
  write();
  ::SetStdHandle(STD_OUTPUT_HANDLE, saved);
  ::SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN);
  std::string bytes;
  char chunk[4096];
  // At the end of a file ReadFile succeeds with 0 bytes, so the loop tests the count as well as
  // the result.
  DWORD got = 0;
  while (::ReadFile(file.get(), chunk, sizeof(chunk), &got, nullptr) && got > 0) bytes.append(chunk, got);
  return bytes;
}

}  // namespace

TEST_CASE(RedirectedTextIsUtf8WithConsoleLineEnds) {
  // Each line feed gains a carriage return, even two in a row, and nothing is added where there is
  // none. The last case is a surrogate pair in 16-bit wchar_t: it must become one sequence of four
  // bytes, not two of three.
  const struct {
    std::wstring_view text;
    std::string bytes;
  } cases[] = {
      {L"", ""},
      {L"Kestrum was not found.\n", "Kestrum was not found.\r\n"},
      {L"\n\tline\n\n", "\r\n\tline\r\n\r\n"},
      {L"no line feed", "no line feed"},
      {L"caf\u00e9 \u20ac", "caf\xc3\xa9 \xe2\x82\xac"},
      {L"\U0001F600", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) CHECK(platform::RedirectedBytes(c.text) == c.bytes);
}

TEST_CASE(ConsoleTextGoesToRedirectedStdoutWhole) {
  // 70000 characters are more than a 16-bit count can hold and many times the chunk that
  // CaptureStdout() reads.
  std::wstring longLine(70000, L'x');
  longLine += L"\n";
  const std::string bytes = CaptureStdout([&] {
    // Two calls make up one line: nothing may be put between them, and the only line end comes
    // from the second text.
    platform::WriteConsole(L"Waiting for the device");
    platform::WriteConsole(L"...\n");
    platform::WriteConsole(longLine);
  });
  CHECK(bytes == "Waiting for the device...\r\n" + std::string(70000, 'x') + "\r\n");
}

TEST_CASE(TraceLineCarriesFileAndLine) {
  CHECK(platform::TraceLine("devicemanager/device_manager.cpp", 42, L"+DeviceManager::Open()\n") ==
        L"devicemanager/device_manager.cpp(42): +DeviceManager::Open()\n");
  // Trace never reaches the console.
  CHECK(CaptureStdout([] { platform::WriteTrace(__FILE__, __LINE__, L"trace only\n"); }).empty());
}

TEST_CASE(FormattingKeepsWideMeaningsWithMingwStdio) {
  // In wide formats Microsoft's convention takes %s as a wide string, while standard C takes it as
  // a narrow one. The text must come out by the first rule.
  CHECK(platform::Format(L"%sFirmware file %s failed to open. errcode is %d\n", L"", L"fw.sb", 2) ==
        L"Firmware file fw.sb failed to open. errcode is 2\n");
  // 4000000000 does not fit in a signed 32-bit int, so it would print as a negative number if %u
  // were treated as %d.
  CHECK(platform::Format(L"%c|%#x|%d|%u|%ls", L'Z', 255u, -13, 4000000000u, L"w") == L"Z|0xff|-13|4000000000|w");
  // Longer than the first buffer: grown, never cut.
  const std::wstring name(5000, L'n');
  CHECK(platform::Format(L"[%s]", name.c_str()) == L"[" + name + L"]");
  CString text;
  // %04X pads with zeros to four digits: 0x4F becomes 004F, the form used in HID paths.
  text.Format(L"HID#VID_%04X&PID_%04X", 0x15A2, 0x4F);
  CHECK(text == CString(L"HID#VID_15A2&PID_004F"));
}

TEST_CASE(ImageFileOpensReadsAndReportsMissing) {
  CFile missing;
  CHECK(!missing.OpenForReading(L"C:\\no\\such\\firmware.sb"));
  // Either code will do, since it depends on whether the folder or the drive is what cannot be
  // found. The bare name below is looked up in the current folder, which leaves one answer.
  CHECK(::GetLastError() == ERROR_PATH_NOT_FOUND || ::GetLastError() == ERROR_FILE_NOT_FOUND);
  CHECK(!missing.OpenForReading(L"no-such-firmware.sb"));
  CHECK(::GetLastError() == ERROR_FILE_NOT_FOUND);

  const std::wstring name = TempFileName();
  // Starts with a zero byte, so code that treated the content as text would stop at once.
  const char sample[7] = {0, 1, 2, 3, 4, 5, 6};
  {
    // The inner block closes this handle before CFile opens the file; it shares nothing, so the
    // open would fail while it lives.
    UniqueFileHandle out(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    CHECK(::WriteFile(out.get(), sample, 7, &written, nullptr) && written == 7);
  }
  CFile file;
  CHECK(file.OpenForReading(name.c_str()));
  std::uint64_t length = 0;
  CHECK(file.GetLength(&length) && length == 7);
  char buffer[16] = {};
  DWORD got = 0;
  // Asking for 16 bytes of a 7-byte file is no error: the read succeeds and reports 7.
  CHECK(file.Read(buffer, 16, &got) && got == 7 && std::memcmp(buffer, sample, 7) == 0);
  // Closed first, because DeleteFileW fails while a handle that does not share deletion is open.
  file.Close();
  CHECK(::DeleteFileW(name.c_str()));
}

TEST_CASE(HidLibraryLoadsByNameWithItsFunctions) {
  HMODULE hid = ::LoadLibraryW(L"hid.dll");
  CHECK(hid != nullptr);
  if (hid == nullptr) return;
  // Looked up by name, as NoAccessOpenGivesReportLengthsThroughTheHidLibrary does before it calls
  // them.
  for (const char* name : {"HidD_GetPreparsedData", "HidP_GetCaps", "HidD_FreePreparsedData"})
    CHECK(::GetProcAddress(hid, name) != nullptr);
  CHECK(::FreeLibrary(hid));
}

// The present HID interfaces' paths, walked as the loader walks them.
static std::vector<std::wstring> HidInterfacePaths() {
  HDEVINFO set = ::SetupDiGetClassDevsW(&GUID_DEVINTERFACE_HID, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  CHECK(set != INVALID_HANDLE_VALUE);
  if (set == INVALID_HANDLE_VALUE) return {};
  std::vector<std::wstring> paths;
  SP_DEVICE_INTERFACE_DATA data{};
  // SetupAPI checks cbSize in its structures and fails the call when it is not set.
  data.cbSize = sizeof(data);
  for (DWORD index = 0; ::SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_HID, index, &data); ++index) {
    DWORD required = 0;
    // The first call has no buffer and is meant to fail: it serves only to learn the size, which
    // differs with the length of each path.
    CHECK(!::SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr));
    CHECK(::GetLastError() == ERROR_INSUFFICIENT_BUFFER);
    CHECK(required > sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W));
    std::vector<std::byte> buffer(required);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // The size of the fixed structure, not of the buffer; the buffer's size goes in as the
    // separate argument `required`.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    SP_DEVINFO_DATA devInfo{};
    devInfo.cbSize = sizeof(devInfo);
    CHECK(::SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, &devInfo));
    // Copies the path out, since the buffer is gone after this pass.
    paths.emplace_back(detail->DevicePath);
  }
  // Tells the normal end of the list from a failed enumeration. It must come before the set is
  // destroyed, as that call may change the last error.
  CHECK(::GetLastError() == ERROR_NO_MORE_ITEMS);
  CHECK(::SetupDiDestroyDeviceInfoList(set));
  return paths;
}

TEST_CASE(HidInterfaceWalkGivesPathsWithTheVendorProductKey) {
  const std::vector<std::wstring> paths = HidInterfacePaths();
  // Wine offers a virtual mouse and keyboard; real machines offer theirs.
  CHECK(!paths.empty());
  // Taken by value so that it can be changed: the system may give paths in lower case, and the key
  // is searched for in upper case.
  for (std::wstring path : paths) {
    for (wchar_t& c : path) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    CHECK(path.find(L"HID#VID_") != std::wstring::npos && path.find(L"&PID_") != std::wstring::npos);
  }
}

TEST_CASE(NoAccessOpenGivesReportLengthsThroughTheHidLibrary) {
  using GetPreparsedData = BYTE(WINAPI*)(HANDLE, PHIDP_PREPARSED_DATA*);
  using GetCaps = NTSTATUS(WINAPI*)(PHIDP_PREPARSED_DATA, HIDP_CAPS*);
  using FreePreparsedData = BYTE(WINAPI*)(PHIDP_PREPARSED_DATA);
  const std::vector<std::wstring> paths = HidInterfacePaths();
  CHECK(!paths.empty());
  if (paths.empty()) return;
  // Neither read nor write access: what the loader asks for a device it
  // only recognises.
  UniqueFileHandle device(::CreateFileW(paths.front().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
  CHECK(device.valid());
  HMODULE hid = ::LoadLibraryW(L"hid.dll");
  if (!device || hid == nullptr) return;
  // The step through void (*)() keeps GCC from warning about a cast between unrelated function
  // types. The aliases above must match the real signatures, as nothing else checks them.
  const auto getPreparsedData = reinterpret_cast<GetPreparsedData>(
      reinterpret_cast<void (*)()>(::GetProcAddress(hid, "HidD_GetPreparsedData")));
  const auto getCaps = reinterpret_cast<GetCaps>(reinterpret_cast<void (*)()>(::GetProcAddress(hid, "HidP_GetCaps")));
  const auto freePreparsedData = reinterpret_cast<FreePreparsedData>(
      reinterpret_cast<void (*)()>(::GetProcAddress(hid, "HidD_FreePreparsedData")));
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  // The HidD functions return a BOOLEAN, nonzero for success, while HidP_GetCaps returns a status
  // whose success value is not zero. The data obtained here must be freed by
  // HidD_FreePreparsedData, and only after the last use.
  CHECK(getPreparsedData(device.get(), &preparsed) != 0);
  HIDP_CAPS caps{};
  CHECK(getCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS);
  // A mouse or keyboard has input reports: their length counts the ID byte.
  CHECK(caps.InputReportByteLength > 1);
  CHECK(freePreparsedData(preparsed) != 0);
  ::FreeLibrary(hid);
}
