// What a virtual HID device does with the reports it is given.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/win32api.h"

namespace sim {

// The outcome of one output report, decided by the device model.
struct WriteResult {
  DWORD error = 0;                    // completion error (0: success)
  std::optional<DWORD> bytes;         // bytes reported as written; default: the whole report
  bool startFails = false;            // WriteFileEx itself returns FALSE with `error`
  bool neverCompletes = false;        // stays pending until cancelled, closed or unplugged
  std::int64_t delayMs = 0;           // completes this many simulated milliseconds later
};

class DeviceModel {
 public:
  virtual ~DeviceModel() = default;

  // Called on the writing thread with no machine lock held, so it may call
  // any sim:: function that does not wait (SendInputReport, Unplug, At...).
  virtual WriteResult OnOutputReport(std::span<const BYTE> report) = 0;

  // The interface this model was plugged in as (0 before), and its report
  // lengths; set by Plug/AddSilently before any report arrives.
  int InterfaceId() const { return m_interfaceId.load(); }
  USHORT InputReportLength() const { return m_inputLength.load(); }
  USHORT OutputReportLength() const { return m_outputLength.load(); }
  void Attach(int interfaceId, USHORT inputLength, USHORT outputLength) {
    m_inputLength = inputLength;
    m_outputLength = outputLength;
    m_interfaceId = interfaceId;
  }

 private:
  std::atomic<int> m_interfaceId{0};
  std::atomic<USHORT> m_inputLength{0};
  std::atomic<USHORT> m_outputLength{0};
};

}  // namespace sim
