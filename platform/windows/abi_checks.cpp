// What the loader's code assumes of the system's declarations, checked on
// every build: the release is 32-bit, the tests run a 64-bit build.
#include <cstddef>

#include "platform/win32api.h"

// cbSize of the interface detail is its fixed part, which differs.
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == (sizeof(void*) == 4 ? 6 : 8));
// The notification filter's size is the same on both.
static_assert(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) == 32);
// The HID library's BOOLEAN results are read as BYTE.
static_assert(sizeof(BOOLEAN) == sizeof(BYTE));
static_assert(sizeof(NTSTATUS) == 4);
// HidD_GetAttributes fills the record the POSIX faces declare alike.
static_assert(sizeof(HIDD_ATTRIBUTES) == 12 && offsetof(HIDD_ATTRIBUTES, VersionNumber) == 8);
// Device event codes and texts travel in WPARAM and LPARAM.
static_assert(sizeof(LPARAM) == sizeof(BSTR) && sizeof(WPARAM) >= 4);
