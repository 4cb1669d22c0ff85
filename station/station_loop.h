// The station at work: its units, the devices the monitor sees and the
// stop requests, all brought to the station's one thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/sealed_image.h"
#include "station/held_records.h"
#include "station/inbox.h"
#include "station/station.h"
#include "station/station_claims.h"

// Where the station learns which devices are present, and when that may
// have changed.
class DeviceSource {
 public:
  virtual ~DeviceSource() = default;
  // Starts telling `changes`; the system's error when it cannot.
  virtual DWORD Open(DeviceChanges& changes) = 0;
  virtual std::vector<PresentDevice> Present() = 0;
  virtual void Close() = 0;
};

struct StationSetup {
  StationImage image;
  std::vector<CString> ports;  // none: every port
  std::optional<int> units;
  std::wstring unitProgram;
  std::vector<std::wstring> unitArguments;
  // What each unit inherits: the image, sealed; none in tests whose units
  // read nothing.
  const platform::SealedImage* sealedImage = nullptr;
  // Whether the view counts down between events (a table on a terminal).
  bool ticks = false;
  // The state folder's claims (--state), or none.
  StationClaims* claims = nullptr;
  // --on-result: the command run after each record.
  std::optional<CString> onResult;
};

// Runs the station until it has finished; its exit status.
int DriveStation(const StationSetup& setup, StationInbox& inbox, DeviceSource& devices, StationView& view,
                 HeldRecords& records);
