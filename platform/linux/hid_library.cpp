// LoadLibraryW, GetProcAddress, FreeLibrary and GetModuleHandleW, for the
// one library the loader asks for, and that library's functions.
#include "platform/linux/hid_library.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <memory>

#include "platform/linux/hid_descriptor.h"
#include "platform/linux/device_object.h"
#include "platform/linux/sysfs_hid.h"
#include "platform/linux/thread_context.h"
#include "platform/posix/hid_string.h"
#include "platform/posix/win32_error.h"

namespace platform::linux_face {
namespace {

// The kernel's largest report descriptor.
constexpr std::size_t kLargestDescriptor = 4096;

// What a PHIDP_PREPARSED_DATA handle stands for here. It holds its own copy of the lengths, so it
// does not depend on the device object it came from.
class PreparsedData : public Object {
 public:
  explicit PreparsedData(const HidReportLengths& lengths) : m_lengths(lengths) {}
  static constexpr unsigned kKind = kPreparsedDataKind;
  unsigned Kinds() const override { return kKind; }
  const HidReportLengths& Lengths() const { return m_lengths; }

 private:
  HidReportLengths m_lengths;
};

// The library has no state of its own: "loading" only counts users.
struct HidModule {
  std::atomic<int> users{0};
};
// Its address serves as the module handle, so every load yields the same value and a handle is
// checked by comparing pointers.
HidModule g_hidModule;
// The program's own module, for GetModuleHandleW(nullptr).
char g_programModule;

HMODULE HidModuleHandle() { return reinterpret_cast<HMODULE>(&g_hidModule); }

// "hid.dll" or "hid", in any case, as the system matches module names.
bool IsHidLibraryName(const wchar_t* name) {
  // The name must not be null; both callers test that first. The whole string is compared, so a
  // name with a directory in front does not match.
  std::wstring lower;
  for (const wchar_t* c = name; *c != L'\0'; ++c) lower += static_cast<wchar_t>(std::towlower(static_cast<wint_t>(*c)));
  return lower == L"hid.dll" || lower == L"hid";
}

}  // namespace

ReportDescriptor ReadReportDescriptor(const std::string& path) {
  // Cleared so that a value left by an earlier call is not taken for the cause of this failure;
  // the test below relies on it.
  errno = 0;
  const auto bytes = ReadSmallFile(path, kLargestDescriptor);
  // A read that failed has set errno; one too long for a descriptor has not.
  if (!bytes) return {std::nullopt, errno != 0 ? platform::posix::Win32ErrorFromFailedCall("read", path) : ERROR_INVALID_DATA};
  ReportDescriptor descriptor{
      ParseHidReportDescriptor(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), ERROR_SUCCESS};
  // Read but malformed: the result has no lengths and carries an error, just as after a failed
  // read, so callers need only test lengths.
  if (!descriptor.lengths) descriptor.error = ERROR_INVALID_DATA;
  return descriptor;
}

BYTE HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsedData) {
  auto object = Find<DeviceObject>(device);
  if (!object) return Fail<BYTE>(ERROR_INVALID_HANDLE, 0);
  if (preparsedData == nullptr) return Fail<BYTE>(ERROR_INVALID_PARAMETER, 0);
  // The reference stays valid because the shared pointer above keeps the device object alive, even
  // if another thread closes the handle meanwhile.
  const ReportDescriptor& descriptor = object->Descriptor();
  if (!descriptor.lengths) return Fail<BYTE>(descriptor.error, 0);
  *preparsedData =
      static_cast<PHIDP_PREPARSED_DATA>(RegisterObject(std::make_shared<PreparsedData>(*descriptor.lengths)));
  // Each successful call registers a new object, which stays in the object table until
  // HidD_FreePreparsedData removes it.
  return 1;
}

NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA preparsedData, HIDP_CAPS* capabilities) {
  auto data = Find<PreparsedData>(preparsedData);
  if (!data || capabilities == nullptr) return HIDP_STATUS_INVALID_PREPARSED_DATA;
  // Only five fields are filled in below; the rest of the caller's structure reads as zero rather
  // than as whatever it held before.
  std::memset(capabilities, 0, sizeof *capabilities);
  const HidReportLengths& lengths = data->Lengths();
  capabilities->UsagePage = lengths.usagePage;
  capabilities->Usage = lengths.usage;
  capabilities->InputReportByteLength = lengths.input;
  capabilities->OutputReportByteLength = lengths.output;
  capabilities->FeatureReportByteLength = lengths.feature;
  return HIDP_STATUS_SUCCESS;
}

