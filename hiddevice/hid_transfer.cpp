#include <cstdint>

#include "hiddevice/hiddevice.h"

namespace {

// A cancelled transfer's completion routine still runs, at the thread's
// next alertable wait. It is waited for right after the cancel, so that it
// cannot end the next transfer's wait early with stale results.
constexpr DWORD kCancelDrainLimitMs = 1000;

// The block's hEvent carries the expected count, not an event.
void PrepareOverlapped(OVERLAPPED& overlapped, DWORD expectedBytes) {
  overlapped.Offset = 0;
  overlapped.OffsetHigh = 0;
  overlapped.hEvent = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(expectedBytes));
}

// Only a complete, error-free transfer leaves a non-zero count in Offset.
void RecordCompletion(DWORD errorCode, DWORD bytesTransferred, LPOVERLAPPED overlapped, HANDLE event) {
  const auto expected = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(overlapped->hEvent));
  overlapped->Offset = (errorCode == ERROR_SUCCESS && bytesTransferred == expected) ? bytesTransferred : 0;
  ::SetEvent(event);
}

}  // namespace

void CALLBACK CHidDevice::WriteReportCompletion(DWORD errorCode, DWORD bytesTransferred, LPOVERLAPPED overlapped) {
  RecordCompletion(errorCode, bytesTransferred, overlapped, s_hWriteEvent.get());
}

void CALLBACK CHidDevice::ReadReportCompletion(DWORD errorCode, DWORD bytesTransferred, LPOVERLAPPED overlapped) {
  RecordCompletion(errorCode, bytesTransferred, overlapped, s_hReadEvent.get());
}

std::int32_t CHidDevice::WriteReport(const BYTE* buffer, DWORD length) {
  PrepareOverlapped(m_Overlapped, length);
  ::ResetEvent(s_hWriteEvent.get());
  if (!::WriteFileEx(m_hDevice.get(), buffer, length, &m_Overlapped, &CHidDevice::WriteReportCompletion))
    return static_cast<std::int32_t>(::GetLastError());
  return AwaitTransfer(s_hWriteEvent.get(), kWriteLimitMs);
}

std::int32_t CHidDevice::ReadReport(BYTE* buffer, DWORD length) {
  PrepareOverlapped(m_Overlapped, length);
  ::ResetEvent(s_hReadEvent.get());
  if (!m_hDevice) return static_cast<std::int32_t>(WAIT_TIMEOUT);
  ::Sleep(kPauseBeforeReadMs);
  if (!::ReadFileEx(m_hDevice.get(), buffer, length, &m_Overlapped, &CHidDevice::ReadReportCompletion))
    return static_cast<std::int32_t>(::GetLastError());
  return AwaitTransfer(s_hReadEvent.get(), kReadLimitMs);
}

std::int32_t CHidDevice::AwaitTransfer(HANDLE event, DWORD limitMs) {
  // Alertable, so that the completion routine runs on this thread. A thread
  // that its timer woke may get the processor only after the report came:
  // the transfer is looked for once more before it is cancelled, and one
  // that completes whole while being cancelled still counts.
  if (::WaitForSingleObjectEx(event, limitMs, TRUE) == WAIT_TIMEOUT &&
      ::WaitForSingleObjectEx(event, 0, TRUE) == WAIT_TIMEOUT) {
    ::CancelIo(m_hDevice.get());
    ::WaitForSingleObjectEx(event, kCancelDrainLimitMs, TRUE);
    if (m_Overlapped.Offset == 0) return static_cast<std::int32_t>(WAIT_TIMEOUT);
  }
  return m_Overlapped.Offset != 0 ? static_cast<std::int32_t>(ERROR_SUCCESS) : TRANSFER_INCOMPLETE;
}
