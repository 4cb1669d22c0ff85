// A detached signature checked by the face's implementation, on keys,
// images and signatures that openssl made for this run
// (make_signature_vectors.sh, in the folder of KL_SIGNATURE_VECTORS).
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/signature.h"
#include "tests/contract/contract.h"

namespace {

using platform::SignatureCheck;

std::vector<BYTE> Vector(const std::string& name) {
  const char* folder = std::getenv("KL_SIGNATURE_VECTORS");
  std::ifstream file(std::string(folder != nullptr ? folder : ".") + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string Text(const std::vector<BYTE>& bytes) { return {bytes.begin(), bytes.end()}; }

const char* CheckName(SignatureCheck check) {
  switch (check) {
    case SignatureCheck::kVerified:
      return "verified";
    case SignatureCheck::kKeyMalformed:
      return "key malformed";
    case SignatureCheck::kSignatureMalformed:
      return "signature malformed";
    case SignatureCheck::kMismatch:
      return "mismatch";
    case SignatureCheck::kFailed:
      break;
  }
  return "failed";
}

}  // namespace

// Each key kind verifies its own signature and names itself by the
// fingerprint openssl gives it; a signature of other bytes or by another
// key is a mismatch, one cut short or of the other kind is malformed, and
// a file that is no public key of an accepted kind is refused as a key.
CONTRACT_CASE(CheckSha256SignatureTellsEachOutcome) {
  REQUIRE(std::getenv("KL_SIGNATURE_VECTORS") != nullptr);
  const std::vector<BYTE> ecSignature = Vector("ec.sig");
  REQUIRE(!ecSignature.empty());
  std::vector<BYTE> cutShort(ecSignature.begin(), ecSignature.end() - 1);
  std::vector<BYTE> flipped = ecSignature;
  flipped[10] ^= 0x01;  // inside r, the form kept
  std::vector<BYTE> trailing = ecSignature;
  trailing.push_back(0);
  std::vector<BYTE> privateKey = Vector("ec.key");
  struct Case {
    const char* key;
    std::vector<BYTE> keyPem;
    const char* image;
    std::vector<BYTE> signature;
    SignatureCheck check;
  };
  const Case cases[] = {
      {"ec", Vector("ec.pem"), "image", ecSignature, SignatureCheck::kVerified},
      {"p384", Vector("p384.pem"), "image", Vector("p384.sig"), SignatureCheck::kVerified},
      {"rsa", Vector("rsa.pem"), "image", Vector("rsa.sig"), SignatureCheck::kVerified},
      {"other", Vector("other.pem"), "image", ecSignature, SignatureCheck::kMismatch},
      {"ec", Vector("ec.pem"), "other-image", ecSignature, SignatureCheck::kMismatch},
      {"ec", Vector("ec.pem"), "image", flipped, SignatureCheck::kMismatch},
      {"rsa", Vector("rsa.pem"), "other-image", Vector("rsa.sig"), SignatureCheck::kMismatch},
      {"ec", Vector("ec.pem"), "image", cutShort, SignatureCheck::kSignatureMalformed},
      {"ec", Vector("ec.pem"), "image", trailing, SignatureCheck::kSignatureMalformed},
      {"ec", Vector("ec.pem"), "image", {}, SignatureCheck::kSignatureMalformed},
      {"ec", Vector("ec.pem"), "image", Vector("rsa.sig"), SignatureCheck::kSignatureMalformed},
      {"rsa", Vector("rsa.pem"), "image", ecSignature, SignatureCheck::kSignatureMalformed},
      {"private", privateKey, "image", ecSignature, SignatureCheck::kKeyMalformed},
      {"ed25519", Vector("ed.pem"), "image", ecSignature, SignatureCheck::kKeyMalformed},
      {"secp256k1", Vector("k1.pem"), "image", ecSignature, SignatureCheck::kKeyMalformed},
      {"p521", Vector("p521.pem"), "image", ecSignature, SignatureCheck::kKeyMalformed},
      {"signature as key", ecSignature, "image", ecSignature, SignatureCheck::kKeyMalformed},
      {"no bytes", {}, "image", ecSignature, SignatureCheck::kKeyMalformed},
  };
  for (const Case& c : cases) {
    const std::vector<BYTE> image = Vector(c.image);
    const platform::SignatureOutcome outcome = platform::CheckSha256Signature(c.keyPem, image, c.signature);
    VERIFY_EQ(std::string(c.key) + " on " + c.image + ": " + CheckName(outcome.check),
              std::string(c.key) + " on " + c.image + ": " + CheckName(c.check));
    const bool keyRead = c.check != SignatureCheck::kKeyMalformed;
    VERIFY_EQ(outcome.keySha256, keyRead ? Text(Vector(std::string(c.key) + ".sha256")) : std::string());
  }
}
