/*
 * Plays a HID interface in user space over FunctionFS. The constructor writes the descriptors and
 * then the strings to ep0, and only then opens ep1 and ep2. After that the owner calls
 * ServeControl when ep0 has something to read; it picks out the setup requests, and Answer replies
 * to each on ep0 or stalls it. Reports travel through the endpoint descriptors and are not handled
 * here.
 */
#include "tests/usb/gadget/ffs_function.h"

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace usbrig {
namespace {

// USB's fields are little-endian, as the rig's x86 machine is.
static_assert(std::endian::native == std::endian::little);

// The report descriptor guest/gadget.sh gives the kernel's function: output
// reports 1 and 2 of 1024 bytes, input report 3 of 8.
constexpr std::uint8_t kReportDescriptor[] = {
    0x06, 0x00, 0xff, 0x09, 0x01, 0xa1, 0x01, 0x15, 0x00, 0x26, 0xff, 0x00, 0x75, 0x08,
    0x85, 0x01, 0x96, 0x00, 0x04, 0x09, 0x01, 0x91, 0x02, 0x85, 0x02, 0x96, 0x00, 0x04,
    0x09, 0x02, 0x91, 0x02, 0x85, 0x03, 0x95, 0x08, 0x09, 0x03, 0x81, 0x02, 0xc0};

constexpr std::uint8_t kHidDescriptorType = 0x21;
constexpr std::uint8_t kReportDescriptorType = 0x22;
constexpr std::uint8_t kSetIdle = 0x0a;
// The kernel's function gives both speeds the report length as the packet
// size, and polls every 4 microframes at high speed, every 10 ms at full.
constexpr std::uint16_t kPacketSize = 1024;
constexpr std::uint8_t kHighSpeedInterval = 4;
constexpr std::uint8_t kFullSpeedInterval = 10;

// Goes to the host as it lies in memory, 9 bytes. Unpacked, wDescriptorLength would move from
// offset 7 to 8 and the size would become 10.
struct [[gnu::packed]] HidDescriptor {
  std::uint8_t bLength;
  std::uint8_t bDescriptorType;
  std::uint16_t bcdHID;
  std::uint8_t bCountryCode;
  std::uint8_t bNumDescriptors;
  std::uint8_t bClassDescriptorType;
  std::uint16_t wDescriptorLength;
};

constexpr HidDescriptor kHid = {sizeof(HidDescriptor), kHidDescriptorType, 0x0101, 0, 1,
                                kReportDescriptorType, sizeof kReportDescriptor};

// FunctionFS numbers its endpoint files in the order of these descriptors, so in is ep1 and out is
// ep2, as the constructor opens them. The no_audio type is the plain 7-byte endpoint descriptor,
// without the two bytes audio adds.
struct [[gnu::packed]] SpeedDescriptors {
  usb_interface_descriptor interface;
  HidDescriptor hid;
  usb_endpoint_descriptor_no_audio in;
  usb_endpoint_descriptor_no_audio out;
};

constexpr SpeedDescriptors Descriptors(std::uint8_t interval) {
  return {{USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 2, USB_CLASS_HID, 0, 0, 0},
          kHid,
          {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, USB_DIR_IN | 1, USB_ENDPOINT_XFER_INT, kPacketSize, interval},
          {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, USB_DIR_OUT | 2, USB_ENDPOINT_XFER_INT, kPacketSize, interval}};
}

constexpr std::uint32_t kDescriptorsEach = 4;

// The kernel reads this by position: one count for each speed flag set in head, full speed first,
// then the descriptors in the same order.
struct [[gnu::packed]] AllDescriptors {
  usb_functionfs_descs_head_v2 head;
  std::uint32_t fullSpeedCount;
  std::uint32_t highSpeedCount;
  SpeedDescriptors fullSpeed;
  SpeedDescriptors highSpeed;
};

// No strings: the interface names none, as the kernel's function's does not
// matter to the host.
constexpr usb_functionfs_strings_head kNoStrings = {FUNCTIONFS_STRINGS_MAGIC,
                                                    sizeof(usb_functionfs_strings_head), 0, 0};

// One write and no retry: the kernel takes a descriptor block whole, so a short count is a
// failure.
bool WriteAll(int fd, const void* bytes, std::size_t size) {
  return write(fd, bytes, size) == static_cast<ssize_t>(size);
}

}  // namespace

FfsFunction::FfsFunction(const std::string& dir) : m_ep0(open((dir + "/ep0").c_str(), O_RDWR | O_CLOEXEC)) {
  const AllDescriptors descriptors = {
      {FUNCTIONFS_DESCRIPTORS_MAGIC_V2, sizeof(AllDescriptors),
       FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC},
      kDescriptorsEach,
      kDescriptorsEach,
      Descriptors(kFullSpeedInterval),
      Descriptors(kHighSpeedInterval)};
  if (m_ep0.get() < 0 || !WriteAll(m_ep0.get(), &descriptors, sizeof descriptors) ||
      !WriteAll(m_ep0.get(), &kNoStrings, sizeof kNoStrings)) {
    // The message is built before reset closes the file, which could change errno.
    m_error = dir + "/ep0: " + std::strerror(errno);
    m_ep0.reset(-1);
    return;
  }
  // The endpoint files appear once the descriptors are taken.
  m_in.reset(open((dir + "/ep1").c_str(), O_WRONLY | O_CLOEXEC));
  m_out.reset(open((dir + "/ep2").c_str(), O_RDONLY | O_CLOEXEC));
  if (m_in.get() < 0 || m_out.get() < 0) {
    m_error = dir + ": cannot open its endpoints: " + std::strerror(errno);
    m_ep0.reset(-1);
  }
}

void FfsFunction::ServeControl() {
  // Up to four events come in one read; more stay for the next call. ep0 is opened in blocking
  // mode, so the caller polls first.
  usb_functionfs_event events[4];
  const ssize_t got = read(m_ep0.get(), events, sizeof events);
  if (got <= 0) return;
  for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof events[0]; ++i) {
    if (events[i].type != FUNCTIONFS_SETUP) continue;
    const usb_ctrlrequest& setup = events[i].u.setup;
    Answer(setup.bRequestType, setup.bRequest, setup.wValue, setup.wLength);
  }
}

