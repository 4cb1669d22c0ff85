// The firmware image: the whole file in memory, read before any device is
// looked for, and sent byte for byte.
#pragma once

#include <cstdint>

#include "platform/framework/cstring.h"
#include "platform/sealed_image.h"
#include "platform/util/heap_bytes.h"

// A run's own copy on the heap, or a unit's view of its station's sealed
// copy.
struct FirmwareImage {
  platform::HeapBytes bytes;
  platform::SealedImageView sealed;
  std::uint64_t length = 0;
  const BYTE* Data() const { return bytes ? bytes.get() : sealed.Bytes().data(); }
};

// Reads the whole of `fileName` into `image` and closes it: kExitSuccess
// (an empty file leaves the image empty), or, after its console message,
// the exit status of the failure. Files longer than the download can
// announce are refused before any allocation. Shows the load on the status
// line.
int LoadFirmwareImage(const CString& fileName, FirmwareImage& image);

// A unit's image: the station's sealed copy of `fileName`, which
// `handle` names and which holds `length` bytes, mapped read-only.
// kExitSuccess, or, after its console message, kExitImageReadFailed for a
// handle that is not open, not sealed or of another length.
int MapStationImage(const CString& fileName, const CString& handle, std::uint64_t length, FirmwareImage& image);

// kExitSuccess when there is an image to send; otherwise, after saying why
// (no /f given, an empty file), kExitNoImage.
int RequireImage(const CString& fileName, const FirmwareImage& image);
