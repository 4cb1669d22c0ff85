// What a search tells whoever searches, as it goes: the transport reports,
// the caller decides what a person or a script sees.
#pragma once

#include "platform/framework/cstring.h"

// Called on the searching thread, inside FindKnownHidDevices.
class SearchProgress {
 public:
  virtual ~SearchProgress() = default;
  // The known device at `port` is held by another program and passed over
  // as if absent; once per port and search object.
  virtual void DeviceInUse(const CString& port) = 0;
  // Known devices are present at `count` ports; the one at `taken` is taken.
  virtual void SeveralDevicesPresent(int count, const CString& taken) = 0;
};
