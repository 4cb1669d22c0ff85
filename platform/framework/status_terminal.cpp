#include "platform/framework/status_terminal.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace platform {

namespace {

// Below this many free columns on the row the line is not worth drawing.
constexpr int kNarrowestLine = 8;
constexpr std::wstring_view kColourOn = L"\x1b[36m";
constexpr std::wstring_view kColourOff = L"\x1b[0m";

std::mutex g_lock;
bool g_open = false;
bool g_codes = false;              // colour and cursor codes allowed
bool g_sharedWithConsole = false;  // console text then shares the row
int g_column = 0;                  // where console text left the cursor
std::wstring g_shown;              // as last written; empty when nothing is shown
std::wstring g_erase;

bool WantsPlainLine() {
  const char* noColour = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  return (noColour != nullptr && *noColour != '\0') || (term != nullptr && std::strcmp(term, "dumb") == 0);
}

// Back over `width` columns to where the line began, clearing them.
std::wstring EraseSequence(std::size_t width, int column) {
  if (g_codes) return L"\x1b[" + std::to_wstring(width) + L"D\x1b[K";
  if (column == 0) return L"\r" + std::wstring(width, L' ') + L"\r";
  return std::wstring(width, L'\b') + std::wstring(width, L' ') + std::wstring(width, L'\b');
}

void EraseLocked() {
  if (g_shown.empty()) return;
  terminal::Arm({});
  terminal::Write(g_erase);
  g_shown.clear();
}

}  // namespace

bool OpenStatusTerminal() {
  std::lock_guard lock(g_lock);
  if (!g_open && terminal::Open(&g_codes, &g_sharedWithConsole)) {
    g_open = true;
    g_codes = g_codes && !WantsPlainLine();
  }
  return g_open;
}

void ShowStatus(std::wstring_view line) {
  std::lock_guard lock(g_lock);
  if (!g_open) return;
  const int columns = terminal::Columns();
  const int column = g_column % columns;
  const bool separated = column != 0;
  const int room = columns - 1 - column - (separated ? 1 : 0);
  if (room < kNarrowestLine) {
    EraseLocked();
    return;
  }
  std::wstring text = separated ? L" " : L"";
  text += line.substr(0, static_cast<std::size_t>(room));
  std::wstring shown = g_codes ? std::wstring(kColourOn) + text + std::wstring(kColourOff) : text;
  if (shown == g_shown) return;
  EraseLocked();
  terminal::Write(shown);
  g_shown = std::move(shown);
  g_erase = EraseSequence(text.size(), column);
  terminal::Arm(g_erase);
}

void EraseStatus() {
  std::lock_guard lock(g_lock);
  EraseLocked();
}

void BeforeConsoleText(std::wstring_view text) {
  std::lock_guard lock(g_lock);
  if (!g_open) return;
  EraseLocked();
  if (!g_sharedWithConsole) return;
  const std::size_t lineFeed = text.find_last_of(L'\n');
  if (lineFeed == std::wstring_view::npos) {
    g_column += static_cast<int>(text.size());
  } else {
    g_column = static_cast<int>(text.size() - lineFeed - 1);
  }
}

}  // namespace platform
