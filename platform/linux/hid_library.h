// The HID library that LoadLibraryW(L"hid.dll") gives: the face's own
// functions, with the system's signatures.
#pragma once

#include <string>

#include "platform/linux/device_object.h"
#include "platform/win32api.h"

namespace platform::linux_face {

// Reads and parses the report descriptor at `path`.
ReportDescriptor ReadReportDescriptor(const std::string& path);

// The device's report descriptor as read at its open (from sysfs, also for
// a handle opened with no access); fails for a malformed descriptor.
BYTE HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* preparsedData);
NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA preparsedData, HIDP_CAPS* capabilities);
BYTE HidD_FreePreparsedData(PHIDP_PREPARSED_DATA preparsedData);
// The IDs and bcdDevice read from sysfs at the open.
BYTE HidD_GetAttributes(HANDLE device, HIDD_ATTRIBUTES* attributes);
// The USB device's "serial" in sysfs, as read at the open.
BYTE HidD_GetSerialNumberString(HANDLE device, LPVOID buffer, ULONG bufferLength);

}  // namespace platform::linux_face
