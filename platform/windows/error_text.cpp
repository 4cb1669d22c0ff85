#include "platform/error_text.h"

namespace platform {

std::wstring SystemErrorText(DWORD code) {
  wchar_t text[512] = {};
  DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                  static_cast<DWORD>(std::size(text)), nullptr);
  // The system's texts end with a line break and often a full stop.
  while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' ' ||
                        text[length - 1] == L'.')) {
    --length;
  }
  if (length == 0) return L"no description known";
  return std::wstring(text, length);
}

}  // namespace platform
