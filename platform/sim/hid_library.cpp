// Modules: the program's own and "hid.dll", whose functions are the face's.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <string>
#include <utility>

#include "platform/base/text_compare.h"
#include "platform/posix/hid_string.h"
#include "platform/sim/machine.h"

using namespace sim::detail;

namespace {

// Distinct addresses that serve as module handles.
char g_programModule;
char g_hidModule;

// Only the address of `tag` matters; its content is never read. Repeated loads of a module
// therefore give equal handles.
HMODULE ModuleHandle(char& tag) { return reinterpret_cast<HMODULE>(&tag); }

// A copy of the interface's values, taken when the data is requested. SimHidP_GetCaps therefore
// needs no device and still answers after an unplug.
struct PreparsedData : Object {
  USHORT inputReportLength = 0;
  USHORT outputReportLength = 0;
  NTSTATUS capsStatus = HIDP_STATUS_SUCCESS;
};

// The device behind `device` for a call that fills `out`; null, with the
// error set, for a handle of no device, no `out`, or a device gone.
std::shared_ptr<DeviceHandle> PresentDevice(Lock& lock, HANDLE device, const void* out) {
  auto object = FindHandle<DeviceHandle>(lock, device, Kind::Device);
  DWORD error = ERROR_SUCCESS;
  // The handle comes first because the `present` test looks through `object`. With both a bad
  // handle and a null `out`, the handle's error is reported.
  if (!object) {
    error = ERROR_INVALID_HANDLE;
  } else if (out == nullptr) {
    error = ERROR_INVALID_PARAMETER;
  } else if (!object->iface->present) {
    error = ERROR_DEVICE_NOT_CONNECTED;
  }
  if (error == ERROR_SUCCESS) return object;
  SetLastError(error);
  return nullptr;
}

BYTE SimHidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsed) {
  Lock lock = LockMachine();
  const auto object = PresentDevice(lock, device, preparsed);
  if (!object) return FALSE;
  // Makes this call itself fail. `capsStatus` is the separate, later failure: the data is handed
  // out, but SimHidP_GetCaps then returns that status.
  if (!object->iface->config.capsReadable) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  // The data gets its own entry in the handle table, which the caller must give back through
  // SimHidD_FreePreparsedData; until then it counts as open in OpenOthers.
  auto data = std::make_shared<PreparsedData>();
  data->inputReportLength = object->iface->config.inputReportLength;
  data->outputReportLength = object->iface->config.outputReportLength;
  data->capsStatus = object->iface->config.capsStatus;
  *preparsed = static_cast<PHIDP_PREPARSED_DATA>(AddHandle(lock, Kind::PreparsedData, data));
  return TRUE;
}

NTSTATUS SimHidP_GetCaps(PHIDP_PREPARSED_DATA preparsed, HIDP_CAPS* caps) {
  Lock lock = LockMachine();
  const auto data = FindHandle<PreparsedData>(lock, preparsed, Kind::PreparsedData);
  // Failures are told by the returned status alone; unlike the HidD functions here, this one
  // leaves the last error untouched.
  if (!data || caps == nullptr) return HIDP_STATUS_INVALID_PREPARSED_DATA;
  if (data->capsStatus != HIDP_STATUS_SUCCESS) return data->capsStatus;
  *caps = HIDP_CAPS{};
  caps->UsagePage = 0xFF00;  // vendor-defined, as recovery ROMs present themselves
  caps->Usage = 1;
  caps->InputReportByteLength = data->inputReportLength;
  caps->OutputReportByteLength = data->outputReportLength;
  return HIDP_STATUS_SUCCESS;
}

BYTE SimHidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsed) {
  Lock lock = LockMachine();
  // The kind is checked before the erase, so the handle of a file or device passed by mistake is
  // not removed. Freeing the same data twice gives FALSE the second time.
  if (!FindHandle<PreparsedData>(lock, preparsed, Kind::PreparsedData)) return FALSE;
  S().handles.erase(preparsed);
  return TRUE;
}

