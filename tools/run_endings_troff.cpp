// kl_run_endings: prints the rows of the manual page's EXIT STATUS section
// as troff, one tagged paragraph for each row of the table of run endings
// (its status and word, then its meaning). The build puts them into the
// page (cmake/man-page.cmake).
#include <cstdio>
#include <string>
#include <string_view>

#include "report/exit_status.h"

namespace {

// `text` as troff input: each sentence on a line of its own, as man pages
// keep them, none taken for a request; a dash as the minus sign that options
// are typed with; a backslash as itself.
std::string Troff(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if ((out.empty() || out.back() == '\n') && (c == '.' || c == '\'')) out += "\\&";
    if (c == ' ' && at > 0 && text[at - 1] == '.') {
      out += '\n';
    } else if (c == '-') {
      out += "\\-";
    } else if (c == '\\') {
      out += "\\e";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

int main() {
  for (const RunEnding& ending : RunEndings()) {
    std::printf(".TP\n.B %d %s\n%s\n", static_cast<int>(ending.status), Troff(ending.result).c_str(),
                Troff(ending.meaning).c_str());
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
