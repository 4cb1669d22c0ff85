// The one status line on standard error, when standard error is a terminal
// (a console on Windows). It is drawn where the console text left the
// cursor, so console text that ends without a line feed stays in sight, and
// it is erased before console text, at the end, and when the process is
// ended by a signal (a console control event on Windows).
#pragma once

#include <string_view>

namespace platform {

// Takes standard error for the status line; false, and nothing is ever
// drawn, when it is not a terminal.
bool OpenStatusTerminal();
// Replaces the line shown by `line`, cut to what fits on the terminal's row.
void ShowStatus(std::wstring_view line);
// Removes the line, if one is shown.
void EraseStatus();
// Console text is about to be written: erases the line and notes where the
// text leaves the cursor.
void BeforeConsoleText(std::wstring_view text);

// What each system provides for the above.
namespace terminal {
// True when standard error is a terminal; then `*codes` tells whether it
// takes cursor and colour codes, and `*sharedWithConsole` whether standard
// output goes to a terminal too. Installs the handler that, when the
// process is ended, writes what Arm last gave.
bool Open(bool* codes, bool* sharedWithConsole);
int Columns();
void Write(std::wstring_view text);
// `erase` undoes the line just written; empty when nothing is shown.
void Arm(std::wstring_view erase);
}  // namespace terminal

}  // namespace platform
