// The Windows face's digest beyond what BCrypt takes in one call: a count
// is a ULONG, so a 64-bit program's image above 4 GiB goes in pieces. Built
// for 64-bit programs only.
#include <cstdint>

#include "platform/digest.h"
#include "platform/win32api.h"
#include "tests/face_windows/check.h"

namespace {

// Read-only pages of zeros, committed by the system as they are read.
class ZeroPages {
 public:
  explicit ZeroPages(std::uint64_t length)
      : m_bytes(static_cast<BYTE*>(::VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY))) {}
  ~ZeroPages() {
    if (m_bytes != nullptr) ::VirtualFree(m_bytes, 0, MEM_RELEASE);
  }
  ZeroPages(const ZeroPages&) = delete;
  ZeroPages& operator=(const ZeroPages&) = delete;

  const BYTE* Bytes() const { return m_bytes; }

 private:
  BYTE* m_bytes;
};

}  // namespace

// One byte past 4 GiB: a count cut to 32 bits would hash that byte alone.
// Slow under Wine (a minute), and it reads 4 GiB of memory.
TEST_CASE(DigestOfAnImageAbove4GiB) {
  constexpr std::uint64_t kLength = (std::uint64_t{1} << 32) + 1;
  const ZeroPages zeros(kLength);
  CHECK(zeros.Bytes() != nullptr);
  if (zeros.Bytes() == nullptr) return;
  CHECK(platform::Sha256Hex(zeros.Bytes(), kLength) ==
        "fbb82f7b353676bb562eb82157fcf0ea42c36492ca13ee56dbf82c08b6802c5c");
}
