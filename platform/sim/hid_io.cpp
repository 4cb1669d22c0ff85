// Virtual HID interfaces: plugging, opening, report transfers completed by
// routines queued to the starting thread, and plain files beside them.
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <functional>

#include "platform/base/text_compare.h"
#include "platform/device_classes.h"
#include "platform/posix/regular_file.h"
#include "platform/sim/machine.h"
#include "platform/usb_port.h"

using namespace sim::detail;

namespace {

// Lets a real file live in the same handle table as the simulated objects. Ownership is shared, so
// a caller of FindFile can go on using the file even if its table entry goes meanwhile.
struct FileObject : Object {
  platform::posix::RegularFile file;
};

HANDLE FailOpen(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// Lets a BOOL function set the last error and leave in one statement; FailOpen does the same for
// calls that return a handle.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Finds unplugged interfaces too, since Remove leaves them in the list; callers that need a live
// one test `present` themselves. The unused Lock parameter makes callers show that they hold the
// machine lock.
std::shared_ptr<Interface> FindInterface(Lock&, int id) {
  for (const auto& iface : S().interfaces) {
    if (iface->id == id) return iface;
  }
  return nullptr;
}

// Skips unplugged entries, so after a replug under the same path the new interface is found and
// not the old one. If two present ones share a path, the one added first wins.
std::shared_ptr<Interface> FindPresentInterface(Lock&, std::wstring_view path) {
  for (const auto& iface : S().interfaces) {
    if (iface->present && platform::EqualsIgnoringCase(iface->config.path, path)) return iface;
  }
  return nullptr;
}

// The plain file behind a handle; null with the last error set otherwise
// (`deviceError` when the handle is a device's).
std::shared_ptr<FileObject> FindFile(HANDLE handle, DWORD deviceError) {
  // The lock ends with this function, so the file operation that follows does not hold up the
  // simulated machine.
  Lock lock = LockMachine();
  auto object = FindHandle<FileObject>(lock, handle, Kind::File);
  if (!object) SetLastError(FindHandle<DeviceHandle>(lock, handle, Kind::Device) ? deviceError : ERROR_INVALID_HANDLE);
  return object;
}

// A handle to a real file that `open` opened.
HANDLE AddFile(const std::function<DWORD(platform::posix::RegularFile&)>& open) {
  // The file is opened before the machine lock is taken, and a failed open leaves no entry in the
  // handle table.
  auto file = std::make_shared<FileObject>();
  if (const DWORD error = open(file->file); error != ERROR_SUCCESS) return FailOpen(error);
  Lock lock = LockMachine();
  return AddHandle(lock, Kind::File, file);
}

bool IsDevicePath(std::wstring_view path) { return path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\"); }

// Queues the completion routine to the thread that started the transfer instead of calling it
// here, where the machine lock is held. Callers take the transfer out of the pending list first,
// or never put it there, so it completes once.
void Complete(Lock& lock, const Transfer& transfer, DWORD error, DWORD bytes) {
  QueueApc(lock, *transfer.thread, Apc{transfer.routine, error, bytes, transfer.overlapped});
}

// Hands queued input reports to pending reads, oldest first on both sides.
void DeliverInput(Lock& lock, Interface& iface) {
  auto& pending = S().pending;
  while (!iface.input.empty()) {
    const auto read = std::find_if(pending.begin(), pending.end(), [&iface](const Transfer& transfer) {
      return transfer.isRead && transfer.interfaceId == iface.id;
    });
    // With no read waiting, the report stays in the interface's queue; the next ReadFileEx calls
    // this function again and picks it up.
    if (read == pending.end()) return;
    // A copy, because erasing the entry on the next line would leave a reference dangling.
    const Transfer transfer = *read;
    pending.erase(read);
    const std::vector<BYTE> report = std::move(iface.input.front());
    iface.input.pop_front();
    // A report longer than the buffer gives what fits and ERROR_MORE_DATA,
    // as a message-mode read does on the system; the rest is dropped.
    const std::size_t kept = std::min<std::size_t>(report.size(), transfer.length);
    std::copy_n(report.begin(), kept, transfer.buffer);
    // A 64-byte report for a 16-byte buffer completes with ERROR_MORE_DATA and 16 bytes; one of 16
    // bytes or fewer completes with ERROR_SUCCESS and its own length.
    Complete(lock, transfer, report.size() > transfer.length ? ERROR_MORE_DATA : ERROR_SUCCESS,
             static_cast<DWORD>(kept));
  }
}

// The checks every overlapped transfer passes before it starts; null with
// the last error set when it cannot start.
std::shared_ptr<DeviceHandle> CheckTransfer(Lock& lock, HANDLE handle, const void* buffer, DWORD length,
                                            LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE routine,
                                            DWORD access) {
  auto device = FindHandle<DeviceHandle>(lock, handle, Kind::Device);
  DWORD error = ERROR_SUCCESS;
  // The handle is tested first because the later conditions look into `device`. The order also
  // decides which error is reported when several apply: a bad argument hides missing access, and
  // missing access hides an unplugged device.
  if (!device) {
    error = ERROR_INVALID_HANDLE;
  } else if (overlapped == nullptr || routine == nullptr || (buffer == nullptr && length > 0) ||
             !device->overlapped) {
    error = ERROR_INVALID_PARAMETER;
  } else if ((device->access & access) == 0) {
    // `access` is the one right the transfer needs, GENERIC_READ or GENERIC_WRITE. A handle opened
    // with no access at all therefore fails here for both directions.
    error = ERROR_ACCESS_DENIED;
  } else if (!device->iface->present) {
    error = ERROR_DEVICE_NOT_CONNECTED;
  }
  if (error == ERROR_SUCCESS) return device;
  SetLastError(error);
  return nullptr;
}

Transfer NewTransfer(Lock& lock, ThreadState& self, HANDLE handle, const DeviceHandle& device, bool isRead,
                     BYTE* buffer, DWORD length, LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  // The serial number is unique to this transfer, so a delayed completion can find it again even
  // if the caller has since reused the same handle and OVERLAPPED. The shared thread pointer keeps
  // the thread's state alive while the transfer refers to it.
  return Transfer{S().nextSerial++, device.iface->id, handle, SharedThread(lock, self), isRead, buffer, length,
                  overlapped, routine};
}

void CompleteLater(Lock& lock, std::uint64_t serial, std::int64_t delayMs, DWORD error, DWORD bytes) {
  // Only the serial, the error and the byte count are captured. The transfer itself is looked up
  // when the time comes, because it may have been cancelled or its device unplugged before then.
  Schedule(lock, S().nowMs + delayMs, [serial, error, bytes] {
    Lock later = LockMachine();
    auto& pending = S().pending;
    const auto it = std::find_if(pending.begin(), pending.end(),
                                 [serial](const Transfer& transfer) { return transfer.serial == serial; });
    if (it == pending.end()) return;  // cancelled meanwhile
    const Transfer transfer = *it;
    pending.erase(it);
    Complete(later, transfer, error, bytes);
  });
}

// "VID_15A2&PID_004F" from a HID path, for the USB device's own name.
std::wstring UsbIds(std::wstring path) {
  // The keys below are in upper case while HidPath writes "vid_" and "pid_" in lower case, so the
  // path is folded before the search.
  for (wchar_t& c : path) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  const auto field = [&path](std::wstring_view key) {
    const std::size_t at = path.find(key);
    // A missing key gives "0000" and not an error, so an empty path yields "VID_0000&PID_0000". A
    // path that ends early gives as many digits as it has.
    return at == std::wstring::npos ? std::wstring(L"0000") : path.substr(at + key.size(), 4);
  };
  return L"VID_" + field(L"VID_") + L"&PID_" + field(L"PID_");
}

int AddInterface(sim::HidInterface config) {
  Lock lock = LockMachine();
  auto iface = std::make_shared<Interface>();
  // Ids count up from 1, which leaves 0 for a model that was never plugged in. They depend on the
  // list never shrinking: erasing an entry would give a later interface an id already in use.
  iface->id = static_cast<int>(S().interfaces.size()) + 1;
  // Must come before `config` is moved away, and before the interface is in the list, so that the
  // model knows its id and lengths before any report can reach it.
  if (config.model) config.model->Attach(iface->id, config.inputReportLength, config.outputReportLength);
  iface->config = std::move(config);
  S().interfaces.push_back(iface);
  return iface->id;
}

}  // namespace

namespace sim::detail {

void DropTransfersOf(Lock&, const ThreadState& thread) {
  // Removes the transfers without completing them: no routine is queued, unlike in
  // CancelTransfers.
  std::erase_if(S().pending, [&thread](const Transfer& transfer) { return transfer.thread.get() == &thread; });
}

// A null `onlyThread` cancels the handle's transfers of every thread. They are first collected and
// removed, then completed with `error` and zero bytes, so that nothing is queued while the pending
// list is being rearranged.
void CancelTransfers(Lock& lock, HANDLE handle, const ThreadState* onlyThread, DWORD error) {
  std::vector<Transfer> cancelled;
  std::erase_if(S().pending, [&](const Transfer& transfer) {
    if (transfer.handle != handle || (onlyThread != nullptr && transfer.thread.get() != onlyThread)) return false;
    cancelled.push_back(transfer);
    return true;
  });
  for (const Transfer& transfer : cancelled) Complete(lock, transfer, error, 0);
}

}  // namespace sim::detail

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  if (fileName == nullptr) return FailOpen(ERROR_INVALID_PARAMETER);
  // A file to append to is a real one, never a device, whatever its name.
  if (creationDisposition == OPEN_ALWAYS && (desiredAccess & ~FILE_WRITE_DATA) == (GENERIC_READ | FILE_APPEND_DATA)) {
    // The condition above masks this right out, so requests with and without it both arrive here.
    // Any other extra right makes the comparison fail and falls through to the refusal below.
    const bool cuttable = (desiredAccess & FILE_WRITE_DATA) != 0;
    return AddFile(
        [fileName, cuttable](platform::posix::RegularFile& file) { return file.OpenForAppending(fileName, cuttable); });
  }
  // Otherwise only existing files and devices are opened.
  if (creationDisposition != OPEN_EXISTING) return FailOpen(ERROR_INVALID_PARAMETER);
  {
    // This lock covers the search for a device and the creation of its handle, so an unplug cannot
    // come between them. It ends with the block, before a plain file is opened.
    Lock lock = LockMachine();
    if (auto iface = FindPresentInterface(lock, fileName)) {
      // Only read or write access is refused. A handle asking for neither still opens, which is
      // enough for the HidD calls that query the device.
      if ((desiredAccess & (GENERIC_READ | GENERIC_WRITE)) != 0 && !iface->config.opensForReadWrite) {
        return FailOpen(ERROR_ACCESS_DENIED);
      }
      // A caller that will not share writing cannot open an interface held elsewhere; one that
      // passes FILE_SHARE_WRITE still can.
      if ((shareMode & FILE_SHARE_WRITE) == 0 && iface->heldElsewhere) return FailOpen(ERROR_SHARING_VIOLATION);
      auto device = std::make_shared<DeviceHandle>();
      // The handle shares ownership of the interface, so it still refers to a valid object after
      // an unplug, and each later call can read `present` to see that the device is gone.
      device->iface = std::move(iface);
      device->access = desiredAccess;
      device->overlapped = (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
      return AddHandle(lock, Kind::Device, device);
    }
    // A device path with no present interface ends here, so it is never looked for among the real
    // files.
    if (IsDevicePath(fileName)) return FailOpen(ERROR_FILE_NOT_FOUND);
  }
  // Existing files are only read.
  if ((desiredAccess & ~GENERIC_READ) != 0) return FailOpen(ERROR_ACCESS_DENIED);
  // The lambda keeps only the caller's pointer to the name, which is enough because AddFile runs
  // it before returning.
  return AddFile([fileName](platform::posix::RegularFile& file) { return file.OpenForReading(fileName); });
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  const auto object = FindFile(file, ERROR_INVALID_FUNCTION);
  // FindFile has already set the last error, so it must not be overwritten here.
  if (!object) return FALSE;
  if (size == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::uint64_t length = 0;
  DWORD error = ERROR_SUCCESS;
  if (!object->file.Size(&length, &error)) return Fail(error);
  size->QuadPart = static_cast<LONGLONG>(length);
  return TRUE;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, LPOVERLAPPED overlapped) {
  // Devices are read with ReadFileEx only.
  const auto object = FindFile(file, ERROR_INVALID_PARAMETER);
  if (!object) return FALSE;
  if (overlapped != nullptr || (buffer == nullptr && bytesToRead > 0)) return Fail(ERROR_INVALID_PARAMETER);
  DWORD got = 0;
  DWORD error = ERROR_SUCCESS;
  const bool ok = object->file.Read(buffer, bytesToRead, &got, &error);
  // The count is stored even when the read failed, and a null `bytesRead` is accepted.
  if (bytesRead != nullptr) *bytesRead = got;
  return ok ? TRUE : Fail(error);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten, LPOVERLAPPED overlapped) {
  // Devices are written with WriteFileEx only.
  const auto object = FindFile(file, ERROR_INVALID_PARAMETER);
  // Without a plain file behind the handle, FindFile has set the error; otherwise the file's own
  // result is passed on unchanged. The file functions below follow the same pattern.
  return object ? object->file.Write(buffer, bytesToWrite, bytesWritten, overlapped) : FALSE;
}

BOOL LockFileEx(HANDLE file, DWORD flags, DWORD, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped) {
  const auto object = FindFile(file, ERROR_INVALID_PARAMETER);
  return object ? object->file.Lock(flags, bytesLow, bytesHigh, overlapped) : FALSE;
}

BOOL UnlockFileEx(HANDLE file, DWORD, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped) {
  const auto object = FindFile(file, ERROR_INVALID_PARAMETER);
  return object ? object->file.Unlock(bytesLow, bytesHigh, overlapped) : FALSE;
}

BOOL FlushFileBuffers(HANDLE file) {
  const auto object = FindFile(file, ERROR_INVALID_PARAMETER);
  return object ? object->file.Flush() : FALSE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPointer, DWORD moveMethod) {
  const auto object = FindFile(file, ERROR_INVALID_PARAMETER);
  return object ? object->file.Seek(distance.QuadPart, newPointer, moveMethod) : FALSE;
}

BOOL SetEndOfFile(HANDLE file) {
  const auto object = FindFile(file, ERROR_INVALID_PARAMETER);
  return object ? object->file.Cut() : FALSE;
}

// Puts the read at the end of the pending list, then lets DeliverInput match reads with reports.
// If a report is already waiting, the completion is queued before this returns; otherwise the read
// stays pending until a report, a cancel or an unplug. TRUE means started, not finished.
BOOL ReadFileEx(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPOVERLAPPED overlapped,
                LPOVERLAPPED_COMPLETION_ROUTINE completionRoutine) {
  Lock lock = LockMachine();
  ThreadState& self = RequireSimulatedThread(lock, "ReadFileEx");
  const auto device = CheckTransfer(lock, file, buffer, bytesToRead, overlapped, completionRoutine, GENERIC_READ);
  if (!device) return FALSE;
  S().pending.push_back(NewTransfer(lock, self, file, *device, true, static_cast<BYTE*>(buffer), bytesToRead,
                                    overlapped, completionRoutine));
  // Needed for reports that arrived while no read was pending; without it they would wait until
  // the next one was sent.
  DeliverInput(lock, *device->iface);
  return TRUE;
}

// Checks the transfer, asks the device model for the outcome, then takes one of four ways: refuse
// to start, complete at once, complete later, or stay pending. Like a read, a started write
// reports its result through the completion routine.
BOOL WriteFileEx(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPOVERLAPPED overlapped,
                 LPOVERLAPPED_COMPLETION_ROUTINE completionRoutine) {
  Lock lock = LockMachine();
  ThreadState& self = RequireSimulatedThread(lock, "WriteFileEx");
  const auto device = CheckTransfer(lock, file, buffer, bytesToWrite, overlapped, completionRoutine, GENERIC_WRITE);
  if (!device) return FALSE;
  // The model runs without the machine lock so that it may plug, unplug
  // and send input; the report stays the caller's until this returns.
  const std::shared_ptr<sim::DeviceModel> model = device->iface->config.model;
  // An interface without a model keeps these defaults: the write succeeds at once with its full
  // length.
  sim::WriteResult result;
  if (model) {
    // The local `device` and `model` pointers keep both objects alive while the lock is free,
    // whatever the model does to the machine.
    lock.unlock();
    result = model->OnOutputReport({static_cast<const BYTE*>(buffer), bytesToWrite});
    lock.lock();
  }
  // Leaves before a transfer exists, so no completion routine is queued for a write that did not
  // start.
  if (result.startFails) return Fail(result.error);
  // For a 64-byte report, success without a count gives 64, an error without a count gives 0, and
  // a model that claims 100 is cut to 64.
  const DWORD bytes = std::min(result.bytes.value_or(result.error == ERROR_SUCCESS ? bytesToWrite : 0), bytesToWrite);
  // The buffer is null because the model has already seen the report; nothing reads the caller's
  // bytes after this.
  const Transfer transfer =
      NewTransfer(lock, self, file, *device, false, nullptr, bytesToWrite, overlapped, completionRoutine);
  if (result.neverCompletes || result.delayMs > 0) {
    S().pending.push_back(transfer);
    // `neverCompletes` wins over a delay: no completion is scheduled, and the transfer stays
    // listed until it is cancelled, dropped with its thread or ended by an unplug.
    if (!result.neverCompletes) CompleteLater(lock, transfer.serial, result.delayMs, result.error, bytes);
  } else {
    Complete(lock, transfer, result.error, bytes);
  }
  return TRUE;
}

BOOL CancelIo(HANDLE file) {
  Lock lock = LockMachine();
  ThreadState& self = RequireSimulatedThread(lock, "CancelIo");
  // Plain files are accepted too, though they never have pending transfers, so for them the call
  // succeeds without doing anything.
  if (!FindHandle<DeviceHandle>(lock, file, Kind::Device) && !FindHandle<FileObject>(lock, file, Kind::File)) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  // Passing `self` limits the cancel to transfers the calling thread started; those of other
  // threads on the same handle go on.
  CancelTransfers(lock, file, &self, ERROR_OPERATION_ABORTED);
  return TRUE;
}

namespace sim {

std::wstring HidPath(USHORT vid, USHORT pid, int instance) {
  wchar_t path[128];
  // The middle number mixes both ids, so different devices usually differ there as well. For vid
  // 0x15A2 and pid 0x004F it is 0x15A215A2 ^ 0x0004F0ED = 0x15A6E54F, and instance 1 gives
  // "#7&15a6e54f&0&0001#". The same arguments always give the same path.
  std::swprintf(path, std::size(path), L"\\\\?\\hid#vid_%04x&pid_%04x#7&%x&0&%04x#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                static_cast<unsigned>(vid), static_cast<unsigned>(pid),
                static_cast<unsigned>(vid) * 0x10001u ^ static_cast<unsigned>(pid) * 0x1003u,
                static_cast<unsigned>(instance));
  return path;
}

std::wstring UsbDeviceName(int id) {
  Lock lock = LockMachine();
  const auto iface = FindInterface(lock, id);
  // An unknown id does not fail; it gets a name with "0000" for both ids. The decimal id in the
  // last part keeps two devices with equal ids apart.
  const std::wstring ids = UsbIds(iface ? iface->config.path : L"");
  return L"\\\\?\\USB#" + ids + L"#5&1f2e3d4c&0&" + std::to_wstring(id) + L"#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
}

int AddSilently(HidInterface iface) { return AddInterface(std::move(iface)); }

int Plug(HidInterface iface) {
  const int id = AddInterface(std::move(iface));
  // The interface is in the list before either broadcast, so a listener that looks for devices in
  // response finds it. Both broadcasts run after AddInterface has let go of the lock.
  BroadcastWithoutRecord(DBT_DEVNODES_CHANGED);
  BroadcastInterface(DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_USB_DEVICE, UsbDeviceName(id));
  return id;
}

// False when there was nothing present to remove.
bool Remove(int id) {
  Lock lock = LockMachine();
  const auto iface = FindInterface(lock, id);
  if (!iface || !iface->present) return false;
  // The entry is marked and kept, not erased: open handles still point to it, ids depend on the
  // list's length, and UsbPortOfDeviceRecord looks up devices that are gone.
  iface->present = false;
  // Reports that no read had fetched are lost with the device.
  iface->input.clear();
  std::vector<Transfer> orphaned;
  std::erase_if(S().pending, [&](const Transfer& transfer) {
    if (transfer.interfaceId != id) return false;
    orphaned.push_back(transfer);
    return true;
  });
  // Every thread's transfers on every handle of this interface end with an error, so no caller is
  // left waiting for a device that is gone.
  for (const Transfer& transfer : orphaned) Complete(lock, transfer, ERROR_DEVICE_NOT_CONNECTED, 0);
  return true;
}

// Does the same as Unplug but broadcasts nothing, so the program learns of it only from failing
// transfers or its own search.
void VanishSilently(int id) { Remove(id); }

void HoldElsewhere(int id, bool held) {
  Lock lock = LockMachine();
  if (const auto iface = FindInterface(lock, id)) iface->heldElsewhere = held;
}

void Unplug(int id) {
  // A second unplug, or an unknown id, stops here, so one removal is announced only once.
  if (!Remove(id)) return;
  BroadcastInterface(DBT_DEVICEREMOVECOMPLETE, GUID_DEVINTERFACE_USB_DEVICE, UsbDeviceName(id));
  BroadcastWithoutRecord(DBT_DEVNODES_CHANGED);
}

void SendInputReport(int interfaceId, std::vector<BYTE> report, std::int64_t delayMs) {
  Lock lock = LockMachine();
  if (delayMs > 0) {
    // When the delay is over, the function runs again without one and looks the interface up
    // afresh, so a report that falls due after an unplug is dropped. The lambda is mutable because
    // it gives its report away, which makes it good for a single run.
    Schedule(lock, S().nowMs + delayMs,
             [interfaceId, report = std::move(report)]() mutable { SendInputReport(interfaceId, std::move(report)); });
    return;
  }
  const auto iface = FindInterface(lock, interfaceId);
  if (!iface || !iface->present) return;
  // Joins the queue behind earlier reports instead of going straight to a read, which keeps the
  // order of arrival.
  iface->input.push_back(std::move(report));
  DeliverInput(lock, *iface);
}

int OpenDeviceHandles(int interfaceId) {
  Lock lock = LockMachine();
  return static_cast<int>(std::count_if(S().handles.begin(), S().handles.end(), [interfaceId](const auto& entry) {
    // The kind is tested before the cast, because the table also holds objects of other types.
    // Handles still open on an unplugged interface are counted too.
    return entry.second.kind == Kind::Device &&
           static_cast<const DeviceHandle&>(*entry.second.object).iface->id == interfaceId;
  }));
}

}  // namespace sim

namespace platform {

CString UsbPortOfHidInterface(const CString& interfacePath) {
  Lock lock = LockMachine();
  const auto iface = FindPresentInterface(lock, interfacePath.str());
  // Present interfaces only; an empty result means either no such interface or one configured
  // without a port.
  return iface ? CString(iface->config.port) : CString();
}

std::optional<double> UsbSpeedOfHidInterface(const CString& interfacePath) {
  Lock lock = LockMachine();
  const auto iface = FindPresentInterface(lock, interfacePath.str());
  return iface ? std::optional(iface->config.speedMbps) : std::nullopt;
}

CString UsbPortOfDeviceRecord(const CString& recordName) {
  std::vector<std::pair<int, std::wstring>> ports;
  {
    // The ids and ports are copied out first because UsbDeviceName takes the machine lock itself
    // and must not be called while it is held here.
    Lock lock = LockMachine();
    for (const auto& iface : S().interfaces) ports.emplace_back(iface->id, iface->config.port);
  }
  // Gone interfaces too: a removal names a device that is no longer there.
  for (const auto& [id, port] : ports) {
    if (platform::EqualsIgnoringCase(sim::UsbDeviceName(id), recordName.str())) return CString(port);
  }
  return {};
}

bool UsbDevicePresentAt(const CString& port) {
  Lock lock = LockMachine();
  // Unlike paths, ports are compared exactly, including upper and lower case.
  return std::any_of(S().interfaces.begin(), S().interfaces.end(),
                     [&port](const auto& iface) { return iface->present && iface->config.port == port.str(); });
}

}  // namespace platform
