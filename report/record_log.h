// A log of records that several loaders may share: one JSON line per
// record, each written whole in one write under an exclusive lock of the
// whole file and then waited for on the disk, so that records never
// interleave; one that cannot be written whole is cut back, so none is
// left in part. The log is opened anew for each record, so that it may be
// rotated by renaming while a station runs: a log renamed away keeps what
// it has and the next record makes the file anew under the log's name.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "platform/framework/cstring.h"
#include "report/record_sink.h"

class RecordLog final : public RecordSink {
 public:
  // Opens the log to append to, made if missing, as an early check that
  // records can go there; false, after saying why on standard error and to
  // the run's listeners, when it cannot be opened.
  bool Open(const CString& path);
  // Whether Open succeeded: the log takes records.
  bool IsOpen() const { return m_open; }
  // Appends `record` as one line; one that cannot be written is said on
  // standard error, and written there itself.
  void Take(const nlohmann::ordered_json& record) override;
  // Appends `line` (a record's JSON line) whole or not at all to the file
  // the log's path names now; the error of the step that failed, if any,
  // and nothing said.
  DWORD Write(const std::string& line) const;

 private:
  CString m_path;
  bool m_open = false;
};
