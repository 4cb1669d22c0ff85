// The check of a firmware image's detached signature, as a release engineer
// makes it: `openssl dgst -sha256 -sign private.pem -out IMAGE.sig IMAGE`.
// Like the digest (digest.h), it comes from a maintained implementation,
// never from code of ours: the system's Crypt32 and BCrypt on Windows,
// libcrypto elsewhere.
#pragma once

#include <span>
#include <string>

#include "platform/win32api.h"

namespace platform {

enum class SignatureCheck {
  kVerified,
  // The key is not a PEM "PUBLIC KEY" (a DER SubjectPublicKeyInfo in
  // base64) of an RSA key or of an ECDSA key on P-256 or P-384.
  kKeyMalformed,
  // Not a signature this key could have made at all: an ECDSA signature
  // that is not a DER SEQUENCE of two INTEGERs with nothing after it, or
  // an RSA one whose length is not the key's modulus's. Empty and
  // truncated signatures are malformed.
  kSignatureMalformed,
  // Well formed, but not made by this key over these bytes: another key's,
  // or another image's.
  kMismatch,
  // The implementation failed (no provider, short of memory), with the
  // failed call and its reason on the trace.
  kFailed,
};

struct SignatureOutcome {
  SignatureCheck check = SignatureCheck::kFailed;
  // The key's fingerprint: the SHA-256 of its DER SubjectPublicKeyInfo, as
  // 64 lower-case hex digits (what `openssl pkey -pubin -outform DER |
  // sha256sum` prints); empty with kKeyMalformed and kFailed.
  std::string keySha256;
};

// Whether `signature` is the ECDSA (DER) or RSA (PKCS #1 v1.5) signature of
// the SHA-256 of `message` under the public key in `keyPem`, the bytes of a
// PEM file. Any length of message the
// process can address. From any thread; blocks on nothing but the
// computation.
SignatureOutcome CheckSha256Signature(std::span<const BYTE> keyPem, std::span<const BYTE> message,
                                      std::span<const BYTE> signature);

}  // namespace platform
