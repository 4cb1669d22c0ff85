// The operating-system interface the loader is written against.
// On Windows it is the real Win32 API. Elsewhere this header declares the
// same names, types and values, and a face of the platform layer (the real
// Linux one or the simulated machine) implements them; the loader's own code
// is the same on every system.
//
// The notes at the declarations below are the layer's contract: the forms
// of each call that every face supports (on Windows, what the loader relies
// on of the system), whether it may block, and which errors come back. A
// call fails as Win32 does: FALSE, null, INVALID_HANDLE_VALUE or WAIT_FAILED,
// with the reason in GetLastError. Forms outside a note are not promised:
// the Linux face and the simulated machine refuse them (their READMEs say
// with which error). Where a face departs from a note on purpose, its
// README says so. tests/contract checks the notes on all three faces.
#pragma once

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <dbt.h>
#include <setupapi.h>
#include <oleauto.h>
// The HID library's types only: its functions are looked up in hid.dll.
#include <hidsdi.h>
// platform::WriteConsole (face.h) keeps its name in every file.
#undef WriteConsole

#else

#include <cstddef>
#include <cstdint>

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using USHORT = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using NTSTATUS = std::int32_t;
using WCHAR = wchar_t;
using LPCWSTR = const wchar_t*;
using LPWSTR = wchar_t*;
using LPVOID = void*;
using LPCVOID = const void*;
using HANDLE = void*;
using HDEVNOTIFY = void*;
using HDEVINFO = void*;
using BSTR = wchar_t*;
struct HWND__;
using HWND = HWND__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using HMENU = void*;
using FARPROC = void (*)();

#define WINAPI
#define CALLBACK

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
using LPGUID = GUID*;

struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;
using LPOVERLAPPED_COMPLETION_ROUTINE = void (*)(DWORD dwErrorCode, DWORD dwNumberOfBytesTransfered,
                                                 LPOVERLAPPED lpOverlapped);

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
struct POINT {
  LONG x;
  LONG y;
};
struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID);

// Errors and wait results.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_BAD_LENGTH = 24;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_SEM_TIMEOUT = 121;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_FILE_TOO_LARGE = 223;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_IO_DEVICE = 1117;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_INVALID_INDEX = 1413;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
constexpr DWORD ERROR_NO_SYSTEM_RESOURCES = 1450;
constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;
constexpr DWORD MAXDWORD = 0xFFFFFFFF;
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_IO_COMPLETION = 0xC0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Files.
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_WRITE_DATA = 0x0002;
constexpr DWORD FILE_APPEND_DATA = 0x0004;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
constexpr DWORD LOCKFILE_FAIL_IMMEDIATELY = 0x1;
constexpr DWORD LOCKFILE_EXCLUSIVE_LOCK = 0x2;
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_END = 2;
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;

// The time of day, from GetSystemTime.
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;      // 1 to 12
  WORD wDayOfWeek;  // 0 (Sunday) to 6
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

// The name of the machine that GetComputerNameExW tells; only the one the
// loader asks for is declared.
enum COMPUTER_NAME_FORMAT { ComputerNameDnsHostname = 1 };

// Windows, messages and device-change broadcasts.
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_DEVICECHANGE = 0x0219;
constexpr UINT WM_USER = 0x0400;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_USERDATA = -21;
constexpr DWORD DBT_DEVICEARRIVAL = 0x8000;
constexpr DWORD DBT_DEVICEQUERYREMOVE = 0x8001;
constexpr DWORD DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr DWORD DBT_DEVNODES_CHANGED = 0x0007;
constexpr DWORD DBT_DEVTYP_VOLUME = 0x00000002;
constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 0x00000005;
constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0x00000000;

struct DEV_BROADCAST_HDR {
  DWORD dbch_size;
  DWORD dbch_devicetype;
  DWORD dbch_reserved;
};
struct DEV_BROADCAST_DEVICEINTERFACE_W {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  wchar_t dbcc_name[1];
};
struct DEV_BROADCAST_VOLUME {
  DWORD dbcv_size;
  DWORD dbcv_devicetype;
  DWORD dbcv_reserved;
  DWORD dbcv_unitmask;
  WORD dbcv_flags;
};

