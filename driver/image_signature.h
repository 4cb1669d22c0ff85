// The image's detached signature (--key): IMAGE.sig beside the image,
// checked against the keys given once the image is loaded, before any
// device is looked for.
#pragma once

#include <string>
#include <vector>

#include "driver/firmware_image.h"
#include "platform/framework/cstring.h"

// kExitSuccess, with the fingerprint of the first key that verified the
// signature in `keySha256`; otherwise, after its console message, the exit
// status of the refusal: a key file that cannot be read or is no public key
// of a kind accepted (every key is read, even after one verified), or a
// signature that is missing, malformed, or made by none of the keys over
// these bytes.
int CheckImageSignature(const CString& fileName, const FirmwareImage& image, const std::vector<CString>& keys,
                        std::string& keySha256);
