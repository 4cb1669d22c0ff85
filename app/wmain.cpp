/*
 * Reads the command line once and hands the result to one of two runs, whose return value becomes
 * the program's. ReadCommandLine fills the file name and the options; ServeStation gets both
 * packed into one StationOptions, while SingleRun takes them as they are, with the start time and
 * the go-on answer.
 */
#include "app/wmain.h"

#include "driver/command_line.h"
#include "driver/single_run.h"
#include "station/serve_station.h"

namespace {

StationOptions StationOptionsFrom(const CString& fileName, const RunOptions& options) {
  return {.image = fileName,
          .ports = options.ports,
          .units = options.units,
          .logFile = options.logFile,
          .stateDir = options.stateDir,
          .metricsFile = options.metricsFile,
          .onResult = options.onResult,
          .journal = options.journal,
          .json = options.json,
          .confirmSeconds = options.confirmSeconds,
          .keys = options.keys,
          .tags = options.tags};
}

}  // namespace

int wmain(int argc, wchar_t* argv[], wchar_t* /*envp*/[]) {
  // Taken before ReadCommandLine, so the parsing falls after SingleRun's start.
  const ULONGLONG startMs = ::GetTickCount64();
  CString fileName;
  RunOptions options;
  const bool goOn = ReadCommandLine(argc, argv, fileName, options);
  // A command line the station cannot take is the single run's to refuse.
  if (goOn && options.watch && options.badOption.IsEmpty() && !options.list) {
    return ServeStation(StationOptionsFrom(fileName, options));
  }
  return SingleRun(startMs, fileName, options, goOn);
}
