// Where the monitor says that the set of devices may have changed: any USB
// arrival or removal, of any port, whatever port its waits watch. Called on
// the monitor's thread; an implementation must return at once.
#pragma once

class DeviceChanges {
 public:
  virtual void DevicesMayHaveChanged() = 0;

 protected:
  ~DeviceChanges() = default;
};
