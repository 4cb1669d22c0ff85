/*
 * Checks a firmware image against a signature kept in a separate file beside it.
 * CheckImageSignature reads the signature once, then tries it with the keys in turn, reading each
 * key file as its turn comes. One key that verifies is enough, but a key file that cannot be used,
 * or a check that fails to run, ends the whole call even after an earlier key has verified. The
 * verifying key's fingerprint goes into keySha256 on success alone.
 */
#include "driver/image_signature.h"

#include <optional>

#include "platform/framework/console.h"
#include "platform/framework/file.h"
#include "platform/signature.h"
#include "report/exit_status.h"

namespace {

// Keys and signatures are a few hundred bytes; a larger file is none.
constexpr std::uint64_t kMostBytes = 64 * 1024;

// The whole of a small file: nothing, with the reason in GetLastError, when
// it cannot be opened or read; no bytes when it is too large to be a key or
// a signature.
std::optional<std::vector<BYTE>> ReadSmallFile(const CString& fileName) {
  CFile file;
  std::uint64_t length = 0;
  if (!file.OpenForReading(fileName) || !file.GetLength(&length)) return std::nullopt;
  // Empty rather than nullopt, so the caller passes it on to the check as content and does not
  // report a file that could not be opened.
  if (length > kMostBytes) return std::vector<BYTE>();
  std::vector<BYTE> bytes(static_cast<std::size_t>(length));
  DWORD got = 0;
  // The limit above keeps the length within a DWORD; an empty file needs no read.
  if (length > 0 && !file.Read(bytes.data(), static_cast<DWORD>(length), &got)) return std::nullopt;
  // Drops the zero bytes at the end if the read gave fewer than the length announced.
  bytes.resize(got);
  return bytes;
}

}  // namespace

int CheckImageSignature(const CString& fileName, const FirmwareImage& image, const std::vector<CString>& keys,
                        std::string& keySha256) {
  // The suffix is added to the full name: "firmware.sb" is checked with "firmware.sb.sig".
  const CString signatureName(fileName.str() + L".sig");
  const std::optional<std::vector<BYTE>> signature = ReadSmallFile(signatureName);
  if (!signature) {
    platform::ConsolePrintf(L"Signature file %s could not be opened. errcode is %d: a signed image comes with it "
                            L"(openssl dgst -sha256 -sign). Nothing was sent.\n",
                            signatureName.GetString(), static_cast<int>(::GetLastError()));
    return kExitSignatureRefused;
  }
  const std::span<const BYTE> imageBytes(image.Data(), static_cast<std::size_t>(image.length));
  // Turns false once a key finds the signature well formed but not matching. It only chooses
  // between the two messages at the end; the status is the same for both.
  bool malformedForAll = true;
  std::string verifiedBy;
  for (const CString& keyName : keys) {
    const std::optional<std::vector<BYTE>> key = ReadSmallFile(keyName);
    if (!key) {
      platform::ConsolePrintf(L"Key file %s could not be opened. errcode is %d: nothing was sent.\n",
                              keyName.GetString(), static_cast<int>(::GetLastError()));
      return kExitKeyUnusable;
    }
    const platform::SignatureOutcome outcome = platform::CheckSha256Signature(*key, imageBytes, *signature);
    switch (outcome.check) {
      case platform::SignatureCheck::kVerified:
        // The first key to verify, in the order given, is the one reported. The loop still goes
        // on, so a later unusable key file is found too.
        if (verifiedBy.empty()) verifiedBy = outcome.keySha256;
        break;
      case platform::SignatureCheck::kKeyMalformed:
        platform::ConsolePrintf(L"Key file %s is not a PEM public key of RSA or of ECDSA on P-256 or P-384: nothing "
                                L"was sent.\n",
                                keyName.GetString());
        return kExitKeyUnusable;
      // Not final: a signature malformed for one key may suit another of a different kind.
      case platform::SignatureCheck::kSignatureMalformed:
        break;
      case platform::SignatureCheck::kMismatch:
        malformedForAll = false;
        break;
      case platform::SignatureCheck::kFailed:
        platform::ConsolePrintf(L"The signature of firmware file %s could not be checked: nothing was sent.\n",
                                fileName.GetString());
        return kExitFrameworkFailed;
    }
  }
  if (!verifiedBy.empty()) {
    keySha256 = verifiedBy;
    return kExitSuccess;
  }
  if (malformedForAll) {
    platform::ConsolePrintf(L"Signature file %s is no signature that the keys given could make: nothing was "
                            L"sent.\n",
                            signatureName.GetString());
  } else {
    platform::ConsolePrintf(L"Signature file %s was not made over firmware file %s by any of the keys given: "
                            L"nothing was sent.\n",
                            signatureName.GetString(), fileName.GetString());
  }
  return kExitSignatureRefused;
}
