/*
 * Runs one child process per unit and brings its output to the station's inbox. StartUnit gives
 * each child a reader thread, which posts its lines and then its exit; StopUnit closes the child's
 * input, and UnitEnded joins the thread and drops the entry.
 */
#include "station/unit_processes.h"

#include "platform/base/format.h"
#include "report/error_report.h"

UnitProcesses::~UnitProcesses() {
  // All inputs are closed before the first join, so the units can wind down side by side.
  for (auto& [unit, running] : m_units) running.child->CloseInput();
  for (auto& [unit, running] : m_units) running.reader.join();
}

bool UnitProcesses::StartUnit(int unit, const CString& port) {
  std::vector<std::wstring> arguments{L"/p", port.str()};
  arguments.insert(arguments.end(), m_arguments.begin(), m_arguments.end());
  arguments.insert(arguments.end(), {L"--unit", std::to_wstring(unit)});
  // The claim is taken before the start; without one the unit is not started.
  if (m_claims != nullptr) {
    const std::wstring claim = m_claims->Claim(unit, port);
    if (claim.empty()) return false;
    arguments.insert(arguments.end(), {L"--claim", claim});
  }
  DWORD error = ERROR_SUCCESS;
  std::unique_ptr<platform::ChildProcess> child = platform::StartChildProcess(m_program, arguments, error, m_image);
  if (!child) {
    ReportSystemError(platform::Format(L"unit %d could not be started", unit).c_str(), error);
    return false;
  }
  // Refers to the object, not the pointer, so it stays valid when the pointer moves into m_units.
  platform::ChildProcess& process = *child;
  // Its lines, then its end: the station sees the verdict before the end.
  std::thread reader([&process, unit, this] {
    std::string line;
    while (process.ReadLine(line, kMaxLineBytes)) {
      m_inbox.Post({StationInbox::Message::Kind::kLine, unit, std::move(line), {}});
      line.clear();
    }
    m_inbox.Post({StationInbox::Message::Kind::kExit, unit, {}, process.Wait()});
  });
  m_units.emplace(unit, Running{std::move(child), std::move(reader)});
  return true;
}

void UnitProcesses::StopUnit(int unit) {
  if (const auto running = m_units.find(unit); running != m_units.end()) running->second.child->CloseInput();
}

void UnitProcesses::UnitEnded(int unit, const std::string& result) {
  if (m_claims != nullptr) m_claims->Release(unit, result);
  const auto running = m_units.find(unit);
  if (running == m_units.end()) return;
  // The reader uses the child, so it must finish before the entry goes.
  running->second.reader.join();
  m_units.erase(running);
}
