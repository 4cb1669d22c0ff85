// USB ports: which changes reach a port, their stable order, and the port a
// device-change record of the Linux face names.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/text_fields.h"
#include "platform/usb_port.h"

namespace {

struct Reach {
  const wchar_t* changed;
  const wchar_t* port;
  bool reaches;
};

TEST(UsbPort, AChangeReachesItsOwnPortAndThePortsBehindAHub) {
  for (const Reach& c : {
           Reach{L"1-1", L"1-1", true},
           Reach{L"1-1", L"1-1.2", true},      // the hub on the way
           Reach{L"1-1.2", L"1-1.2.3", true},
           Reach{L"usb1", L"1-1.2", true},     // the root hub of its bus
           Reach{L"1-1", L"1-12", false},      // another port, not behind it
           Reach{L"1-1.2", L"1-1", false},     // behind it, not on the way
           Reach{L"usb1", L"11-1", false},
           Reach{L"usb1", L"2-1", false},
           Reach{L"1-2", L"1-1", false},
           Reach{L"", L"1-1", false},          // a change whose port is unknown
           Reach{L"1-1", L"", false},
           Reach{L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)", L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(1)", true},
           Reach{L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)", L"pciroot(0)#pci(1400)#usbroot(0)#usb(2)", true},
           Reach{L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)", L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(20)", false},
       }) {
    EXPECT_EQ(platform::ChangeReachesPort(c.changed, c.port), c.reaches) << c.changed << " / " << c.port;
  }
}

TEST(UsbPort, PortsAreOrderedByTheirNumbers) {
  const wchar_t* const ascending[] = {L"", L"1-1", L"1-1.2", L"1-1.10", L"1-2", L"1-02.1", L"1-10", L"2-1", L"10-1"};
  for (std::size_t i = 0; i < std::size(ascending); ++i) {
    for (std::size_t j = 0; j < std::size(ascending); ++j) {
      EXPECT_EQ(platform::PortBefore(ascending[i], ascending[j]), i < j) << ascending[i] << " / " << ascending[j];
    }
  }
}

TEST(UsbPort, ARecordNamesTheKernelNameOfItsDevice) {
  struct Case {
    const wchar_t* name;
    const wchar_t* port;
  };
  for (const Case& c : {
           Case{L"\\\\?\\USB#VID_15A2&PID_004F#1-1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", L"1-1"},
           Case{L"\\\\?\\USB#VID_15A2&PID_004F#3-2.4#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", L"3-2.4"},
           Case{L"\\\\?\\USB#VID_1D6B&PID_0002#usb3#{f18a0e88-c30c-11d0-8815-00a0c906bed8}", L"usb3"},
           Case{L"\\\\?\\USB#VID_15A2&PID_004F#1-1:1.0#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", L""},
           Case{L"\\\\?\\USB#VID_15A2&PID_004F#../1-1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", L""},
           Case{L"\\\\?\\USB#VID_15A2&PID_004F#1-1", L""},
           Case{L"\\\\?\\USB#VID_15A2&PID_004F#1-#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", L""},
           Case{L"", L""},
       }) {
    EXPECT_EQ(platform::UsbPortOfDeviceRecord(c.name).str(), c.port) << c.name;
  }
}

// A serial from sysfs is the kernel's UTF-8 of what the device sent, which
// may be anything: what is no character becomes U+FFFD, byte by byte,
// and nothing after it is lost.
TEST(UsbPort, ASerialsBytesAreReadAsUtf8AndWhatIsNoCharacterIsReplaced) {
  struct Case {
    const char* bytes;
    std::wstring text;
  };
  for (const Case& c : {
           Case{"KS-0042", L"KS-0042"},
           Case{"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", L"\xe9\x20ac" + std::wstring(1, wchar_t(0x1F600))},
           Case{"a\xff" "b", L"a\xfffd" L"b"},               // no lead byte
           Case{"a\xc3", L"a\xfffd"},                        // cut short at the end
           Case{"\xc0\xaf", L"\xfffd\xfffd"},              // an overlong "/"
           Case{"\xed\xa0\x80x", L"\xfffd\xfffd\xfffdx"},  // a surrogate
       }) {
    EXPECT_EQ(platform::linux_face::WidenUtf8(c.bytes), c.text) << c.bytes;
  }
}

}  // namespace
