// The wide string class the loader's code uses.
#pragma once

#include <string>

#include "platform/win32api.h"

class CString {
 public:
  CString() = default;
  CString(const wchar_t* text) : m_text(text != nullptr ? text : L"") {}  // NOLINT: implicit like the original
  CString(std::wstring text) : m_text(std::move(text)) {}                 // NOLINT

  void Format(const wchar_t* format, ...);
  void MakeUpper();
  // Index of the first occurrence of `what`, or -1.
  int Find(const CString& what) const;
  bool IsEmpty() const { return m_text.empty(); }
  const wchar_t* GetString() const { return m_text.c_str(); }
  operator const wchar_t*() const { return m_text.c_str(); }  // NOLINT
  CString& operator+=(const CString& more) {
    m_text += more.m_text;
    return *this;
  }
  // Compares the texts: without it the implicit pointer conversion would
  // compare addresses.
  bool operator==(const CString& other) const { return m_text == other.m_text; }
  const std::wstring& str() const { return m_text; }
  // A new BSTR with a copy of the text; the receiver frees it.
  BSTR AllocSysString() const;

 private:
  std::wstring m_text;
};
