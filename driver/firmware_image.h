// The firmware image: the whole file in memory, read before any device is
// looked for, and sent byte for byte.
#pragma once

#include <cstdint>

#include "platform/framework/cstring.h"
#include "platform/util/heap_bytes.h"

struct FirmwareImage {
  platform::HeapBytes bytes;
  std::uint64_t length = 0;
};

// Reads the whole of `fileName` into `image` and closes it: kExitSuccess
// (an empty file leaves the image empty), or, after its console message,
// the exit status of the failure. Files longer than the download can
// announce are refused before any allocation. Shows the load on the status
// line.
int LoadFirmwareImage(const CString& fileName, FirmwareImage& image);

// kExitSuccess when there is an image to send; otherwise, after saying why
// (no /f given, an empty file), kExitNoImage.
int RequireImage(const CString& fileName, const FirmwareImage& image);
