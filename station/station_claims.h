// The station's state folder (--state): a claim per running unit
// (report/claim_file.h) that outlives the station, and the list of the
// claims still to be answered for, replaced whole at each change. A station
// that starts after another one finds that station's units there: a unit
// still running keeps its port busy; a unit gone gets its record if it left
// none, and the board it may have left busy is waited for.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/framework/cstring.h"
#include "station/station.h"

class StationClaims {
 public:
  // A unit of an earlier station, gone: the record to take when it left
  // none in the log, and whether its board may still be busy.
  struct GoneUnit {
    CString port;
    std::optional<nlohmann::ordered_json> record;
    bool boardMayBeBusy = false;
  };

  // Uses the folder `dir`, whose list of claims it reads, and the records'
  // log at `log` (empty: none), where a unit gone may have left its record
  // without a word in its claim; false, after saying why, when the folder
  // cannot be written.
  bool Open(const CString& dir, const StationImage& image, const std::wstring& log = {});
  // Writes the claim of unit `unit` at `port`, before it starts: the path to
  // give it; empty, after saying why, when it cannot be written.
  std::wstring Claim(int unit, const CString& port);
  // The unit ended with `result` and its record was taken: its claim goes,
  // unless its board may still be busy; then it stays, answered for, for
  // the next station to hold the port.
  void Release(int unit, const std::string& result);
  // Looks at the earlier stations' claims: the ports of the units still
  // running go to `running`, the units gone to `gone`, their claims removed.
  void CheckEarlier(std::vector<CString>& running, std::vector<GoneUnit>& gone);

 private:
  // A claim's name, and its unit's port: the list holds both, since on
  // Windows a locked claim cannot be read.
  struct Listed {
    std::wstring name;
    CString port;
  };

  std::wstring PathOf(const std::wstring& name) const { return m_dir + L"/" + name; }
  bool WriteList() const;

  std::wstring m_dir;
  std::wstring m_log;
  std::wstring m_prefix;  // unique to this station's run
  StationImage m_image;
  std::map<int, Listed> m_own;   // by unit
  std::vector<Listed> m_earlier;  // earlier stations' claims, still running
};
