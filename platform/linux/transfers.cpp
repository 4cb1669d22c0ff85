// ReadFileEx, WriteFileEx and CancelIo on device handles.
//
// On the normal path a transfer costs one system call: the read or write,
// tried as it starts. A device that is gone shows in that call's error.
// A hidraw write blocks in the kernel until the device took the report; a
// device that stops reading makes each write fail with ETIMEDOUT after
// about 5 s. A write with no time limit of its own therefore still ends
// within that bound, with an error for its routine.
#include "platform/linux/transfers.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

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

// A thread's transfers, in vectors that keep their room: after the first
// transfers of a thread, starting and completing one allocates nothing.
// One thread-local object, reached once per call, since each thread-local
// with a destructor costs a check on every access.
struct ThreadTransfers {
  std::vector<PendingTransfer> pending;
  std::vector<Completion> completions;
  // The completions before this one have run.
  std::size_t completionsRun = 0;
  std::unique_ptr<BYTE[]> readScratch;
};

ThreadTransfers& Mine() {
  thread_local ThreadTransfers transfers;
  return transfers;
}

void Complete(const PendingTransfer& transfer, DWORD error, DWORD bytes) {
  transfer.overlapped->Internal = error;
  transfer.overlapped->InternalHigh = bytes;
  Mine().completions.push_back({transfer.routine, error, bytes, transfer.overlapped});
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

enum class Attempt { Blocked, Completed, Refused };

// A failed call finishes the transfer with its error. Only at the start
// does a device that is gone refuse the transfer, as the system does: hidraw
// fails a write to such a node with ENODEV before it tries anything, and a
// read with nothing queued with EIO.
Attempt Failed(const PendingTransfer& transfer, int error, bool starting) {
  if (starting && (error == ENODEV || (transfer.isRead && error == EIO))) return Attempt::Refused;
  Complete(transfer, TransferError(error), 0);
  return Attempt::Completed;
}

// One whole report into the caller's buffer. A socket whose far end is
// gone ends its stream, which finishes the transfer.
Attempt DoRead(const PendingTransfer& transfer, bool starting) {
  std::unique_ptr<BYTE[]>& scratch = Mine().readScratch;
  if (!scratch) scratch = std::make_unique<BYTE[]>(kLargestReport + 2);
  const std::size_t idByte = transfer.device->UnnumberedReports() ? 1 : 0;
  scratch[0] = 0;
  ssize_t got = ::read(transfer.device->Fd(), scratch.get() + idByte, kLargestReport + 1);
  if (got < 0 && Retry(errno)) return Attempt::Blocked;
  if (got < 0) return Failed(transfer, errno, starting);
  if (got == 0) {
    Complete(transfer, ERROR_DEVICE_NOT_CONNECTED, 0);
  } else {
    const auto size = static_cast<std::size_t>(got) + idByte;
    const std::size_t kept = size < transfer.length ? size : transfer.length;
    std::memcpy(transfer.buffer, scratch.get(), kept);
    Complete(transfer, size > transfer.length ? ERROR_MORE_DATA : ERROR_SUCCESS, static_cast<DWORD>(kept));
  }
  return Attempt::Completed;
}

Attempt DoWrite(const PendingTransfer& transfer, bool starting) {
  const int fd = transfer.device->Fd();
  const ssize_t put = transfer.device->IsSocket() ? ::send(fd, transfer.buffer, transfer.length, MSG_NOSIGNAL)
                                                  : ::write(fd, transfer.buffer, transfer.length);
  if (put < 0 && Retry(errno)) return Attempt::Blocked;
  if (put < 0) return Failed(transfer, errno, starting);
  Complete(transfer, ERROR_SUCCESS, static_cast<DWORD>(put));
  return Attempt::Completed;
}

Attempt Try(const PendingTransfer& transfer, bool starting) {
  return transfer.isRead ? DoRead(transfer, starting) : DoWrite(transfer, starting);
}

template <typename Matches>
void CancelPendingWhere(std::vector<PendingTransfer>& pending, Matches matches) {
  for (auto it = pending.begin(); it != pending.end();) {
    if (matches(*it)) {
      Complete(*it, ERROR_OPERATION_ABORTED, 0);
      it = pending.erase(it);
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
  overlapped->Internal = kStatusPending;
  overlapped->InternalHigh = 0;
  PendingTransfer transfer{std::move(device), isRead, buffer, length, overlapped, routine};
  // Transfers of one direction on a device keep their order: one behind a
  // pending one waits its turn.
  std::vector<PendingTransfer>& pending = Mine().pending;
  const bool queued = std::any_of(pending.begin(), pending.end(), [&transfer](const PendingTransfer& earlier) {
    return earlier.device == transfer.device && earlier.isRead == transfer.isRead;
  });
  if (!queued) {
    const Attempt attempt = Try(transfer, true);
    if (attempt == Attempt::Refused) return Fail(ERROR_DEVICE_NOT_CONNECTED, FALSE);
    if (attempt == Attempt::Completed) return TRUE;
  }
  pending.push_back(std::move(transfer));
  return TRUE;
}

}  // namespace

bool RunQueuedCompletions() {
  // A transfer on a handle closed meanwhile ends as cancelled.
  ThreadTransfers& mine = Mine();
  CancelPendingWhere(mine.pending, [](const PendingTransfer& transfer) { return transfer.device->Closed(); });
  bool ran = false;
  // A routine may start or cancel transfers, which queues more, and may wait
  // alertably, which runs the rest here: each is taken before it runs.
  while (mine.completionsRun < mine.completions.size()) {
    const Completion next = mine.completions[mine.completionsRun++];
    next.routine(next.error, next.bytes, next.overlapped);
    ran = true;
  }
  mine.completions.clear();
  mine.completionsRun = 0;
  return ran;
}

void AppendTransferPolls(std::vector<pollfd>* polls) {
  for (const PendingTransfer& transfer : Mine().pending) {
    polls->push_back({transfer.device->Fd(), static_cast<short>(transfer.isRead ? POLLIN : POLLOUT), 0});
  }
}

bool AttemptReadyTransfers(const pollfd* polled) {
  std::vector<PendingTransfer>& pending = Mine().pending;
  bool finished = false;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (polled[i].revents != 0 && Try(pending[i], false) == Attempt::Completed) {
      finished = true;
    } else {
      if (kept != i) pending[kept] = std::move(pending[i]);
      ++kept;
    }
  }
  pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(kept), pending.end());
  return finished;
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
  CancelPendingWhere(Mine().pending, [&device](const PendingTransfer& transfer) { return transfer.device == device; });
  return TRUE;
}
