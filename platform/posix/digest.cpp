// SHA-256 through libcrypto's EVP interface.
#include "platform/digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <span>

#include "platform/base/diagnostics.h"
#include "platform/util/hex.h"

namespace platform {
namespace {

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Traces the call with libcrypto's reason, and leaves its error queue empty
// for the thread's next user.
std::nullopt_t Failed(const wchar_t* call) {
  char reason[256] = "no reason given";
  if (const unsigned long error = ERR_get_error(); error != 0) ERR_error_string_n(error, reason, sizeof reason);
  ERR_clear_error();
  // libcrypto's reasons are ASCII.
  const std::wstring text(reason, reason + std::strlen(reason));
  TRACE(L"SHA-256: %ls failed: %ls", call, text.c_str());
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Sha256Hex(const BYTE* bytes, std::uint64_t length) {
  const std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  if (!context) return Failed(L"EVP_MD_CTX_new");
  if (EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return Failed(L"EVP_DigestInit_ex");
  // Whatever the process can address fits a size_t.
  if (length > 0 && EVP_DigestUpdate(context.get(), bytes, static_cast<std::size_t>(length)) != 1)
    return Failed(L"EVP_DigestUpdate");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1) return Failed(L"EVP_DigestFinal_ex");
  return LowerHex(std::span<const unsigned char>(digest, size));
}

}  // namespace platform
