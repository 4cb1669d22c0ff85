// SHA-256 through the system's BCrypt (bcrypt.dll, part of every Windows
// the program runs on), so the program still needs only system DLLs.
#include "platform/digest.h"

#include <bcrypt.h>

#include "platform/windows/sha256.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "platform/base/diagnostics.h"
#include "platform/util/hex.h"

namespace platform {
namespace {

struct AlgorithmDeleter {
  void operator()(BCRYPT_ALG_HANDLE algorithm) const { ::BCryptCloseAlgorithmProvider(algorithm, 0); }
};
using Algorithm = std::unique_ptr<void, AlgorithmDeleter>;

struct HashDeleter {
  void operator()(BCRYPT_HASH_HANDLE hash) const { ::BCryptDestroyHash(hash); }
};
using Hash = std::unique_ptr<void, HashDeleter>;

std::nullopt_t Failed(const wchar_t* call, NTSTATUS status) {
  TRACE(L"SHA-256: %ls failed with status 0x%08lX", call, static_cast<unsigned long>(status));
  return std::nullopt;
}

}  // namespace

std::optional<Sha256Digest> Sha256(const BYTE* bytes, std::uint64_t length) {
  BCRYPT_ALG_HANDLE openedAlgorithm = nullptr;
  NTSTATUS status = ::BCryptOpenAlgorithmProvider(&openedAlgorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) return Failed(L"BCryptOpenAlgorithmProvider", status);
  const Algorithm algorithm(openedAlgorithm);
  BCRYPT_HASH_HANDLE createdHash = nullptr;
  // With no buffer of ours the system keeps the hash object's memory.
  status = ::BCryptCreateHash(algorithm.get(), &createdHash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) return Failed(L"BCryptCreateHash", status);
  const Hash hash(createdHash);
  // A count is a ULONG, so a 64-bit program's image above 4 GiB goes in
  // pieces.
  while (length > 0) {
    const ULONG piece = static_cast<ULONG>(std::min<std::uint64_t>(length, std::numeric_limits<ULONG>::max()));
    // The input is only read, although the parameter is not const.
    status = ::BCryptHashData(hash.get(), const_cast<PUCHAR>(bytes), piece, 0);
    if (!BCRYPT_SUCCESS(status)) return Failed(L"BCryptHashData", status);
    bytes += piece;
    length -= piece;
  }
  Sha256Digest digest{};
  status = ::BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0);
  if (!BCRYPT_SUCCESS(status)) return Failed(L"BCryptFinishHash", status);
  return digest;
}

std::optional<std::string> Sha256Hex(const BYTE* bytes, std::uint64_t length) {
  const std::optional<Sha256Digest> digest = Sha256(bytes, length);
  if (!digest) return std::nullopt;
  return LowerHex(*digest);
}

}  // namespace platform
