// The Linux face's descriptors close themselves as the POSIX code's do.
#pragma once

#include "platform/posix/unique_fd.h"

namespace platform::linux_face {

using posix::UniqueFd;

}  // namespace platform::linux_face
