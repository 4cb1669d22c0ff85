#include "station/station_claims.h"

#include <algorithm>
#include <cstdint>

#include "platform/base/format.h"
#include "platform/framework/console.h"
#include "report/claim_file.h"
#include "report/exit_status.h"
#include "report/json_line.h"
#include "report/json_read.h"
#include "report/record_builder.h"
#include "report/run_context.h"
#include "report/utf8.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr const wchar_t* kListName = L"claims";

// One claim a line: its name, a tab, its unit's port.
constexpr char kSeparator = '\t';

template <class Listed>
std::vector<Listed> ListedIn(const std::string& text) {
  std::vector<Listed> listed;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    const std::size_t tab = line.find(kSeparator);
    if (tab == std::string::npos) continue;
    // The names are this program's own and the ports the system's, in ASCII.
    const std::string port = line.substr(tab + 1);
    listed.push_back({std::wstring(line.begin(), line.begin() + static_cast<long>(tab)),
                      CString(std::wstring(port.begin(), port.end()).c_str())});
  }
  return listed;
}

CString TextOf(const Json& facts, const char* key) {
  const std::string text = TextAt(facts, key);
  return CString(std::wstring(text.begin(), text.end()).c_str());
}

// Whether the log at `path` holds `record` as its unit wrote it. A log
// renamed away since is not looked in.
bool LogHolds(const std::wstring& path, const Json& record) {
  if (path.empty()) return false;
  const std::optional<std::string> text = ReadSmallFile(path);
  return text && text->find(JsonLine(record)) != std::string::npos;
}

// What a claim a unit left says, once the unit is gone: nothing when the
// claim is empty (its unit removed it) or another station answered for it.
std::optional<StationClaims::GoneUnit> Answer(const std::vector<Json>& lines, const std::wstring& log) {
  if (lines.empty()) return std::nullopt;
  const Json& facts = lines.front();
  StationClaims::GoneUnit gone{TextOf(facts, claim_field::kPort), std::nullopt, false};
  bool downloaded = false;
  bool logged = false;
  std::string result;
  // The record its unit was writing to the log, with no word after it.
  std::optional<Json> logging;
  for (const Json& line : lines) {
    if (line.contains(claim_field::kTakenOver)) return std::nullopt;
    downloaded = downloaded || line.contains(claim_field::kDownload);
    if (const auto record = line.find(claim_field::kLogging); record != line.end() && record->is_object()) {
      logging = *record;
    }
    if (line.contains(claim_field::kLogged)) {
      logged = true;
      logging.reset();
      result = TextAt(line, claim_field::kResult);
      // A record kept before it was taken after all.
      gone.record.reset();
    }
    if (const auto record = line.find(claim_field::kRecord); record != line.end() && record->is_object()) {
      logging.reset();
      gone.record = *record;
      result = TextAt(*record, "result");
    }
  }
  if (logging) {
    // The unit ended between the log and its note: the log may have it.
    result = TextAt(*logging, "result");
    logged = LogHolds(log, *logging);
    if (!logged) gone.record = std::move(logging);
  }
  if (!logged && !gone.record) {
    // It left nothing: it ended without a verdict, as a unit whose input
    // ended would have.
    const auto startTick = static_cast<ULONGLONG>(IntegerAt(facts, claim_field::kStartTick, 0, 0, INT64_MAX));
    const ULONGLONG nowMs = ::GetTickCount64();
    // Ticks count from the machine's start: a claim from before a restart
    // tells no length.
    gone.record =
        RecordOfWhatWasSeen(startTick <= nowMs ? startTick : nowMs, TextOf(facts, claim_field::kImage),
                            static_cast<std::uint64_t>(IntegerAt(facts, claim_field::kImageSize, 0, 0, INT64_MAX)),
                            TextAt(facts, claim_field::kImageSha256), RunContextIn(facts), gone.port, nullptr,
                            kExitInterrupted, ResultWord(kExitInterrupted));
    (*gone.record)["unit"] = IntegerAt(facts, claim_field::kUnit, 1, 1, INT32_MAX);
    result = ResultWord(kExitInterrupted);
  }
  // A unit that reached its verdict left the board done with; one stopped
  // after its download did not.
  gone.boardMayBeBusy = BoardMayBeBusy(downloaded, result);
  return gone;
}

}  // namespace

