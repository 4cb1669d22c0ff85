// The command line: /f <file> names the firmware image, /? /h -h --help ask
// for the usage text, /v -v --version for the name and version, /q -q turn
// the status line off, /p <port> chooses a device and /l lists them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/framework/cstring.h"
#include "report/run_context.h"

// What the command line asks to be printed instead of a run, in its order.
enum class Printout { kUsage, kVersion };

// What a run does besides loading the image: /p <port> names the device's
// USB port (the last one given wins), /l lists the devices present instead
// of loading, /q keeps the status line off, /j makes standard output JSON
// lines and --log <file> appends the run's record to the file.
struct RunOptions {
  CString port;
  // /w (-w, --watch): the station, at every port of /p (all given), or at
  // every port; --units N ends it after N units.
  bool watch = false;
  std::vector<CString> ports;
  std::optional<int> units;
  // --journal: each record goes to the system log as well.
  bool journal = false;
  // --unit N and --image-sha256 HEX: this run is unit N of a station, which
  // checked the image and gives its digest.
  int unit = 0;
  std::string imageSha256;
  // --image-handle NAME and --image-length BYTES: a unit's image is its
  // station's sealed copy (platform/sealed_image.h), not the file.
  std::optional<CString> imageHandle;
  std::optional<std::uint64_t> imageLength;
  // --key PEM (repeatable): the image must come with IMAGE.sig, made by one
  // of these keys. --key-sha256 HEX: a unit's station verified the image
  // with the key of this fingerprint.
  std::vector<CString> keys;
  std::string keySha256;
  // --tag KEY=VALUE (repeatable), each as given, its key checked.
  std::vector<CString> tags;
  // --state DIR: the station's claims of its running units, which outlive
  // it; --claim FILE: a unit's own claim there.
  std::optional<CString> stateDir;
  std::optional<CString> claimFile;
  // --metrics FILE: the station's figures for the plant's monitoring.
  std::optional<CString> metricsFile;
  // --on-result COMMAND: run after each record (report/result_hook.h).
  std::optional<CString> onResult;
  // --confirm SECONDS: after the update, a wait of up to SECONDS for the
  // board in normal operation at its port.
  std::optional<int> confirmSeconds;
  // The option whose value could not be taken, for the message; empty when
  // every one could.
  CString badOption;
  // What the bad option takes, for the message; empty when the manual page
  // alone says it.
  std::wstring badOptionTakes;
  bool list = false;
  bool quiet = false;
  bool json = false;
  std::optional<CString> logFile;  // as given, even empty
  std::vector<Printout> printouts;
};

// Sets `fileName` from the last file option and `options` from the others,
// printing nothing; false when the program is to stop after its printouts
// (help or version asked for, or no arguments).
bool ReadCommandLine(int argc, wchar_t* argv[], CString& fileName, RunOptions& options);
// A run's context with the tags of --tag, as given, in UTF-8.
RunContext TaggedContext(const std::vector<CString>& tags);
// Prints what `options` asks for, in order.
void PrintPrintouts(const RunOptions& options);
