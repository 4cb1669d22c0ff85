/*
 * These operations all work on the single std::wstring the object holds.
 */
#include "platform/framework/cstring.h"

#include <cstdarg>
#include <cwctype>

#include "platform/base/format.h"

// The new text is complete before it replaces m_text, so an argument may point into this string.
void CString::Format(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  m_text = platform::FormatV(format, args);
  va_end(args);
}

void CString::MakeUpper() {
  for (wchar_t& c : m_text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
}

int CString::Find(const CString& what) const {
  const std::size_t at = m_text.find(what.m_text);
  return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

BSTR CString::AllocSysString() const { return ::SysAllocStringLen(m_text.data(), static_cast<UINT>(m_text.size())); }