bool StationClaims::Open(const CString& dir, const StationImage& image, const std::wstring& log) {
  m_dir = dir.str();
  m_log = log;
  m_image = image;
  SYSTEMTIME now{};
  ::GetSystemTime(&now);
  m_prefix = platform::Format(L"claim-%04u%02u%02uT%02u%02u%02u-%lu-", unsigned{now.wYear}, unsigned{now.wMonth},
                              unsigned{now.wDay}, unsigned{now.wHour}, unsigned{now.wMinute}, unsigned{now.wSecond},
                              static_cast<unsigned long>(::GetCurrentProcessId()));
  if (const std::optional<std::string> list = ReadSmallFile(PathOf(kListName))) m_earlier = ListedIn<Listed>(*list);
  if (WriteList()) return true;
  platform::ErrorPrintf(L"kestrumloader: the state folder %s could not be written.\n", dir.GetString());
  return false;
}

bool StationClaims::WriteList() const {
  std::string text;
  const auto add = [&text](const Listed& claim) {
    text += Utf8(claim.name) + kSeparator + Utf8(claim.port.str()) + "\n";
  };
  for (const Listed& claim : m_earlier) add(claim);
  for (const auto& [unit, claim] : m_own) add(claim);
  return ReplaceFile(PathOf(kListName), text);
}

std::wstring StationClaims::Claim(int unit, const CString& port) {
  const std::wstring name = m_prefix + std::to_wstring(unit);
  ClaimFile claim;
  Json facts{{claim_field::kPort, Utf8(port.str())},
             {claim_field::kUnit, unit},
             {claim_field::kStartTick, ::GetTickCount64()},
             {claim_field::kImage, Utf8(m_image.name.str())},
             {claim_field::kImageSize, m_image.size},
             {claim_field::kImageSha256, m_image.sha256}};
  // The record made from the claim, if its unit leaves none, carries them.
  AddRunContext(facts, m_image.context);
  m_own[unit] = {name, port};
  if (claim.Open(PathOf(name)) && claim.Append(facts) && WriteList()) return PathOf(name);
  m_own.erase(unit);
  platform::ErrorPrintf(L"kestrumloader: the claim of unit %d could not be written in %s.\n", unit, m_dir.c_str());
  return {};
}

void StationClaims::Release(int unit, const std::string& result) {
  const auto own = m_own.find(unit);
  if (own == m_own.end()) return;
  ClaimFile claim;
  if (claim.Open(PathOf(own->second.name))) {
    const std::vector<Json> lines = claim.Lines();
    const bool downloaded =
        std::any_of(lines.begin(), lines.end(), [](const Json& line) { return line.contains(claim_field::kDownload); });
    if (BoardMayBeBusy(downloaded, result)) {
      claim.Append({{claim_field::kLogged, true}, {claim_field::kResult, result}});
      claim.Close();
      m_earlier.push_back(own->second);
    } else {
      claim.CloseAndDelete();
    }
  }
  m_own.erase(own);
  WriteList();
}

void StationClaims::CheckEarlier(std::vector<CString>& running, std::vector<GoneUnit>& gone) {
  std::vector<Listed> still;
  for (const Listed& listed : m_earlier) {
    ClaimFile claim;
    if (!claim.Open(PathOf(listed.name))) continue;
    if (!claim.TryLock()) {
      running.push_back(listed.port);
      still.push_back(listed);
      continue;
    }
    if (std::optional<GoneUnit> answer = Answer(claim.Lines(), m_log)) {
      // A unit that takes the lock only now must not run.
      claim.Append({{claim_field::kTakenOver, true}});
      gone.push_back(std::move(*answer));
    }
    claim.CloseAndDelete();
  }
  if (still.size() != m_earlier.size()) {
    m_earlier = std::move(still);
    WriteList();
  }
}
