/*
 * Turns progress reports into one live line at the terminal. A report must pass g_shown and then
 * DueNow, which remembers the kind and time of the last draw; only then is it formatted and handed
 * to ShowStatus. Phase and Erase clear that kind, so the next report draws at once and a download
 * measures its rate afresh. Until Start has succeeded, nothing is drawn.
 */
#include "driver/status_line.h"

#include <algorithm>
#include <string>

#include "platform/base/format.h"
#include "platform/framework/status_terminal.h"

namespace status_line {

namespace {

constexpr int kBarWidth = 20;

enum class Kind { None, Loading, Countdown, Download };

bool g_shown = false;
Kind g_kind = Kind::None;
// Held as a pointer, not a copy: the text given to Phase must outlive the countdowns that show it.
const wchar_t* g_phase = L"";
ULONGLONG g_lastDrawMs = 0;
// Where the download's rate is measured from: its first report.
ULONGLONG g_downloadStartMs = 0;
std::uint64_t g_downloadStartBytes = 0;

// True when a line of `kind` may be drawn now: always for a new kind, else
// once per kRedrawMs.
bool DueNow(Kind kind) {
  const ULONGLONG now = ::GetTickCount64();
  // A refused report leaves g_lastDrawMs alone, so frequent reports cannot keep putting off the
  // next draw.
  if (kind == g_kind && now - g_lastDrawMs < kRedrawMs) return false;
  g_kind = kind;
  g_lastDrawMs = now;
  return true;
}

std::wstring Bar(std::uint64_t done, std::uint64_t total) {
  // A total of 0 counts as full and is never divided by; min keeps the dashes from going negative.
  // 5 of 40 gives 5 * 20 / 40 = 2 marks.
  const auto filled = total == 0 ? kBarWidth : static_cast<int>(std::min(done, total) * kBarWidth / total);
  return L"[" + std::wstring(static_cast<std::size_t>(filled), L'#') +
         std::wstring(static_cast<std::size_t>(kBarWidth - filled), L'-') + L"]";
}

int Percent(std::uint64_t done, std::uint64_t total) {
  return total == 0 ? 100 : static_cast<int>(std::min(done, total) * 100 / total);
}

std::wstring Bytes(std::uint64_t count) {
  if (count < 1024) return platform::Format(L"%llu B", static_cast<unsigned long long>(count));
  const wchar_t* const units[] = {L"KiB", L"MiB", L"GiB"};
  double value = static_cast<double>(count) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 2) {
    value /= 1024;
    ++unit;
  }
  return platform::Format(L"%.1f %s", value, units[unit]);
}

std::wstring MinutesAndSeconds(ULONGLONG ms) {
  // Rounded up, so 0:00 shows only when nothing is left: 61001 ms becomes 62 s, shown as 1:02.
  const ULONGLONG seconds = (ms + 999) / 1000;
  return platform::Format(L"%llu:%02llu", seconds / 60, seconds % 60);
}

}  // namespace

void Start(bool quiet) { g_shown = !quiet && platform::OpenStatusTerminal(); }

bool Shown() { return g_shown; }

void Phase(const wchar_t* what) {
  g_phase = what;
  g_kind = Kind::None;
}

void Loading(std::uint64_t read, std::uint64_t total) {
  if (!g_shown || !DueNow(Kind::Loading)) return;
  platform::ShowStatus(platform::Format(L"Loading the image %s %3d%%  %s of %s", Bar(read, total).c_str(),
                                        Percent(read, total), Bytes(read).c_str(), Bytes(total).c_str()));
}

void TimeLeft(ULONGLONG leftMs, ULONGLONG totalMs) {
  if (!g_shown || !DueNow(Kind::Countdown)) return;
  platform::ShowStatus(platform::Format(L"%s %s %s left", g_phase, Bar(totalMs - leftMs, totalMs).c_str(),
                                        MinutesAndSeconds(leftMs).c_str()));
}

void Downloading(std::uint64_t sent, std::uint64_t total) {
  if (!g_shown) return;
  // Tested before DueNow, which sets g_kind and would hide that a download has just begun.
  if (g_kind != Kind::Download) {
    g_downloadStartMs = ::GetTickCount64();
    g_downloadStartBytes = sent;
  }
  if (!DueNow(Kind::Download)) return;
  const ULONGLONG elapsedMs = g_lastDrawMs - g_downloadStartMs;
  std::wstring line = platform::Format(L"Downloading %s %3d%%  %s of %s", Bar(sent, total).c_str(),
                                       Percent(sent, total), Bytes(sent).c_str(), Bytes(total).c_str());
  if (elapsedMs > 0 && sent > g_downloadStartBytes) {
    const std::uint64_t bytesPerSecond = (sent - g_downloadStartBytes) * 1000 / elapsedMs;
    line += platform::Format(L"  %s/s", Bytes(bytesPerSecond).c_str());
    // Under one byte per second the rate is 0 and cannot divide. 6000000 bytes to go at 1500000 a
    // second give 4000 ms, 0:04.
    if (bytesPerSecond > 0) line += L"  " + MinutesAndSeconds((total - sent) * 1000 / bytesPerSecond) + L" left";
  }
  platform::ShowStatus(line);
}

void Erase() {
  if (g_shown) platform::EraseStatus();
  g_kind = Kind::None;
}

}  // namespace status_line