BYTE HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsedData) {
  // Removal goes by kind as well as by handle, so passing a device handle here fails instead of
  // closing the device.
  return Unregister<PreparsedData>(preparsedData) ? 1 : Fail<BYTE>(ERROR_INVALID_PARAMETER, 0);
}

BYTE HidD_GetAttributes(HANDLE device, HIDD_ATTRIBUTES* attributes) {
  auto object = Find<DeviceObject>(device);
  if (!object) return Fail<BYTE>(ERROR_INVALID_HANDLE, 0);
  if (attributes == nullptr) return Fail<BYTE>(ERROR_INVALID_PARAMETER, 0);
  // The attributes are optional in the device object, so they are tested before being copied out;
  // the caller's structure is untouched on failure.
  if (!object->Attributes()) return Fail<BYTE>(ERROR_NOT_SUPPORTED, 0);
  *attributes = *object->Attributes();
  return 1;
}

BYTE HidD_GetSerialNumberString(HANDLE device, LPVOID buffer, ULONG bufferLength) {
  auto object = Find<DeviceObject>(device);
  if (!object) return Fail<BYTE>(ERROR_INVALID_HANDLE, 0);
  return platform::posix::GiveHidString(object->Serial(), buffer, bufferLength);
}

}  // namespace platform::linux_face

using namespace platform::linux_face;

HMODULE LoadLibraryW(LPCWSTR fileName) {
  if (fileName == nullptr || !IsHidLibraryName(fileName)) return Fail<HMODULE>(ERROR_MOD_NOT_FOUND, nullptr);
  // Every successful load adds one user and needs its own FreeLibrary; after two loads, the first
  // free leaves the library usable.
  ++g_hidModule.users;
  return HidModuleHandle();
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
  // The handle value never changes, so a matching handle alone proves nothing: once the last user
  // is gone, the count is what makes lookups fail.
  if (module != HidModuleHandle() || g_hidModule.users.load() == 0) return Fail<FARPROC>(ERROR_INVALID_HANDLE, nullptr);
  if (procName == nullptr) return Fail<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);
  const std::string_view name(procName);
  // Names match exactly, including case. FARPROC carries no signature, so the caller must cast the
  // pointer back to the function's real type before calling it.
  if (name == "HidD_GetPreparsedData") return reinterpret_cast<FARPROC>(&HidD_GetPreparsedData);
  if (name == "HidP_GetCaps") return reinterpret_cast<FARPROC>(&HidP_GetCaps);
  if (name == "HidD_FreePreparsedData") return reinterpret_cast<FARPROC>(&HidD_FreePreparsedData);
  if (name == "HidD_GetAttributes") return reinterpret_cast<FARPROC>(&HidD_GetAttributes);
  if (name == "HidD_GetSerialNumberString") return reinterpret_cast<FARPROC>(&HidD_GetSerialNumberString);
  return Fail<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);
}

BOOL FreeLibrary(HMODULE module) {
  if (module != HidModuleHandle()) return Fail(ERROR_INVALID_HANDLE, FALSE);
  int users = g_hidModule.users.load();
  // A failed exchange reloads users with the current count, so the zero test is repeated on fresh
  // data. With one user left and two threads freeing, one succeeds and the other sees 0 and fails;
  // the count never goes negative.
  do {
    if (users == 0) return Fail(ERROR_INVALID_HANDLE, FALSE);
  } while (!g_hidModule.users.compare_exchange_weak(users, users - 1));
  return TRUE;
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  if (moduleName == nullptr) return reinterpret_cast<HMODULE>(&g_programModule);
  // Looking the module up adds no user, so this handle stops working once those who loaded the
  // library have freed it.
  if (IsHidLibraryName(moduleName) && g_hidModule.users.load() > 0) return HidModuleHandle();
  return Fail<HMODULE>(ERROR_MOD_NOT_FOUND, nullptr);
}
