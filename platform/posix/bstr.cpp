/*
 * Allocates BSTRs on the C heap and counts the live ones. The caller's pointer lies just past a
 * length header, and SysFreeString steps back over it, so it must only get pointers from
 * SysAllocStringLen.
 */
#include "platform/posix/bstr.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/win32api.h"

namespace platform::posix {
namespace {
std::atomic<std::ptrdiff_t> g_liveBstrs{0};
// Like the system's, the length sits in front of the text.
struct BstrHeader {
  std::size_t length;
};
}  // namespace

std::ptrdiff_t LiveBstrCount() { return g_liveBstrs.load(); }

}  // namespace platform::posix

BSTR SysAllocStringLen(const wchar_t* text, UINT length) {
  using platform::posix::BstrHeader;
  // Widened before adding 1, so the largest UINT does not wrap to 0. With 8-byte size_t and 4-byte
  // wchar_t, 3 characters take 8 + 4 * 4 = 24 bytes.
  void* block = std::malloc(sizeof(BstrHeader) + (static_cast<std::size_t>(length) + 1) * sizeof(wchar_t));
  if (block == nullptr) return nullptr;
  static_cast<BstrHeader*>(block)->length = length;
  auto* chars = reinterpret_cast<wchar_t*>(static_cast<BstrHeader*>(block) + 1);
  if (text != nullptr) std::memcpy(chars, text, length * sizeof(wchar_t));
  else std::memset(chars, 0, length * sizeof(wchar_t));
  chars[length] = L'\0';
  ++platform::posix::g_liveBstrs;
  return chars;
}

void SysFreeString(BSTR text) {
  if (text == nullptr) return;
  --platform::posix::g_liveBstrs;
  std::free(reinterpret_cast<platform::posix::BstrHeader*>(text) - 1);
}
