/*
 * Compares two texts by upper-casing them one character at a time, copying neither.
 */
#include "platform/base/text_compare.h"

#include <algorithm>
#include <cwctype>

namespace platform {

bool EqualsIgnoringCase(std::wstring_view a, std::wstring_view b) {
  // Sizes are compared first, since std::equal would read past a shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towupper(static_cast<wint_t>(x)) == std::towupper(static_cast<wint_t>(y));
         });
}

}  // namespace platform
