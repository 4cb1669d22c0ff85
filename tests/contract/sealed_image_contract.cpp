// The sealed image as the station hands it to its units: a child started
// with it maps exactly the bytes sealed, and refuses a length that is not
// theirs or a name that names no image. The child is child_helper.cpp.
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/sealed_image.h"
#include "tests/contract/contract.h"

namespace {

const std::vector<BYTE> kBytes = {0, 1, 2, 127, 128, 254, 255};

platform::SealedImage Sealed() {
  platform::SealedImage image;
  VERIFY_EQ(image.Seal(kBytes), ERROR_SUCCESS);
  return image;
}

// The helper's one line, with `image` handed to it or none.
std::string MapInChild(const platform::SealedImage* image, const std::wstring& name, std::uint64_t length) {
  DWORD error = ERROR_GEN_FAILURE;
  const auto child =
      platform::StartChildProcess(contract::HelperPath(), {L"sealed", name, std::to_wstring(length)}, error, image);
  if (!child) return "not started: " + std::to_string(error);
  std::string line;
  if (!child->ReadLine(line, 1000)) line = "<end>";
  child->Wait();
  return line;
}

CONTRACT_CASE(ChildMapsTheBytesSealed) {
  const platform::SealedImage image = Sealed();
  VERIFY_EQ(image.Length(), kBytes.size());
  VERIFY_EQ(MapInChild(&image, image.NameInChild(), kBytes.size()), "bytes 0 1 2 127 128 254 255");
}

CONTRACT_CASE(ChildRefusesAnotherLengthOrNoImage) {
  const platform::SealedImage image = Sealed();
  const std::string badLength = "error " + std::to_string(ERROR_BAD_LENGTH);
  VERIFY_EQ(MapInChild(&image, image.NameInChild(), kBytes.size() - 1), badLength);
  VERIFY_EQ(MapInChild(&image, image.NameInChild(), kBytes.size() + 1), badLength);
  const std::string invalid = "error " + std::to_string(ERROR_INVALID_HANDLE);
  VERIFY_EQ(MapInChild(nullptr, image.NameInChild(), kBytes.size()), invalid);
  VERIFY_EQ(MapInChild(&image, L"image", kBytes.size()), invalid);
}

// The station keeps its image for the units to come: one child's end
// changes nothing for the next, and a moved image is still the same one.
CONTRACT_CASE(ImageOutlivesEachChild) {
  platform::SealedImage first = Sealed();
  VERIFY_EQ(MapInChild(&first, first.NameInChild(), kBytes.size()), "bytes 0 1 2 127 128 254 255");
  const platform::SealedImage moved = std::move(first);
  VERIFY(!first.IsSealed());
  VERIFY_EQ(MapInChild(&moved, moved.NameInChild(), kBytes.size()), "bytes 0 1 2 127 128 254 255");
}

}  // namespace
