// A unit's claim, in the station's state folder (--state): a file of JSON
// lines that outlives the station. The station writes the first line, the
// facts a record needs, before it starts the unit; the unit holds an
// exclusive lock of the whole file for its life (so a lock that can be
// taken means the unit is gone), notes the start of its download, its
// record before it tries the log, and then a line saying that the log has
// it, or the record again. The lines' fields are below.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/util/handle.h"

namespace claim_field {
inline constexpr const char* kPort = "port";
inline constexpr const char* kUnit = "unit";
inline constexpr const char* kStartTick = "start_tick";  // GetTickCount64 at the unit's start
inline constexpr const char* kImage = "image";
inline constexpr const char* kImageSize = "image_size";
inline constexpr const char* kImageSha256 = "image_sha256";
inline constexpr const char* kDownload = "download";  // true: the download began
inline constexpr const char* kLogging = "logging";    // the record, before the log is tried
inline constexpr const char* kLogged = "logged";      // true: the record is in the log
inline constexpr const char* kResult = "result";      // beside kLogged: the record's result word
inline constexpr const char* kRecord = "record";      // the record the log would not take
// A station found the unit gone and answered for it: a unit that only now
// takes the lock must not run.
inline constexpr const char* kTakenOver = "taken_over";
}  // namespace claim_field

// Whether a unit's board may still be busy when the unit is gone: it was
// stopped after its download began, so the board may yet leave, come back in
// recovery mode and extract. Its claim stays for the next station, which
// holds the port meanwhile.
bool BoardMayBeBusy(bool downloadBegan, const std::string& result);

class ClaimFile {
 public:
  // Opens the claim at `path`, made if missing; false when it cannot be.
  bool Open(const std::wstring& path);
  // The exclusive lock of the whole file, at once or not at all.
  bool TryLock() const;
  // Its lines that are JSON objects, in order.
  std::vector<nlohmann::ordered_json> Lines() const;
  // Appends `line` whole and waits for the disk.
  bool Append(const nlohmann::ordered_json& line) const;
  // Closes the claim, and with it the lock, then deletes it (at best: a
  // claim left behind is found again, its lines telling what happened).
  void CloseAndDelete();
  // Closes the claim, and with it the lock, and leaves it for a station to
  // find.
  void Close() { m_file.reset(); }

 private:
  std::wstring m_path;
  platform::UniqueFileHandle m_file;
};

// A small file's whole text; nothing when it cannot be read.
std::optional<std::string> ReadSmallFile(const std::wstring& path);
// Replaces the file at `path` with `text` in one step: written whole to a
// file beside it, which then takes its name. False when it cannot be.
bool ReplaceFile(const std::wstring& path, const std::string& text);
