// The station (/w): checks the image once, opens the log, and serves its
// ports until stopped or until its units are done.
#pragma once

#include <optional>
#include <vector>

#include "platform/framework/cstring.h"

struct StationOptions {
  CString image;               // the file every unit sends
  std::vector<CString> ports;  // the ports served; none: every port
  std::optional<int> units;    // how many units end it; none: until stopped
  std::optional<CString> logFile;
  std::optional<CString> stateDir;  // the claims of its units, which outlive it
  std::optional<CString> metricsFile;  // the figures for the plant's monitoring
  std::optional<CString> onResult;  // the command run after each record
  bool journal = false;  // each record to the system log as well
  bool json = false;     // JSON lines instead of the table or plain lines
  std::optional<int> confirmSeconds;  // each unit's --confirm
  std::vector<CString> keys;  // --key: the image's signature is checked once, here
  std::vector<CString> tags;  // --tag KEY=VALUE, for every unit's record
};

// The program's exit status.
int ServeStation(const StationOptions& options);
