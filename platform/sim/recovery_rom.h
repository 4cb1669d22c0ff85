// The device's recovery ROM as the loader's download sees it: one command
// report (ID 1) with the "BLTC" block announcing the image length, the image
// in data reports (ID 2) padded with 0xDB, then one status input report
// (ID 3). It checks every report against that protocol, reassembles the
// image, and can be told to misbehave.
//
// Writes are counted from 0 over every output report offered: write 0 is the
// command report, write k + 1 is data report k.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/device_model.h"

namespace sim {

class RecoveryRom : public DeviceModel {
 public:
  WriteResult OnOutputReport(std::span<const BYTE> report) override;

  // Faults, set before the download. A faulted write does not reach the
  // protocol: the ROM never saw that report.
  void RefuseWrite(int k, DWORD error);   // WriteFileEx returns FALSE with `error`
  void FailWrite(int k, DWORD error);     // the write completes with `error`
  void ShortWrite(int k, DWORD bytes);    // the write completes with only `bytes` written
  void HoldWrite(int k);                  // the write never completes
  void VanishAfterWrite(int k);           // unplugged (as sim::Unplug) once write k is taken
  void SendNoStatus();
  void SetStatusDelayMs(std::int64_t delayMs);  // after the last data report; default 1 ms

  // What it saw.
  std::vector<std::vector<BYTE>> CommandReports() const;
  int DataReportCount() const;
  int WriteCount() const;                 // every write offered, faulted ones included
  std::vector<BYTE> Image() const;
  std::string ImageSha256Hex() const;
  std::vector<std::string> Violations() const;
  // The whole announced image arrived without a protocol violation.
  bool Complete() const;

 private:
  enum class FaultKind { Refuse, Fail, Short, Hold };
  struct Fault {
    FaultKind kind;
    DWORD value;
  };

  void SetFault(int k, Fault fault);
  // Both return whether the status report is now due.
  bool TakeCommand(int k, std::span<const BYTE> report);
  bool TakeData(int k, std::span<const BYTE> report);
  void Violation(int k, const std::string& text);

  mutable std::mutex m_mutex;
  std::map<int, Fault> m_faults;
  std::optional<int> m_vanishAfter;
  bool m_sendStatus = true;
  std::int64_t m_statusDelayMs = 1;

  int m_writes = 0;
  std::vector<std::vector<BYTE>> m_commandReports;
  std::optional<std::uint32_t> m_announcedLength;
  int m_dataReports = 0;
  std::vector<BYTE> m_image;
  bool m_imageComplete = false;
  std::vector<std::string> m_violations;
};

}  // namespace sim