// Device installation services.
constexpr DWORD DIGCF_PRESENT = 0x00000002;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x00000010;
struct SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  ULONG_PTR Reserved;
};
using PSP_DEVICE_INTERFACE_DATA = SP_DEVICE_INTERFACE_DATA*;
struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
  DWORD cbSize;
  wchar_t DevicePath[1];
};
using PSP_DEVICE_INTERFACE_DETAIL_DATA_W = SP_DEVICE_INTERFACE_DETAIL_DATA_W*;
struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

// The HID library's capability record, filled by HidP_GetCaps.
struct HIDP_CAPS {
  USHORT Usage;
  USHORT UsagePage;
  USHORT InputReportByteLength;
  USHORT OutputReportByteLength;
  USHORT FeatureReportByteLength;
  USHORT Reserved[17];
  USHORT NumberLinkCollectionNodes;
  USHORT NumberInputButtonCaps;
  USHORT NumberInputValueCaps;
  USHORT NumberInputDataIndices;
  USHORT NumberOutputButtonCaps;
  USHORT NumberOutputValueCaps;
  USHORT NumberOutputDataIndices;
  USHORT NumberFeatureButtonCaps;
  USHORT NumberFeatureValueCaps;
  USHORT NumberFeatureDataIndices;
};
struct HIDP_PREPARSED_DATA;
using PHIDP_PREPARSED_DATA = HIDP_PREPARSED_DATA*;
constexpr NTSTATUS HIDP_STATUS_SUCCESS = 0x00110000;
constexpr NTSTATUS HIDP_STATUS_INVALID_PREPARSED_DATA = static_cast<NTSTATUS>(0xC0110001);
// The USB identity of an open HID device, filled by HidD_GetAttributes;
// VersionNumber is the device descriptor's bcdDevice.
struct HIDD_ATTRIBUTES {
  ULONG Size;
  USHORT VendorID;
  USHORT ProductID;
  USHORT VersionNumber;
};

// Kernel objects, waits and time. Handles of one process, usable from any
// thread; security attributes are ignored. None of these blocks except the
// waits and sleeps, and those only for their time limit.

// Manual- or auto-reset, set or not at first; unnamed (name null). Fails
// with null.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
// From any thread; setting a set event or resetting a clear one succeeds.
// A handle that is not an open event: FALSE, ERROR_INVALID_HANDLE.
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Events, timers, threads, files and devices, once each. Transfers still
// pending on a device handle end as cancelled (see ReadFileEx). A closed
// or unknown handle: FALSE, ERROR_INVALID_HANDLE.
BOOL CloseHandle(HANDLE object);
// Waits on events, waitable timers and thread handles, up to `milliseconds`
// (0 polls, INFINITE has no limit) and never less. Returns WAIT_OBJECT_0 + i
// for the lowest signalled index, WAIT_TIMEOUT, or, in an alertable wait
// only, WAIT_IO_COMPLETION once the calling thread's queued completion
// routines have run (all of them, inside the wait). A satisfied wait clears
// an auto-reset event or timer. A closed or unknown handle: WAIT_FAILED,
// ERROR_INVALID_HANDLE.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
DWORD WaitForSingleObjectEx(HANDLE object, DWORD milliseconds, BOOL alertable);
// The same wait on up to 64 handles, for any one of them (waitAll FALSE),
// with wake mask 0: no message ends it. Never alertable.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask);
// Manual- or auto-reset, not set. On Windows a named timer is one object
// for every process of the session; beyond Windows none is shared between
// processes.
HANDLE CreateWaitableTimerW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, LPCWSTR name);
// Due time in 100-ns units, negative for relative to now, positive for an
// absolute time; period 0 (once), no completion routine, `resume` ignored.
// Setting a timer again clears an expiry no wait has consumed; a due time
// already past signals it at once.
BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG period, void* completionRoutine,
                      LPVOID completionArgument, BOOL resume);
