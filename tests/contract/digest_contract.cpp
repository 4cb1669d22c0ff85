// The image's SHA-256 from the face's implementation: known digests, in
// lower-case hex.
#include <cstdint>
#include <string>

#include "platform/digest.h"
#include "tests/contract/contract.h"

namespace {

std::string DigestOf(const BYTE* bytes, std::uint64_t length) {
  return platform::Sha256Hex(bytes, length).value_or("(no digest)");
}

std::string DigestOf(const std::string& text) {
  return DigestOf(reinterpret_cast<const BYTE*>(text.data()), text.size());
}

}  // namespace

// The 56-byte message needs a second block for its padding; "abc" has a
// digest byte below 0x10, which must keep its leading zero; no bytes may
// come with a null start.
CONTRACT_CASE(Sha256HexGivesTheKnownDigests) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) VERIFY_EQ(DigestOf(c.input), c.digest);
  VERIFY_EQ(DigestOf(nullptr, 0), cases[0].digest);
}
