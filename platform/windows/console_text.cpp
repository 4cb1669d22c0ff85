/*
 * Conversions between UTF-16 and UTF-8 ask the system for the size first, then fill a string of
 * exactly that size; empty text or a failed measurement gives an empty string.
 */
#include "platform/windows/console_text.h"

#include "platform/win32api.h"

namespace platform {
namespace {

std::string ToUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string bytes(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

}  // namespace

std::wstring TraceLine(const char* file, int line, std::wstring_view text) {
  std::wstring out;
  // Without the step through unsigned char, a signed char such as 0xE9 would widen to 0xFFE9
  // instead of 0x00E9.
  for (const char* c = file; *c != '\0'; ++c) out += static_cast<wchar_t>(static_cast<unsigned char>(*c));
  out += L'(';
  out += std::to_wstring(line);
  out += L"): ";
  out += text;
  return out;
}

std::string RedirectedBytes(std::wstring_view text) {
  const std::string utf8 = ToUtf8(text);
  std::string out;
  // Room for one line feed in 16 bytes; more of them only make the string grow.
  out.reserve(utf8.size() + utf8.size() / 16);
  for (const char c : utf8) {
    // In UTF-8 the byte 0x0A occurs only as a line feed, so no character is split here.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::wstring FromUtf8(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  // With an explicit size no terminator is counted, and embedded nulls are converted too.
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

}  // namespace platform
