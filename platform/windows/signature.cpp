// Signatures through the system's Crypt32 (the PEM block and the key's DER)
// and BCrypt (the check), both part of every Windows the program runs on,
// so the program still needs only system DLLs.
#include "platform/signature.h"

#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/base/diagnostics.h"
#include "platform/util/hex.h"
#include "platform/windows/sha256.h"

namespace platform {
namespace {

// BCrypt's status for a signature that does not verify.
constexpr NTSTATUS kInvalidSignature = static_cast<NTSTATUS>(0xC000A000);

struct LocalDeleter {
  void operator()(void* block) const { ::LocalFree(block); }
};
using KeyInfo = std::unique_ptr<CERT_PUBLIC_KEY_INFO, LocalDeleter>;

struct KeyDeleter {
  void operator()(BCRYPT_KEY_HANDLE key) const { ::BCryptDestroyKey(key); }
};
using Key = std::unique_ptr<void, KeyDeleter>;

// The curves accepted, as the DER of their object identifiers in the key's
// parameters, with the length of their numbers: P-256 and P-384 (Wine's
// Crypt32 imports no other).
struct Curve {
  std::string_view oid;
  std::size_t numberBytes;
};
constexpr Curve kAcceptedCurves[] = {
    {{"\x06\x08\x2A\x86\x48\xCE\x3D\x03\x01\x07", 10}, 32},
    {{"\x06\x05\x2B\x81\x04\x00\x22", 7}, 48},
};

SignatureOutcome Failed(const wchar_t* call, DWORD error) {
  TRACE(L"Signature: %ls failed with 0x%08lX", call, static_cast<unsigned long>(error));
  return {SignatureCheck::kFailed, {}};
}

// The DER of the first PEM block, which must be a "PUBLIC KEY"; empty when
// there is none.
std::vector<BYTE> PublicKeyDer(std::span<const BYTE> pem) {
  const std::string_view text(reinterpret_cast<const char*>(pem.data()), pem.size());
  const std::size_t begin = text.find("-----BEGIN ");
  if (begin == std::string_view::npos || text.substr(begin).rfind("-----BEGIN PUBLIC KEY-----", 0) != 0) return {};
  const std::string_view block = text.substr(begin);
  DWORD size = 0;
  if (!::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr)) {
    return {};
  }
  std::vector<BYTE> der(size);
  if (!::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                              &size, nullptr, nullptr)) {
    return {};
  }
  der.resize(size);
  return der;
}

bool IsRsa(const CERT_PUBLIC_KEY_INFO& info) { return std::strcmp(info.Algorithm.pszObjId, szOID_RSA_RSA) == 0; }

// The length of the key's numbers: an RSA modulus's, or each of the two of
// an ECDSA signature on its curve; 0 for a key of another kind. Read from
// the key's DER, as Wine's BCrypt tells no key length.
std::size_t NumberBytes(const CERT_PUBLIC_KEY_INFO& info) {
  if (IsRsa(info)) {
    BYTE* decoded = nullptr;
    DWORD size = 0;
    if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, RSA_CSP_PUBLICKEYBLOB, info.PublicKey.pbData, info.PublicKey.cbData,
                               CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &size)) {
      return 0;
    }
    const std::unique_ptr<BYTE, LocalDeleter> blob(decoded);
    if (size < sizeof(BLOBHEADER) + sizeof(RSAPUBKEY)) return 0;
    RSAPUBKEY key{};
    std::memcpy(&key, blob.get() + sizeof(BLOBHEADER), sizeof key);
    return (key.bitlen + 7) / 8;
  }
  if (std::strcmp(info.Algorithm.pszObjId, szOID_ECC_PUBLIC_KEY) != 0) return 0;
  const std::string_view oid(reinterpret_cast<const char*>(info.Algorithm.Parameters.pbData),
                             info.Algorithm.Parameters.cbData);
  for (const Curve& curve : kAcceptedCurves) {
    if (curve.oid == oid) return curve.numberBytes;
  }
  return 0;
}

