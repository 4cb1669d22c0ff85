// The device simulator's HID interface played in user space over FunctionFS,
// for more devices than the kernel's HID function allows (it has four
// instances a machine; dummy_hcd has up to 32 controllers). To the host it
// is the kernel's function: interface 3/0/0, HID descriptor 1.01, the same
// report descriptor, interrupt IN 0x81 and OUT 0x02 of 1024-byte packets.
#pragma once

#include <string>

#include "tests/usb/unique_fd.h"

namespace usbrig {

class FfsFunction {
 public:
  // DIR: where the function's instance is mounted. Writes its descriptors,
  // after which the gadget can be bound, and opens its endpoints. On
  // failure control() is -1 and error() says why.
  explicit FfsFunction(const std::string& dir);

  int control() const { return m_ep0.get(); }
  int in() const { return m_in.get(); }
  int out() const { return m_out.get(); }
  const std::string& error() const { return m_error; }

  // Takes the events waiting on the control endpoint and answers its
  // requests: SET_IDLE and the HID and report descriptors, as the kernel's
  // function does; any other request is stalled and counted.
  void ServeControl();
  int refusedRequests() const { return m_refused; }

 private:
  void Answer(unsigned requestType, unsigned request, unsigned value, unsigned length);

  UniqueFd m_ep0;
  UniqueFd m_in{-1};
  UniqueFd m_out{-1};
  std::string m_error;
  int m_refused = 0;
};

}  // namespace usbrig
