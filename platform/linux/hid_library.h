// The HID library that LoadLibraryW(L"hid.dll") gives: the face's own
// functions, with the system's signatures.
#pragma once

#include <optional>
#include <string>

#include "platform/common/hid_descriptor.h"
#include "platform/win32api.h"

namespace platform::linux_face {

// The lengths that the report descriptor at `path` declares; nothing when
// it cannot be opened or read (errno tells) or is too long or malformed
// (errno is 0).
std::optional<HidReportLengths> ReadReportLengths(const std::string& path);

// Reads the device's report descriptor from sysfs (also for a handle
// opened with no access) and parses it; fails for a malformed descriptor.
BYTE HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsedData);
NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA preparsedData, HIDP_CAPS* capabilities);
BYTE HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsedData);

}  // namespace platform::linux_face
