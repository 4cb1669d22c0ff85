// ReadFileEx, WriteFileEx and CancelIo on device handles.
//
// A hidraw write blocks in the kernel until the device took the report; a
// device that stops reading makes each write fail with ETIMEDOUT after
// about 5 s. A write with no time limit of its own therefore still ends
// within that bound, with an error for its routine.
#include "platform/linux/transfers.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>

#include "platform/linux/device_object.h"
#include "platform/linux/thread_context.h"
#include "platform/posix/win32_error.h"

namespace platform::linux_face {
namespace {

constexpr ULONG_PTR kStatusPending = 0x103;
// The kernel's largest HID report; a read buffer one byte longer shows
// whether a report was longer than the caller's buffer, and one more holds
// the ID byte put in front of a report that comes without it.
constexpr std::size_t kLargestReport = 16384;

struct PendingTransfer {
  std::shared_ptr<DeviceObject> device;
  bool isRead;
  BYTE* buffer;
  DWORD length;
  OVERLAPPED* overlapped;
  LPOVERLAPPED_COMPLETION_ROUTINE routine;
};

struct Completion {
  LPOVERLAPPED_COMPLETION_ROUTINE routine;
  DWORD error;
  DWORD bytes;
  OVERLAPPED* overlapped;
};

thread_local std::deque<PendingTransfer> t_pending;
thread_local std::deque<Completion> t_completions;

void Complete(const PendingTransfer& transfer, DWORD error, DWORD bytes) {
  transfer.overlapped->Internal = error;
  transfer.overlapped->InternalHigh = bytes;
  t_completions.push_back({transfer.routine, error, bytes, transfer.overlapped});
}

DWORD TransferError(int error) {
  switch (error) {
    case EIO:
    case ENODEV:
    case ESHUTDOWN:
    case EPIPE:
    case ECONNRESET: return ERROR_DEVICE_NOT_CONNECTED;
    case ETIMEDOUT: return ERROR_SEM_TIMEOUT;
    default: return platform::posix::Win32ErrorFromErrno(error);
  }
}

bool Retry(int error) { return error == EAGAIN || error == EINTR; }

// One whole report into the caller's buffer; false while nothing is there.
// A node whose device is gone fails the read (EIO), a socket whose far end
// is gone ends its stream: both finish the transfer.
bool DoRead(const PendingTransfer& transfer) {
  thread_local std::unique_ptr<BYTE[]> scratch;
  if (!scratch) scratch = std::make_unique<BYTE[]>(kLargestReport + 2);
  const std::size_t idByte = transfer.device->UnnumberedReports() ? 1 : 0;
  scratch[0] = 0;
  ssize_t got = ::read(transfer.device->Fd(), scratch.get() + idByte, kLargestReport + 1);
  if (got < 0 && Retry(errno)) return false;
  if (got > 0) got += static_cast<ssize_t>(idByte);
  if (got < 0) {
    Complete(transfer, TransferError(errno), 0);
  } else if (got == 0) {
    // End of stream: the other side is gone.
    Complete(transfer, ERROR_DEVICE_NOT_CONNECTED, 0);
  } else {
    const auto size = static_cast<std::size_t>(got);
    const std::size_t kept = size < transfer.length ? size : transfer.length;
    std::memcpy(transfer.buffer, scratch.get(), kept);
    Complete(transfer, size > transfer.length ? ERROR_MORE_DATA : ERROR_SUCCESS, static_cast<DWORD>(kept));
  }
  return true;
}

bool DoWrite(const PendingTransfer& transfer) {
  const int fd = transfer.device->Fd();
  const ssize_t put = transfer.device->IsSocket() ? ::send(fd, transfer.buffer, transfer.length, MSG_NOSIGNAL)
                                                  : ::write(fd, transfer.buffer, transfer.length);
  if (put < 0 && Retry(errno)) return false;
  if (put < 0) Complete(transfer, TransferError(errno), 0);
  else Complete(transfer, ERROR_SUCCESS, static_cast<DWORD>(put));
  return true;
}

template <typename Matches>
void CancelPendingWhere(Matches matches) {
  for (auto it = t_pending.begin(); it != t_pending.end();) {
    if (matches(*it)) {
      Complete(*it, ERROR_OPERATION_ABORTED, 0);
      it = t_pending.erase(it);
    } else {
      ++it;
    }
  }
}

BOOL StartTransfer(HANDLE file, bool isRead, BYTE* buffer, DWORD length, OVERLAPPED* overlapped,
                   LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  auto device = Find<DeviceObject>(file);
  if (!device) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (overlapped == nullptr || routine == nullptr || (buffer == nullptr && length != 0)) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  if (isRead ? !device->CanRead() : !device->CanWrite()) return Fail(ERROR_ACCESS_DENIED, FALSE);
  // A device that is gone refuses the transfer at once, as the system does.
  pollfd state{device->Fd(), static_cast<short>(isRead ? POLLIN : POLLOUT), 0};
  if (::poll(&state, 1, 0) == 1 && (state.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 &&
      (state.revents & POLLIN) == 0) {
    return Fail(ERROR_DEVICE_NOT_CONNECTED, FALSE);
  }
  overlapped->Internal = kStatusPending;
  overlapped->InternalHigh = 0;
  t_pending.push_back({std::move(device), isRead, buffer, length, overlapped, routine});
  return TRUE;
}

}  // namespace

bool RunQueuedCompletions() {
  // A transfer on a handle closed meanwhile ends as cancelled.
  CancelPendingWhere([](const PendingTransfer& transfer) { return transfer.device->Closed(); });
  bool ran = false;
  // A routine may start or cancel transfers: take one at a time.
  while (!t_completions.empty()) {
    const Completion next = t_completions.front();
    t_completions.pop_front();
    next.routine(next.error, next.bytes, next.overlapped);
    ran = true;
  }
  return ran;
}

void AppendTransferPolls(std::vector<pollfd>* polls) {
  for (const PendingTransfer& transfer : t_pending) {
    polls->push_back({transfer.device->Fd(), static_cast<short>(transfer.isRead ? POLLIN : POLLOUT), 0});
  }
}

void AttemptTransfers() {
  for (auto it = t_pending.begin(); it != t_pending.end();) {
    if (it->isRead ? DoRead(*it) : DoWrite(*it)) it = t_pending.erase(it);
    else ++it;
  }
}

}  // namespace platform::linux_face

using namespace platform::linux_face;

BOOL ReadFileEx(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPOVERLAPPED overlapped,
                LPOVERLAPPED_COMPLETION_ROUTINE completionRoutine) {
  return StartTransfer(file, true, static_cast<BYTE*>(buffer), bytesToRead, overlapped, completionRoutine);
}

BOOL WriteFileEx(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPOVERLAPPED overlapped,
                 LPOVERLAPPED_COMPLETION_ROUTINE completionRoutine) {
  // The buffer is only read; the pending transfer keeps one pointer type.
  return StartTransfer(file, false, static_cast<BYTE*>(const_cast<void*>(buffer)), bytesToWrite, overlapped,
                       completionRoutine);
}

BOOL CancelIo(HANDLE file) {
  auto device = Find<DeviceObject>(file);
  if (!device) return Fail(ERROR_INVALID_HANDLE, FALSE);
  CancelPendingWhere([&device](const PendingTransfer& transfer) { return transfer.device == device; });
  return TRUE;
}
