// Report descriptors of real device shapes: the fuzzer's seeds
// (tests/fuzz/seeds), read from there so that the parser's tests and the
// fuzzer start from the very same bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace samples {

inline std::vector<std::uint8_t> ReadSeed(const char* name) {
  const std::string path = std::string(KL_DESCRIPTOR_SEEDS) + "/" + name;
  std::ifstream file(path, std::ios::binary);
  if (!file) std::fprintf(stderr, "cannot read the descriptor sample %s\n", path.c_str());
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The recovery ROM: output reports 1 and 2 of 1024 bytes, input report 3
// of 8 bytes, in a vendor collection.
inline const std::vector<std::uint8_t> kRecoveryRom = ReadSeed("recovery_rom.bin");
// A boot keyboard, no report IDs: 8 input bytes (modifiers, reserved, six
// keys) and one output byte (five LEDs and padding).
inline const std::vector<std::uint8_t> kBootKeyboard = ReadSeed("boot_keyboard.bin");
// A vendor device without report IDs: 64 bytes each way and a 2-byte
// feature report.
inline const std::vector<std::uint8_t> kVendorNoIds = ReadSeed("vendor_no_ids.bin");
// A mouse and a consumer control in two top-level collections with IDs 1
// and 2 (4 and 2 input bytes), the mouse fields under push/pop.
inline const std::vector<std::uint8_t> kMouseAndConsumer = ReadSeed("mouse_and_consumer.bin");

}  // namespace samples
