// Signatures through libcrypto's EVP interface. The key's PEM block is
// decoded first and its DER read after, so that the fingerprint is of the
// DER as the file gives it, as on Windows.
#include "platform/signature.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <limits>
#include <memory>

#include "platform/base/diagnostics.h"
#include "platform/digest.h"

namespace platform {
namespace {

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using EcdsaSignature = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG_free>>;

// What PEM_read_bio hands over, each freed with OPENSSL_free.
struct PemBlock {
  ~PemBlock() {
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
};

// Traces libcrypto's reason, and leaves its error queue empty for the
// thread's next user.
void TraceFailure(const wchar_t* call) {
  char reason[256] = "no reason given";
  if (const unsigned long error = ERR_get_error(); error != 0) ERR_error_string_n(error, reason, sizeof reason);
  ERR_clear_error();
  // libcrypto's reasons are ASCII.
  const std::wstring text(reason, reason + std::strlen(reason));
  TRACE(L"Signature: %ls failed: %ls", call, text.c_str());
}

SignatureOutcome Outcome(SignatureCheck check, const wchar_t* failedCall = nullptr) {
  if (failedCall != nullptr) TraceFailure(failedCall);
  ERR_clear_error();
  return {check, {}};
}

bool IsAcceptedCurve(const EVP_PKEY* key) {
  char group[64] = "";
  std::size_t length = 0;
  if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1) return false;
  for (const char* accepted : {"prime256v1", "secp384r1"}) {
    if (std::strcmp(group, accepted) == 0) return true;
  }
  return false;
}

// Whether `signature` has the form of one that `key` makes: for ECDSA
// exactly the DER that libcrypto would write for its two numbers, each
// positive and no longer than the curve's.
bool HasSignatureForm(EVP_PKEY* key, std::span<const BYTE> signature) {
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
    return signature.size() == static_cast<std::size_t>(EVP_PKEY_get_size(key));
  }
  if (signature.size() > static_cast<std::size_t>(std::numeric_limits<long>::max())) return false;
  const unsigned char* read = signature.data();
  const EcdsaSignature parsed(d2i_ECDSA_SIG(nullptr, &read, static_cast<long>(signature.size())));
  if (!parsed || read != signature.data() + signature.size()) return false;
  const int size = (EVP_PKEY_get_bits(key) + 7) / 8;
  for (const BIGNUM* number : {ECDSA_SIG_get0_r(parsed.get()), ECDSA_SIG_get0_s(parsed.get())}) {
    if (BN_is_negative(number) || BN_num_bytes(number) > size) return false;
  }
  unsigned char* written = nullptr;
  const int length = i2d_ECDSA_SIG(parsed.get(), &written);
  const bool canonical = length > 0 && static_cast<std::size_t>(length) == signature.size() &&
                         std::memcmp(written, signature.data(), signature.size()) == 0;
  OPENSSL_free(written);
  return canonical;
}

}  // namespace

SignatureOutcome CheckSha256Signature(std::span<const BYTE> keyPem, std::span<const BYTE> message,
                                      std::span<const BYTE> signature) {
  // An empty buffer has no memory BIO.
  if (keyPem.empty() || keyPem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return Outcome(SignatureCheck::kKeyMalformed);
  }
  const Bio bio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
  if (!bio) return Outcome(SignatureCheck::kFailed, L"BIO_new_mem_buf");
  PemBlock pem;
  if (PEM_read_bio(bio.get(), &pem.name, &pem.header, &pem.data, &pem.length) != 1 ||
      std::strcmp(pem.name, PEM_STRING_PUBLIC) != 0) {
    return Outcome(SignatureCheck::kKeyMalformed);
  }
  const unsigned char* read = pem.data;
  const Key key(d2i_PUBKEY(nullptr, &read, pem.length));
  if (!key || read != pem.data + pem.length) return Outcome(SignatureCheck::kKeyMalformed);
  const int type = EVP_PKEY_get_base_id(key.get());
  if (type != EVP_PKEY_RSA && !(type == EVP_PKEY_EC && IsAcceptedCurve(key.get()))) {
    return Outcome(SignatureCheck::kKeyMalformed);
  }
  const std::optional<std::string> fingerprint = Sha256Hex(pem.data, static_cast<std::uint64_t>(pem.length));
  if (!fingerprint) return Outcome(SignatureCheck::kFailed);
  if (!HasSignatureForm(key.get(), signature)) return {SignatureCheck::kSignatureMalformed, *fingerprint};

  const DigestContext context(EVP_MD_CTX_new());
  if (!context) return Outcome(SignatureCheck::kFailed, L"EVP_MD_CTX_new");
  if (EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    return Outcome(SignatureCheck::kFailed, L"EVP_DigestVerifyInit");
  }
  const int verified =
      EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size());
  // Its form was checked above: what is left is a signature of other
  // bytes, or by another key.
  ERR_clear_error();
  return {verified == 1 ? SignatureCheck::kVerified : SignatureCheck::kMismatch, *fingerprint};
}

}  // namespace platform