// The IDs in an interface path of HidPath's shape, in any case; 0 where it
// names none.
std::pair<unsigned, unsigned> IdsOfPath(std::wstring path) {
  // The scan format below is in lower case and literal text in it must match exactly, so the path
  // is folded first.
  for (wchar_t& c : path) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  unsigned vid = 0;
  unsigned pid = 0;
  if (const std::size_t at = path.find(L"vid_"); at != std::wstring::npos) {
    // "vid_15a2&pid_004f" gives 0x15A2 and 0x004F. If the pid part does not follow directly, the
    // scan stops after the vid and `pid` keeps its 0.
    std::swscanf(path.c_str() + at, L"vid_%4x&pid_%4x", &vid, &pid);
  }
  return {vid, pid};
}

BYTE SimHidD_GetAttributes(HANDLE device, HIDD_ATTRIBUTES* attributes) {
  Lock lock = LockMachine();
  const auto object = PresentDevice(lock, device, attributes);
  if (!object) return FALSE;
  // The ids come from the path and not from fields of their own, so a test's path decides which
  // device the program believes it has found.
  const auto [vid, pid] = IdsOfPath(object->iface->config.path);
  *attributes = HIDD_ATTRIBUTES{sizeof(HIDD_ATTRIBUTES), static_cast<USHORT>(vid), static_cast<USHORT>(pid),
                                object->iface->config.bcdDevice};
  return TRUE;
}

BYTE SimHidD_GetSerialNumberString(HANDLE device, LPVOID buffer, ULONG bufferLength) {
  Lock lock = LockMachine();
  const auto object = FindHandle<DeviceHandle>(lock, device, Kind::Device);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The checks are written out here because PresentDevice would refuse a null buffer; this
  // function leaves the buffer and its length to GiveHidString.
  if (!object->iface->present) {
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return FALSE;
  }
  return platform::posix::GiveHidString(object->iface->config.serial, buffer, bufferLength);
}

}  // namespace

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  // A null name means the program itself, which is always there, so neither the lock nor a load
  // count is needed.
  if (moduleName == nullptr) return ModuleHandle(g_programModule);
  Lock lock = LockMachine();
  // The library is found only while at least one load is outstanding; asking for it here does not
  // add to the count.
  if (platform::EqualsIgnoringCase(moduleName, L"hid.dll") && S().hidModules > 0) return ModuleHandle(g_hidModule);
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE LoadLibraryW(LPCWSTR fileName) {
  Lock lock = LockMachine();
  // The whole name must match, in any case of letters: "HID.DLL" loads, while a name with a
  // directory in front does not. The fault switch gives the same error as an unknown library.
  if (fileName == nullptr || !platform::EqualsIgnoringCase(fileName, L"hid.dll") || S().faults.hidLibrary) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Each successful load adds one and needs its own FreeLibrary. OpenOthers reports this count, so
  // a missing release shows there.
  ++S().hidModules;
  return ModuleHandle(g_hidModule);
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
  Lock lock = LockMachine();
  if (module != ModuleHandle(g_hidModule) || S().hidModules == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A null name becomes an empty one, which matches no function below and ends in
  // ERROR_PROC_NOT_FOUND.
  const std::string name = procName != nullptr ? procName : "";
  const auto& hidden = S().faults.hiddenHidFunctions;
  FARPROC function = nullptr;
  // A hidden function looks exactly like one the library never had. Names are compared with regard
  // to case, both here and below.
  if (std::find(hidden.begin(), hidden.end(), name) == hidden.end()) {
    // The cast drops the real signature, so a caller must cast back to exactly this function's
    // type before calling it.
    if (name == "HidD_GetPreparsedData") function = reinterpret_cast<FARPROC>(&SimHidD_GetPreparsedData);
    if (name == "HidP_GetCaps") function = reinterpret_cast<FARPROC>(&SimHidP_GetCaps);
    if (name == "HidD_FreePreparsedData") function = reinterpret_cast<FARPROC>(&SimHidD_FreePreparsedData);
    if (name == "HidD_GetAttributes") function = reinterpret_cast<FARPROC>(&SimHidD_GetAttributes);
    if (name == "HidD_GetSerialNumberString") function = reinterpret_cast<FARPROC>(&SimHidD_GetSerialNumberString);
  }
  if (function == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
  return function;
}

BOOL FreeLibrary(HMODULE module) {
  Lock lock = LockMachine();
  // Also refuses the program's own module, and any release beyond the number of loads, so the
  // count cannot fall below zero.
  if (module != ModuleHandle(g_hidModule) || S().hidModules == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // After two loads and one release the count is 1 and the handle still works; after the second
  // release GetProcAddress rejects the same handle value.
  --S().hidModules;
  return TRUE;
}