// Never alertable: no completion routine runs in it.
void Sleep(DWORD milliseconds);
// Alertable: returns WAIT_IO_COMPLETION as soon as routines have run, else
// 0 after its time. Not alertable: Sleep, returning 0.
DWORD SleepEx(DWORD milliseconds, BOOL alertable);
// Milliseconds since an arbitrary start; only differences tell anything.
ULONGLONG GetTickCount64();
// The date and time now in UTC, to the millisecond at best (the system's
// clock may step by several), on the system's own clock on every face.
void GetSystemTime(SYSTEMTIME* time);
// One per thread; a new thread starts with ERROR_SUCCESS.
DWORD GetLastError();
void SetLastError(DWORD error);
// Not 0; distinct among the process's live threads.
DWORD GetCurrentThreadId();
// This process's identifier.
DWORD GetCurrentProcessId();
// ComputerNameDnsHostname only: the machine's host name, without a domain.
// `size` gives the buffer's length in characters; a buffer too short (or
// null) gets nothing, ERROR_MORE_DATA and in `size` the length needed with
// the terminating null; otherwise TRUE and the name's length without it.
BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, LPWSTR buffer, DWORD* size);
// Starts `start` at once (creation flags 0); the handle is signalled when
// the thread has ended; the layer offers no exit code. Fails with null.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, std::size_t stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, DWORD* threadId);
// Null: the program's own module; "hid.dll": the HID library while loaded.
// Otherwise null, ERROR_MOD_NOT_FOUND.
HMODULE GetModuleHandleW(LPCWSTR moduleName);
// The program's name first, then its arguments as the system gives them.
LPWSTR GetCommandLineW();

// Files and devices, with overlapped I/O completed by routines run in
// the starting thread's alertable waits.

