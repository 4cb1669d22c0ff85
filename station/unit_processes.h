// The station's units as processes of this program, each read by a thread
// of its own that posts its lines and its end to the inbox.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "station/inbox.h"
#include "station/station.h"
#include "station/station_claims.h"

// Each unit a process: `program` with "/p PORT", `arguments` and
// "--unit N"; its lines and its end go to the inbox from a thread of its own.
class UnitProcesses final : public UnitLauncher {
 public:
  // `claims`: the state folder's, when the station has one; each unit then
  // gets its claim (--claim), and none starts without one.
  // `image`: the sealed image every unit inherits, or none.
  UnitProcesses(std::wstring program, std::vector<std::wstring> arguments, const platform::SealedImage* image,
                StationInbox& inbox, StationClaims* claims)
      : m_program(std::move(program)),
        m_arguments(std::move(arguments)),
        m_image(image),
        m_inbox(inbox),
        m_claims(claims) {}
  UnitProcesses(const UnitProcesses&) = delete;
  UnitProcesses& operator=(const UnitProcesses&) = delete;
  // Units still running are asked to stop; their threads are waited for.
  ~UnitProcesses();

  bool StartUnit(int unit, const CString& port) override;
  void StopUnit(int unit) override;
  void UnitEnded(int unit, const std::string& result) override;

  // The longest line a unit may write; the rest of a longer one is dropped.
  static constexpr std::size_t kMaxLineBytes = 64 * 1024;

 private:
  struct Running {
    std::unique_ptr<platform::ChildProcess> child;
    std::thread reader;
  };
  std::wstring m_program;
  std::vector<std::wstring> m_arguments;
  const platform::SealedImage* m_image;
  StationInbox& m_inbox;
  StationClaims* m_claims;
  std::map<int, Running> m_units;
};
