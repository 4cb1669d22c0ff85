/*
 * Prints a system error code with its description on standard error; ReportSystemError first
 * passes the bare code to the run's events.
 */
#include "report/error_report.h"

#include "platform/error_text.h"
#include "platform/framework/console.h"
#include "report/run_events.h"

void ReportSystemError(const wchar_t* what, DWORD code) {
  Events().SystemError(what, code);
  PrintSystemError(what, code);
}

void PrintSystemError(const wchar_t* what, DWORD code) {
  platform::ErrorPrintf(L"kestrumloader: %s: error %lu: %s.\n", what, static_cast<unsigned long>(code),
                        platform::SystemErrorText(code).c_str());
}
