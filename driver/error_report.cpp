/*
 * Words a system error code for standard error. ReportSystemError raises it as an event first,
 * then prints through PrintSystemError, which raises none.
 */
#include "driver/error_report.h"

#include "driver/run_events.h"
#include "platform/error_text.h"
#include "platform/framework/console.h"

void ReportSystemError(const wchar_t* what, DWORD code) {
  Events().SystemError(what, code);
  PrintSystemError(what, code);
}

void PrintSystemError(const wchar_t* what, DWORD code) {
  platform::ErrorPrintf(L"kestrumloader: %s: error %lu: %s.\n", what, static_cast<unsigned long>(code),
                        platform::SystemErrorText(code).c_str());
}
