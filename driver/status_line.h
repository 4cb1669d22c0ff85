// The live status line for a person at a terminal: what the update is doing
// now. The driver, the timed waits and the download report their progress
// here; the line is drawn only when Start found a terminal on standard
// error, at most once per kRedrawMs of the system's clock, and a report
// costs one test when nothing is drawn.
#pragma once

#include <cstdint>

#include "platform/win32api.h"

namespace status_line {

// How often a countdown is redrawn, and so how often a wait wakes for it.
constexpr DWORD kRedrawMs = 100;

// Draws from now on, unless `quiet` or standard error is not a terminal.
void Start(bool quiet);
bool Shown();
// Names what the countdowns that follow are for.
void Phase(const wchar_t* what);
void Loading(std::uint64_t read, std::uint64_t total);
void TimeLeft(ULONGLONG leftMs, ULONGLONG totalMs);
// Image bytes in the data reports written so far.
void Downloading(std::uint64_t sent, std::uint64_t total);
void Erase();

}  // namespace status_line