// Two forms. OPEN_EXISTING: a HID interface path from the device
// installation services opens the device: GENERIC_READ and/or GENERIC_WRITE
// for reports (with FILE_FLAG_OVERLAPPED), or no access for a handle that
// only asks the HID library; a path that names no present interface:
// ERROR_FILE_NOT_FOUND (or the system's path error), an interface the user
// may not open: ERROR_ACCESS_DENIED. Any other path is a file to be read:
// GENERIC_READ only.
// OPEN_ALWAYS with GENERIC_READ | FILE_APPEND_DATA: a file to append to,
// made if missing (beyond Windows never a device, whatever the path looks
// like); every write lands at its end. With FILE_WRITE_DATA as well it may
// also be cut back (SetEndOfFile), and on Windows a write then lands at the
// file pointer: put it at the end first (SetFilePointerEx, FILE_END), under
// the lock that every writer takes. Other such opens of the file share
// it when the share mode is FILE_SHARE_READ | FILE_SHARE_WRITE (beyond
// Windows always); with FILE_SHARE_DELETE as well the file may be renamed
// or deleted while open (beyond Windows always), the handle still writing
// to it under its new name. A path in a folder that does not exist:
// ERROR_PATH_NOT_FOUND.
// In both, a directory gives ERROR_ACCESS_DENIED, and beyond Windows so does
// any file that is not regular (a pipe is never opened in a blocking way).
// Beyond Windows the share mode of a file and the template are ignored.
// Fails with INVALID_HANDLE_VALUE.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
// Files opened above, not devices.
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
// Files opened above to be read, or to append to (from the file pointer:
// SetFilePointerEx, FILE_BEGIN), synchronously (overlapped null, bytesRead
// given): may block for the disk; returns what was read, fewer bytes only at
// the end of the file.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, LPOVERLAPPED overlapped);
// Files opened above to append to, synchronously (overlapped null,
// bytesWritten given): may block for the disk; the whole buffer goes to the
// end of the file (see CreateFileW) in one write as far as the system
// allows. Fewer bytes, with FALSE, only when the disk is full or failing:
// what did go stays in the file until it is cut back.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten, LPOVERLAPPED overlapped);
// The whole of a file opened to append to (a zeroed OVERLAPPED, the length
// MAXDWORD, MAXDWORD), with LOCKFILE_EXCLUSIVE_LOCK: blocks until no other
// handle holds it, of this process or another; with
// LOCKFILE_FAIL_IMMEDIATELY as well, fails at once with
// ERROR_LOCK_VIOLATION instead. Beyond Windows it holds off other lockers
// only, not writers: every writer of the file is to take it.
// The lock ends with UnlockFileEx of the same range on the same handle,
// or with the handle (at once beyond Windows, soon after on Windows).
BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped);
BOOL UnlockFileEx(HANDLE file, DWORD reserved, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped);
// A file opened to append to: returns once what was written to it is on
// the disk. May block for the disk.
BOOL FlushFileBuffers(HANDLE file);
// A file opened to append to: moves its pointer to `distance` from its
// start (FILE_BEGIN) or its end (FILE_END) and tells where it landed in
// `newPointer`, if given. Beyond Windows the pointer only says where
// SetEndOfFile cuts: every write lands at the end.
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPointer, DWORD moveMethod);
// A file opened to append to with FILE_WRITE_DATA: its end becomes its
// pointer, so that what was written beyond it is gone (a pointer beyond the
// end grows the file). Without FILE_WRITE_DATA: ERROR_ACCESS_DENIED.
BOOL SetEndOfFile(HANDLE file);
// Renames the file `existing` to `replaced`, with MOVEFILE_REPLACE_EXISTING
// only: a file already named `replaced` gives way in the same step, so that
// a reader finds the old file or the new one, never none. Both in one
// folder; no handle of `replaced` open. A missing `existing`:
// ERROR_FILE_NOT_FOUND. Other flags: ERROR_NOT_SUPPORTED beyond Windows.
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR replaced, DWORD flags);
// Deletes the file `fileName`, which no handle holds open (on Windows one
// opened without FILE_SHARE_DELETE keeps it). A missing file:
// ERROR_FILE_NOT_FOUND; a directory: ERROR_ACCESS_DENIED.
BOOL DeleteFileW(LPCWSTR fileName);
// Overlapped transfers of one report on a device handle; buffer,
// OVERLAPPED and routine non-null. Never block: each starts the transfer
// and returns TRUE, or FALSE with ERROR_INVALID_HANDLE (a closed or
// unknown handle, or an event's), ERROR_ACCESS_DENIED (the handle lacks
// that access) or ERROR_DEVICE_NOT_CONNECTED (the device is gone). A started transfer's
// routine runs exactly once, on the thread that started it and only inside
// that thread's alertable wait (WaitForSingleObjectEx or SleepEx), with
// the error and the count of bytes moved:
// - a read takes one whole input report; a shorter one gives its own
//   length, a longer one the bytes that fit and ERROR_MORE_DATA, nothing
//   written past the buffer (what is left of it is dropped on the Linux
//   face and the simulated machine);
// - a write hands over the whole report; on Linux the device's kernel
//   driver may hold it up to about 5 s inside the wait, then the routine
//   gets ERROR_SEM_TIMEOUT;
// - a device unplugged meanwhile: ERROR_DEVICE_NOT_CONNECTED;
// - cancelled (CancelIo, CloseHandle): ERROR_OPERATION_ABORTED, 0 bytes.
// The buffer and the OVERLAPPED must live until the routine has run; of the
// OVERLAPPED, Offset, OffsetHigh and hEvent stay the caller's (the routine
// may carry its own data in hEvent), Internal and InternalHigh the system's.
BOOL ReadFileEx(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPOVERLAPPED overlapped,
                LPOVERLAPPED_COMPLETION_ROUTINE completionRoutine);
BOOL WriteFileEx(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPOVERLAPPED overlapped,
                 LPOVERLAPPED_COMPLETION_ROUTINE completionRoutine);
