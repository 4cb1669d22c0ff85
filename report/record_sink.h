// Where finished records go: the log, the system log, a unit's JSON lines,
// a test's list.
#pragma once

#include <nlohmann/json_fwd.hpp>

class RecordSink {
 public:
  virtual void Take(const nlohmann::ordered_json& record) = 0;
  // A record its unit already appended to the log itself: only the other
  // destinations (the system log) are still to have it.
  virtual void Logged(const nlohmann::ordered_json& /*record*/) {}

 protected:
  ~RecordSink() = default;
};
