// Where finished records go: the log, the system log, a unit's JSON lines,
// a test's list.
#pragma once

#include <nlohmann/json_fwd.hpp>

class RecordSink {
 public:
  virtual void Take(const nlohmann::ordered_json& record) = 0;

 protected:
  ~RecordSink() = default;
};