// Cancels the calling thread's pending transfers on the handle without
// blocking; their routines run at its next alertable wait with
// ERROR_OPERATION_ABORTED and 0 bytes. A transfer that completed before
// keeps its own result. Input that comes later waits for the next read.
BOOL CancelIo(HANDLE file);

// Libraries: "hid.dll" is the one the loader asks for; its functions are
// the face's own. Any other name: null, ERROR_MOD_NOT_FOUND.
HMODULE LoadLibraryW(LPCWSTR fileName);
// HidD_GetPreparsedData, HidP_GetCaps, HidD_FreePreparsedData,
// HidD_GetAttributes and HidD_GetSerialNumberString, of the system's HID
// library; another name: null, ERROR_PROC_NOT_FOUND. HidD_GetAttributes
// works on a handle opened with any access, also none; it fails (FALSE) for
// a device gone or whose USB identity cannot be read.
// BOOLEAN HidD_GetSerialNumberString(HANDLE device, PVOID buffer, ULONG
// bufferLength): the USB serial number string of the device behind a HID
// handle (also one opened with no access), as terminated WCHARs in `buffer` (LPVOID)
// of `bufferLength` bytes, as the device gave it: any characters, none
// checked. FALSE for a device without one, or a handle that is no HID
// device's. The caller gives room for 127 WCHARs, which hold the longest
// string a USB string descriptor can carry and its end.
FARPROC GetProcAddress(HMODULE module, const char* procName);
BOOL FreeLibrary(HMODULE module);

// Device installation services: the present interfaces of one interface
// class (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE), listed when the set is
// made; only the HID class has members beyond Windows. Never block.
// SetupDiEnumDeviceInterfaces ends with ERROR_NO_MORE_ITEMS; the detail
// asked with no buffer gives ERROR_INSUFFICIENT_BUFFER and the size needed;
// a record whose cbSize is wrong: ERROR_INVALID_USER_BUFFER.
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND parent, DWORD flags);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA devInfo, const GUID* classGuid, DWORD memberIndex,
                                 PSP_DEVICE_INTERFACE_DATA interfaceData);
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                      DWORD* requiredSize, PSP_DEVINFO_DATA devInfo);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

// Windows, thread messages and device-change notification. A window
// belongs to the thread that made it; its messages reach it only through
// that thread's GetMessageW and DispatchMessageW.

// A hidden top-level window of the system class "STATIC" (no parent); it
// receives the WM_DEVICECHANGE broadcasts. Another class:
// ERROR_CANNOT_FIND_WND_CLASS. Fails with null.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// On the window's own thread.
BOOL DestroyWindow(HWND window);
// GWLP_WNDPROC (to subclass the window) and GWLP_USERDATA only.
LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrW(HWND window, int index);
LRESULT CallWindowProcW(WNDPROC previous, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// All messages of the calling thread, no filter (window null, range 0, 0).
// Blocks until a posted message or a broadcast to one of the thread's
// windows comes; FALSE for WM_QUIT, once all posted before it are taken;
// -1 on failure. A broadcast's record is valid while its message is
// dispatched. Not alertable.
BOOL GetMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax);
// Runs the window's procedure on the calling thread, which must own it.
LRESULT DispatchMessageW(const MSG* msg);
// From any thread, without blocking, to a thread that has a message queue:
// on Windows one that has made a window or called a message function,
// beyond Windows any thread from its start. Otherwise FALSE,
// ERROR_INVALID_THREAD_ID.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// A window (DEVICE_NOTIFY_WINDOW_HANDLE) registered for one device
// interface class, with a DEV_BROADCAST_DEVICEINTERFACE_W filter: arrivals
// and removals of that class reach it. Fails with null.
HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags);
BOOL UnregisterDeviceNotification(HDEVNOTIFY notification);

// OLE automation strings, from any thread; freeing null does nothing.
BSTR SysAllocStringLen(const wchar_t* text, UINT length);
void SysFreeString(BSTR text);

#endif
