#include <string_view>

#include "platform/base/text_compare.h"
#include "platform/usb_port.h"

namespace platform {
namespace {

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Linux names a root hub "usbN" and the ports of its bus "N-...".
bool IsRootHubOf(std::wstring_view hub, std::wstring_view port) {
  constexpr std::wstring_view kRootHub = L"usb";
  if (hub.substr(0, kRootHub.size()) != kRootHub) return false;
  const std::wstring_view bus = hub.substr(kRootHub.size());
  return !bus.empty() && port.size() > bus.size() && port.substr(0, bus.size()) == bus && port[bus.size()] == L'-';
}

}  // namespace

bool ChangeReachesPort(const CString& changed, const CString& port) {
  const std::wstring_view c = changed.str();
  const std::wstring_view p = port.str();
  if (c.empty() || p.empty()) return false;
  if (EqualsIgnoringCase(c, p)) return true;
  if (IsRootHubOf(c, p)) return true;
  // A hub upstream: its port, then a separator before the next hop.
  return p.size() > c.size() && EqualsIgnoringCase(p.substr(0, c.size()), c) &&
         (p[c.size()] == L'.' || p[c.size()] == L'#');
}

bool PortBefore(const CString& a, const CString& b) {
  const std::wstring& x = a.str();
  const std::wstring& y = b.str();
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < x.size() && j < y.size()) {
    if (IsDigit(x[i]) && IsDigit(y[j])) {
      std::size_t iEnd = i;
      std::size_t jEnd = j;
      while (iEnd < x.size() && IsDigit(x[iEnd])) ++iEnd;
      while (jEnd < y.size() && IsDigit(y[jEnd])) ++jEnd;
      // Leading zeros aside, the longer run of digits is the larger number.
      while (i + 1 < iEnd && x[i] == L'0') ++i;
      while (j + 1 < jEnd && y[j] == L'0') ++j;
      if (iEnd - i != jEnd - j) return iEnd - i < jEnd - j;
      const int order = x.compare(i, iEnd - i, y, j, jEnd - j);
      if (order != 0) return order < 0;
      i = iEnd;
      j = jEnd;
      continue;
    }
    if (x[i] != y[j]) return x[i] < y[j];
    ++i;
    ++j;
  }
  return x.size() - i < y.size() - j;
}

}  // namespace platform
