#include "platform/base/format.h"

#include <cwchar>
#include <vector>

namespace platform {
namespace {

constexpr std::wstring_view kConversions = L"diouxXeEfFgGaAcspn%";

// The C library reads "%s" and "%c" as narrow in wide formats; the loader's
// texts mean wide, so say so with an explicit 'l'.
std::wstring ToLibraryFormat(const wchar_t* format) {
  std::wstring out;
  for (const wchar_t* p = format; *p != L'\0'; ++p) {
    out += *p;
    if (*p != L'%') continue;
    bool hasLength = false;
    for (++p; *p != L'\0' && kConversions.find(*p) == std::wstring_view::npos; ++p) {
      if (*p == L'l' || *p == L'h' || *p == L'L') hasLength = true;
      out += *p;
    }
    if (*p == L'\0') break;
    if ((*p == L's' || *p == L'c') && !hasLength) out += L'l';
    out += *p;
  }
  return out;
}

}  // namespace

std::wstring FormatV(const wchar_t* format, va_list args) {
  const std::wstring libraryFormat = ToLibraryFormat(format);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    va_list copy;
    va_copy(copy, args);
    const int written = std::vswprintf(buffer.data(), buffer.size(), libraryFormat.c_str(), copy);
    va_end(copy);
    if (written >= 0 && static_cast<std::size_t>(written) < buffer.size())
      return std::wstring(buffer.data(), static_cast<std::size_t>(written));
    // vswprintf gives -1 both for a small buffer and for text it cannot
    // encode (mingw's C99 stdio gives the full length for a small buffer
    // instead); stop growing at a size no message of ours comes near.
    if (buffer.size() >= (1u << 20)) return std::wstring(libraryFormat);
    buffer.resize(buffer.size() * 4);
  }
}

std::wstring Format(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring text = FormatV(format, args);
  va_end(args);
  return text;
}

}  // namespace platform
