// Modules: the program's own and "hid.dll", whose functions are the face's.
#include <algorithm>
#include <cstring>

#include "platform/base/text_compare.h"
#include "platform/posix/hid_string.h"
#include "platform/sim/machine.h"

using namespace sim::detail;

namespace {

// Distinct addresses that serve as module handles.
char g_programModule;
char g_hidModule;

HMODULE ModuleHandle(char& tag) { return reinterpret_cast<HMODULE>(&tag); }

struct PreparsedData : Object {
  USHORT inputReportLength = 0;
  USHORT outputReportLength = 0;
  NTSTATUS capsStatus = HIDP_STATUS_SUCCESS;
};

BYTE SimHidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsed) {
  Lock lock = LockMachine();
  const auto object = FindHandle<DeviceHandle>(lock, device, Kind::Device);
  DWORD error = ERROR_SUCCESS;
  if (!object) {
    error = ERROR_INVALID_HANDLE;
  } else if (preparsed == nullptr) {
    error = ERROR_INVALID_PARAMETER;
  } else if (!object->iface->present) {
    error = ERROR_DEVICE_NOT_CONNECTED;
  } else if (!object->iface->config.capsReadable) {
    error = ERROR_GEN_FAILURE;
  }
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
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
  if (!FindHandle<PreparsedData>(lock, preparsed, Kind::PreparsedData)) return FALSE;
  S().handles.erase(preparsed);
  return TRUE;
}

BYTE SimHidD_GetSerialNumberString(HANDLE device, LPVOID buffer, ULONG bufferLength) {
  Lock lock = LockMachine();
  const auto object = FindHandle<DeviceHandle>(lock, device, Kind::Device);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!object->iface->present) {
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return FALSE;
  }
  return platform::posix::GiveHidString(object->iface->config.serial, buffer, bufferLength);
}

}  // namespace

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
  if (moduleName == nullptr) return ModuleHandle(g_programModule);
  Lock lock = LockMachine();
  if (platform::EqualsIgnoringCase(moduleName, L"hid.dll") && S().hidModules > 0) return ModuleHandle(g_hidModule);
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE LoadLibraryW(LPCWSTR fileName) {
  Lock lock = LockMachine();
  if (fileName == nullptr || !platform::EqualsIgnoringCase(fileName, L"hid.dll") || S().faults.hidLibrary) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  ++S().hidModules;
  return ModuleHandle(g_hidModule);
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
  Lock lock = LockMachine();
  if (module != ModuleHandle(g_hidModule) || S().hidModules == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const std::string name = procName != nullptr ? procName : "";
  const auto& hidden = S().faults.hiddenHidFunctions;
  FARPROC function = nullptr;
  if (std::find(hidden.begin(), hidden.end(), name) == hidden.end()) {
    if (name == "HidD_GetPreparsedData") function = reinterpret_cast<FARPROC>(&SimHidD_GetPreparsedData);
    if (name == "HidP_GetCaps") function = reinterpret_cast<FARPROC>(&SimHidP_GetCaps);
    if (name == "HidD_FreePreparsedData") function = reinterpret_cast<FARPROC>(&SimHidD_FreePreparsedData);
    if (name == "HidD_GetSerialNumberString") function = reinterpret_cast<FARPROC>(&SimHidD_GetSerialNumberString);
  }
  if (function == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
  return function;
}

BOOL FreeLibrary(HMODULE module) {
  Lock lock = LockMachine();
  if (module != ModuleHandle(g_hidModule) || S().hidModules == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  --S().hidModules;
  return TRUE;
}