// One DER element of `tag` at the front of `der`, in its shortest form of
// length: its contents, and `der` moved past it; false when there is none.
bool TakeElement(std::span<const BYTE>& der, BYTE tag, std::span<const BYTE>& contents) {
  if (der.size() < 2 || der[0] != tag) return false;
  std::size_t length = der[1];
  std::size_t header = 2;
  if (length == 0x81) {
    if (der.size() < 3 || der[2] < 0x80) return false;
    length = der[2];
    header = 3;
  } else if (length > 0x80) {
    return false;  // longer than any signature of an accepted curve
  }
  if (length == 0x80 || der.size() - header < length) return false;
  contents = der.subspan(header, length);
  der = der.subspan(header + length);
  return true;
}

// A positive INTEGER's contents in their shortest form, written big-endian
// at the right of `into`; false when it is no such number or does not fit.
bool PutNumber(std::span<const BYTE> number, std::span<BYTE> into) {
  if (number.empty() || (number[0] & 0x80) != 0) return false;
  if (number[0] == 0 && number.size() > 1) {
    if ((number[1] & 0x80) == 0) return false;
    number = number.subspan(1);
  }
  if (number.size() > into.size()) return false;
  std::copy(number.begin(), number.end(), into.end() - static_cast<std::ptrdiff_t>(number.size()));
  return true;
}

// The DER signature as BCrypt takes it: r and s, `size` bytes each; empty
// when it is not the DER of two such numbers with nothing after it.
std::vector<BYTE> EcdsaNumbers(std::span<const BYTE> der, std::size_t size) {
  std::span<const BYTE> sequence, r, s;
  if (!TakeElement(der, 0x30, sequence) || !der.empty()) return {};
  if (!TakeElement(sequence, 0x02, r) || !TakeElement(sequence, 0x02, s) || !sequence.empty()) return {};
  std::vector<BYTE> numbers(2 * size);
  if (!PutNumber(r, std::span(numbers).first(size)) || !PutNumber(s, std::span(numbers).last(size))) return {};
  return numbers;
}

}  // namespace

SignatureOutcome CheckSha256Signature(std::span<const BYTE> keyPem, std::span<const BYTE> message,
                                      std::span<const BYTE> signature) {
  const std::vector<BYTE> der = PublicKeyDer(keyPem);
  if (der.empty()) return {SignatureCheck::kKeyMalformed, {}};
  CERT_PUBLIC_KEY_INFO* decoded = nullptr;
  DWORD decodedSize = 0;
  if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der.data(), static_cast<DWORD>(der.size()),
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &decodedSize)) {
    return {SignatureCheck::kKeyMalformed, {}};
  }
  const KeyInfo info(decoded);
  const std::size_t size = NumberBytes(*info);
  if (size == 0) return {SignatureCheck::kKeyMalformed, {}};
  BCRYPT_KEY_HANDLE imported = nullptr;
  if (!::CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, info.get(), 0, nullptr, &imported)) {
    return {SignatureCheck::kKeyMalformed, {}};
  }
  const Key key(imported);
  const std::optional<Sha256Digest> keyDigest = Sha256(der.data(), der.size());
  std::optional<Sha256Digest> messageDigest = Sha256(message.data(), message.size());
  if (!keyDigest || !messageDigest) return {SignatureCheck::kFailed, {}};
  SignatureOutcome outcome{SignatureCheck::kSignatureMalformed, LowerHex(*keyDigest)};

  const bool rsa = IsRsa(*info);
  std::vector<BYTE> checked = rsa ? std::vector<BYTE>(signature.begin(), signature.end()) : EcdsaNumbers(signature, size);
  if (checked.empty() || (rsa && checked.size() != size)) return outcome;
  BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
  const NTSTATUS status = ::BCryptVerifySignature(key.get(), rsa ? &padding : nullptr, messageDigest->data(),
                                   static_cast<ULONG>(messageDigest->size()), checked.data(),
                                   static_cast<ULONG>(checked.size()), rsa ? BCRYPT_PAD_PKCS1 : 0);
  if (status == kInvalidSignature) {
    outcome.check = SignatureCheck::kMismatch;
  } else if (BCRYPT_SUCCESS(status)) {
    outcome.check = SignatureCheck::kVerified;
  } else {
    return Failed(L"BCryptVerifySignature", static_cast<DWORD>(status));
  }
  return outcome;
}

}  // namespace platform
