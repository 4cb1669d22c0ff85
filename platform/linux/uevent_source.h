// Where a window's device-change uevents come from.
#pragma once

#include <memory>
#include <optional>

#include "platform/linux/uevent.h"

namespace platform::linux_face {

class UeventSource {
 public:
  virtual ~UeventSource() = default;
  // Polls readable when a uevent may be waiting.
  virtual int Fd() const = 0;
  // The next waiting uevent; nothing when none is left. Messages that are
  // not well-formed uevents from the expected sender are skipped.
  virtual std::optional<Uevent> Receive() = 0;
};

// Where udevd runs, its monitor: its events come after the device node's
// permissions were set, so a node announced there can be opened at once.
// Elsewhere the kernel's own uevents. Null with the error on failure.
std::unique_ptr<UeventSource> OpenUeventSource(DWORD* error);

}  // namespace platform::linux_face