// A request's data stage goes the way its type says; an I/O the other way
// stalls it.
void FfsFunction::Answer(unsigned requestType, unsigned request, unsigned value, unsigned length) {
  const int fd = m_ep0.get();
  const bool toHost = requestType & USB_DIR_IN;
  // SET_IDLE has no data stage: the empty read is what acknowledges it.
  if (requestType == (USB_DIR_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE) && request == kSetIdle) {
    if (read(fd, nullptr, 0) == 0) return;
  } else if (requestType == (USB_DIR_IN | USB_TYPE_STANDARD | USB_RECIP_INTERFACE) &&
             request == USB_REQ_GET_DESCRIPTOR && (value >> 8) == kReportDescriptorType) {
    // Sends no more than the host asked for: a wLength of 4 gets the first 4 bytes. The descriptor
    // type is the high byte of wValue, so 0x2200 asks for the report descriptor.
    if (WriteAll(fd, kReportDescriptor, std::min<std::size_t>(length, sizeof kReportDescriptor))) return;
  } else if (requestType == (USB_DIR_IN | USB_TYPE_STANDARD | USB_RECIP_INTERFACE) &&
             request == USB_REQ_GET_DESCRIPTOR && (value >> 8) == kHidDescriptorType) {
    if (WriteAll(fd, &kHid, std::min<std::size_t>(length, sizeof kHid))) return;
  }
  // Reached by unknown requests and also by known ones whose transfer failed, so both are counted.
  ++m_refused;
  std::uint8_t none = 0;
  if (toHost) {
    (void)!read(fd, &none, 0);
  } else {
    (void)!write(fd, &none, 0);
  }
}

}  // namespace usbrig
