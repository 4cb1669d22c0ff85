// Whole runs with --key on the simulated machine, with keys and signatures
// that openssl makes for the run: a signature made by one of the keys lets
// the update go on and names that key in the record; every other ends the
// run before any device is opened, with its own status and message.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "whole_run_fixture.h"

namespace kltest {
namespace {

using Json = nlohmann::ordered_json;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct SignedCase {
  const char* name;
  // Shell commands in the test's folder, which holds fw.sb, another.sb and
  // the keys ec.pem, rsa.pem and other.pem with their private halves.
  const char* prepare;
  std::vector<std::wstring> keys;
  int status;
  const wchar_t* message;  // a part of the console text
  const char* keyUsed;     // whose fingerprint the record names; empty for none
};

void PrintTo(const SignedCase& c, std::ostream* out) { *out << c.name; }

class SignedImageTest : public WholeRunFixture, public ::testing::WithParamInterface<SignedCase> {
 protected:
  bool Shell(const std::string& commands) {
    const std::string line = "cd '" + m_dir.string() + "' && { " + commands + "; } >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
  }
};

TEST_P(SignedImageTest, OnlyAKeysSignatureOfTheImageLetsItBeSent) {
  const SignedCase& c = GetParam();
  const std::wstring image = WriteImage(kImageLength);
  std::ofstream(m_dir / "another.sb") << "another image";
  ASSERT_TRUE(Shell(
      "for key in ec other; do openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out $key.key; done"
      " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key"
      " && for key in ec other rsa; do openssl pkey -in $key.key -pubout -out $key.pem"
      " && openssl pkey -pubin -in $key.pem -outform DER | sha256sum | cut -c1-64 | tr -d '\\n' >$key.sha256; done"));
  ASSERT_TRUE(Shell(c.prepare));
  const auto rom = Script(1000, 3000, 60000);
  const fs::path log = m_dir / "runs.log";
  std::vector<std::wstring> args{L"/f", image, L"--log", log.wstring(), L"--tag", L"order=4711"};
  for (const std::wstring& key : c.keys) args.insert(args.end(), {L"--key", (m_dir / key).wstring()});

  EXPECT_EQ(Run(args), c.status);
  EXPECT_NE(sim::ConsoleText().find(c.message), std::wstring::npos) << sim::ConsoleText();
  const Json record = Json::parse(ReadText(log), nullptr, false);
  EXPECT_EQ(record.value("result", ""), ResultWord(c.status));
  EXPECT_EQ(record.value(Json::json_pointer("/tags/order"), ""), "4711");
  if (*c.keyUsed == '\0') {
    EXPECT_FALSE(record.contains("key_sha256"));
    // Refused before the search: no report reached the device.
    EXPECT_TRUE(rom->Reports().empty());
    EXPECT_EQ(sim::NowMs(), 0);
  } else {
    EXPECT_EQ(record.value("key_sha256", ""), ReadText(m_dir / (std::string(c.keyUsed) + ".sha256")));
  }
}

const wchar_t kNotMade[] = L"was not made over firmware file";

INSTANTIATE_TEST_SUITE_P(
    Signatures, SignedImageTest,
    ::testing::Values(
        SignedCase{"Ecdsa", "openssl dgst -sha256 -sign ec.key -out fw.sb.sig fw.sb", {L"ec.pem"}, kExitSuccess,
                   L"Firmware update successful.", "ec"},
        // Any of the keys will do; the one that verified it is named.
        SignedCase{"RsaAfterAForeignKey",
                   "openssl dgst -sha256 -sign rsa.key -out fw.sb.sig fw.sb",
                   {L"other.pem", L"rsa.pem"},
                   kExitSuccess,
                   L"Firmware update successful.",
                   "rsa"},
        SignedCase{"ForeignKey", "openssl dgst -sha256 -sign other.key -out fw.sb.sig fw.sb", {L"ec.pem"},
                   kExitSignatureRefused, kNotMade, ""},
        SignedCase{"AnotherImage", "openssl dgst -sha256 -sign ec.key -out fw.sb.sig another.sb", {L"ec.pem"},
                   kExitSignatureRefused, kNotMade, ""},
        SignedCase{"Truncated",
                   "openssl dgst -sha256 -sign ec.key -out whole.sig fw.sb && head -c 40 whole.sig >fw.sb.sig",
                   {L"ec.pem", L"other.pem"},
                   kExitSignatureRefused,
                   L"is no signature that the keys given could make",
                   ""},
        SignedCase{"Missing", "true", {L"ec.pem"}, kExitSignatureRefused, L"fw.sb.sig could not be opened", ""},
        // A key is checked even when another one verifies the image.
        SignedCase{"PrivateKeyGiven",
                   "openssl dgst -sha256 -sign ec.key -out fw.sb.sig fw.sb",
                   {L"ec.pem", L"ec.key"},
                   kExitKeyUnusable,
                   L"is not a PEM public key",
                   ""},
        SignedCase{"KeyMissing", "openssl dgst -sha256 -sign ec.key -out fw.sb.sig fw.sb", {L"none.pem"},
                   kExitKeyUnusable, L"none.pem could not be opened", ""}),
    [](const ::testing::TestParamInfo<SignedCase>& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace kltest
