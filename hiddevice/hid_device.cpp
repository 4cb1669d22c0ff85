#include <algorithm>
#include <iterator>
#include <memory>
#include <type_traits>

#include "hiddevice/hiddevice.h"
#include "platform/base/diagnostics.h"

platform::UniqueHandle CHidDevice::s_hWriteEvent;
platform::UniqueHandle CHidDevice::s_hReadEvent;

namespace {

using HidDGetPreparsedData = BYTE(WINAPI*)(HANDLE device, PHIDP_PREPARSED_DATA* preparsedData);
using HidPGetCaps = NTSTATUS(WINAPI*)(PHIDP_PREPARSED_DATA preparsedData, HIDP_CAPS* caps);
using HidDFreePreparsedData = BYTE(WINAPI*)(PHIDP_PREPARSED_DATA preparsedData);
using HidDGetAttributes = BYTE(WINAPI*)(HANDLE device, HIDD_ATTRIBUTES* attributes);
using HidDGetSerialNumberString = BYTE(WINAPI*)(HANDLE device, LPVOID buffer, ULONG bufferLength);

struct LibraryDeleter {
  void operator()(HINSTANCE module) const { ::FreeLibrary(module); }
};
using Library = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryDeleter>;

// The function `name` of `library` as a `Function`, or null.
template <typename Function>
Function LookUp(const Library& library, const char* name) {
  // Through void(*)() so that the cast states no claim about the type.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(library.get(), name)));
}

}  // namespace

std::optional<std::wstring> HidSerialNumber(HANDLE device) {
  const Library library(::LoadLibraryW(L"hid.dll"));
  if (!library) return std::nullopt;
  const auto getSerial = LookUp<HidDGetSerialNumberString>(library, "HidD_GetSerialNumberString");
  // The most a USB string descriptor holds, and the end.
  WCHAR serial[127] = {};
  if (getSerial == nullptr || !getSerial(device, serial, sizeof serial)) return std::nullopt;
  // Terminated or not: never read past the buffer.
  const std::wstring text(serial, std::find(std::begin(serial), std::end(serial), L'\0'));
  // A device that names an empty string has none.
  if (text.empty()) return std::nullopt;
  return text;
}

CHidDevice::CHidDevice() {
  // The transfer events belong to the one open device object; a second
  // object alongside it would share them.
  VERIFY(!s_hWriteEvent && !s_hReadEvent);
}

CHidDevice::~CHidDevice() {
  CloseDevice();
  CloseIoEvents();
}

int CHidDevice::CloseDevice() {
  m_hDevice.reset();
  FreeIoBuffers();
  return 0;
}

void CHidDevice::FreeIoBuffers() {
  m_pInputReport.reset();
  m_pOutputReport.reset();
}

int CHidDevice::CloseIoEvents() {
  s_hWriteEvent.reset();
  s_hReadEvent.reset();
  return 0;
}

std::int32_t CHidDevice::AllocateIoBuffers() {
  const Library library(::LoadLibraryW(L"hid.dll"));
  if (!library) return static_cast<std::int32_t>(::GetLastError());

  const auto getPreparsedData = LookUp<HidDGetPreparsedData>(library, "HidD_GetPreparsedData");
  if (getPreparsedData == nullptr) return static_cast<std::int32_t>(::GetLastError());
  // Looked up before the data is taken: without it the data could never be
  // given back.
  const auto freePreparsedData = LookUp<HidDFreePreparsedData>(library, "HidD_FreePreparsedData");
  if (freePreparsedData == nullptr) return static_cast<std::int32_t>(::GetLastError());
  PHIDP_PREPARSED_DATA preparsedData = nullptr;
  if (!getPreparsedData(m_hDevice.get(), &preparsedData)) return static_cast<std::int32_t>(::GetLastError());

  std::int32_t capsFailure = 0;
  const auto getCaps = LookUp<HidPGetCaps>(library, "HidP_GetCaps");
  if (getCaps == nullptr) {
    capsFailure = static_cast<std::int32_t>(::GetLastError());
  } else {
    const NTSTATUS status = getCaps(preparsedData, &m_Caps);
    if (status != HIDP_STATUS_SUCCESS) capsFailure = static_cast<std::int32_t>(status);
  }

  freePreparsedData(preparsedData);

  FreeIoBuffers();
  if (capsFailure != 0) return capsFailure;
  if (m_Caps.InputReportByteLength != 0) {
    m_pInputReport = platform::AllocateHeapBytes(m_Caps.InputReportByteLength);
    if (!m_pInputReport) return static_cast<std::int32_t>(ERROR_OUTOFMEMORY);
  }
  if (m_Caps.OutputReportByteLength != 0) {
    m_pOutputReport = platform::AllocateHeapBytes(m_Caps.OutputReportByteLength);
    if (!m_pOutputReport) return static_cast<std::int32_t>(ERROR_OUTOFMEMORY);
  }
  return 0;
}

std::optional<HIDD_ATTRIBUTES> CHidDevice::ReadAttributes() const {
  const Library library(::LoadLibraryW(L"hid.dll"));
  if (!library) return std::nullopt;
  const auto getAttributes = LookUp<HidDGetAttributes>(library, "HidD_GetAttributes");
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  if (getAttributes == nullptr || !getAttributes(m_hDevice.get(), &attributes)) return std::nullopt;
  return attributes;
}
