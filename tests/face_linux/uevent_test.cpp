/*
 * Builds kernel uevent messages as strings, passes them through ParseKernelUevent and then
 * BroadcastForUevent, and checks the device-change record that comes out, or that none does. One
 * helper joins the fields into a message, one chains the two calls, and one reads the interface
 * name back out of the raw record while checking its size. The recorded plug-in sequence and its
 * matching unplug are shared by several tests, which rely on the last plug-in message being the
 * one that is announced. The parameterised cases cover messages that must stay silent, and the
 * final test covers the event that stands for lost messages.
 */
#include "platform/linux/uevent.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/device_classes.h"

namespace {

using platform::linux_face::BroadcastForUevent;
using platform::linux_face::ParseKernelUevent;

// A kernel message: the header and the fields, each ended by a NUL.
std::string Message(std::initializer_list<const char*> lines) {
  std::string message;
  for (const char* line : lines) {
    message += line;
    // Appending a C string stops before its terminator, so the NUL has to be added by hand. The
    // fields "add@/d" and "ACTION=add" become 6 + 1 + 10 + 1 = 18 bytes.
    message += '\0';
  }
  return message;
}

// Nothing comes back both when the message cannot be parsed and when it parses but is not worth
// announcing, so a test on an empty result does not tell the two apart.
std::optional<platform::linux_face::Broadcast> BroadcastFor(const std::string& message) {
  const auto event = ParseKernelUevent(message);
  return event ? BroadcastForUevent(*event) : std::nullopt;
}

// Returns a copy of the name, so the result may outlive the broadcast whose buffer it was read
// from. Every caller also gets the record's size checked on the way.
std::wstring NameOf(const platform::linux_face::Broadcast& broadcast) {
  const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(broadcast.Header());
  // The name runs on past the end of the declared structure, so its size is counted from where the
  // name starts and not from sizeof. A name of three characters adds four wchar_t, its terminator
  // included.
  const std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  const auto* name = reinterpret_cast<const wchar_t*>(reinterpret_cast<const unsigned char*>(record) + nameOffset);
  EXPECT_EQ(record->dbcc_size, nameOffset + (std::wcslen(name) + 1) * sizeof(wchar_t));
  // The buffer is made of 32-bit units while dbcc_size counts bytes, so the buffer may be larger
  // than the record but must never be smaller.
  EXPECT_LE(record->dbcc_size, broadcast.record.size() * sizeof(std::uint32_t));
  return name;
}

// Its last component, 1-1, is the part that shows up in the expected record names. Plug-in and
// unplug use the same path, which lets their names agree.
const char* const kDevpath = "DEVPATH=/devices/platform/dummy_hcd.0/usb1/1-1";

// What a plug-in of the recovery ROM sends, in order, as recorded.
const std::string kPlugIn[] = {
    Message({"add@/devices/platform/dummy_hcd.0/usb1/1-1", "ACTION=add", kDevpath, "SUBSYSTEM=usb",
             "MAJOR=189", "MINOR=1", "DEVNAME=bus/usb/001/002", "DEVTYPE=usb_device", "PRODUCT=15a2/4f/100",
             "TYPE=0/0/0", "BUSNUM=001", "DEVNUM=002", "SEQNUM=1040"}),
    Message({"add@/devices/platform/dummy_hcd.0/usb1/1-1/1-1:1.0", "ACTION=add",
             "DEVPATH=/devices/platform/dummy_hcd.0/usb1/1-1/1-1:1.0", "SUBSYSTEM=usb", "DEVTYPE=usb_interface",
             "PRODUCT=15a2/4f/100", "TYPE=0/0/0", "INTERFACE=3/0/0", "MODALIAS=usb:v15A2p004Fd0100dc00dsc00dp00ic03isc00ip00in00",
             "SEQNUM=1041"}),
    Message({"add@/devices/platform/dummy_hcd.0/usb1/1-1/1-1:1.0/0003:15A2:004F.0001", "ACTION=add",
             "DEVPATH=/devices/platform/dummy_hcd.0/usb1/1-1/1-1:1.0/0003:15A2:004F.0001", "SUBSYSTEM=hid",
             "HID_ID=0003:000015A2:0000004F", "HID_NAME=Kestrum ROM", "MODALIAS=hid:b0003g0001v000015A2p0000004F",
             "SEQNUM=1042"}),
    Message({"add@/devices/platform/dummy_hcd.0/usb1/1-1/1-1:1.0/0003:15A2:004F.0001/hidraw/hidraw0",
             "ACTION=add", "DEVPATH=/devices/platform/dummy_hcd.0/usb1/1-1/1-1:1.0/0003:15A2:004F.0001/hidraw/hidraw0",
             "SUBSYSTEM=hidraw", "MAJOR=243", "MINOR=0", "DEVNAME=hidraw0", "SEQNUM=1043"}),
    Message({"bind@/devices/platform/dummy_hcd.0/usb1/1-1/1-1:1.0", "ACTION=bind",
             "DEVPATH=/devices/platform/dummy_hcd.0/usb1/1-1/1-1:1.0", "SUBSYSTEM=usb", "DEVTYPE=usb_interface",
             "DRIVER=usbhid", "PRODUCT=15a2/4f/100", "TYPE=0/0/0", "INTERFACE=3/0/0", "SEQNUM=1044"}),
    Message({"bind@/devices/platform/dummy_hcd.0/usb1/1-1", "ACTION=bind", kDevpath, "SUBSYSTEM=usb",
             "MAJOR=189", "MINOR=1", "DEVNAME=bus/usb/001/002", "DEVTYPE=usb_device", "DRIVER=usb",
             "PRODUCT=15a2/4f/100", "TYPE=0/0/0", "BUSNUM=001", "DEVNUM=002", "SEQNUM=1045"}),
};

// Has the same DEVPATH and PRODUCT as the bind message that ends the plug-in, but no DRIVER field.
const std::string kUnplugDevice =
    Message({"remove@/devices/platform/dummy_hcd.0/usb1/1-1", "ACTION=remove", kDevpath, "SUBSYSTEM=usb",
             "MAJOR=189", "MINOR=1", "DEVNAME=bus/usb/001/002", "DEVTYPE=usb_device", "PRODUCT=15a2/4f/100",
             "TYPE=0/0/0", "BUSNUM=001", "DEVNUM=002", "SEQNUM=1060"});

TEST(Uevent, APlugInIsAnnouncedOnceAtTheUsbDevicesBind) {
  // Stops one short of the end: the add of the device, the messages of its interface, the HID and
  // hidraw nodes and the interface's own bind must all stay silent, or one plug-in would be
  // announced several times.
  for (std::size_t i = 0; i + 1 < std::size(kPlugIn); ++i) EXPECT_FALSE(BroadcastFor(kPlugIn[i])) << i;
  const auto arrival = BroadcastFor(kPlugIn[std::size(kPlugIn) - 1]);
  ASSERT_TRUE(arrival);
  EXPECT_EQ(arrival->eventType, DBT_DEVICEARRIVAL);
  const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(arrival->Header());
  EXPECT_EQ(record->dbcc_devicetype, DBT_DEVTYP_DEVICEINTERFACE);
  EXPECT_TRUE(SameGuid(record->dbcc_classguid, GUID_DEVINTERFACE_USB_DEVICE));
  // PRODUCT=15a2/4f/100 supplies the IDs, put in upper case and padded to four digits, so 4f
  // becomes 004F. The third number, 100, does not appear. The kernel name 1-1 and the class GUID
  // follow.
  EXPECT_EQ(NameOf(*arrival), L"\\\\?\\USB#VID_15A2&PID_004F#1-1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
}

TEST(Uevent, AnUnplugIsAnnouncedAtTheUsbDevicesRemoveWithTheArrivalsName) {
  const auto removal = BroadcastFor(kUnplugDevice);
  ASSERT_TRUE(removal);
  EXPECT_EQ(removal->eventType, DBT_DEVICEREMOVECOMPLETE);
  // Compared with the arrival's name and not with a literal, because a listener can only match a
  // removal to a device it knows if both names are equal.
  EXPECT_EQ(NameOf(*removal), NameOf(*BroadcastFor(kPlugIn[std::size(kPlugIn) - 1])));
}

// The first number of TYPE is the USB device class, and 9 is the hub class. That alone moves the
// record to the other GUID; the name is built as for any device, with 5e3 padded to 05E3 and 610
// to 0610.
TEST(Uevent, AHubIsAnnouncedInTheHubClass) {
  const auto arrival = BroadcastFor(Message({"bind@/devices/pci0000:00/0000:00:14.0/usb3/3-2", "ACTION=bind",
                                             "DEVPATH=/devices/pci0000:00/0000:00:14.0/usb3/3-2", "SUBSYSTEM=usb",
                                             "DEVTYPE=usb_device", "PRODUCT=5e3/610/6060", "TYPE=9/0/1"}));
  ASSERT_TRUE(arrival);
  const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(arrival->Header());
  EXPECT_TRUE(SameGuid(record->dbcc_classguid, GUID_DEVINTERFACE_USB_HUB));
  EXPECT_EQ(NameOf(*arrival), L"\\\\?\\USB#VID_05E3&PID_0610#3-2#{f18a0e88-c30c-11d0-8815-00a0c906bed8}");
}

// Here add is announced at once, unlike for USB devices, where the bind counts. Whole disks and
// partitions both give a volume record.
TEST(Uevent, BlockDevicesBecomeVolumeRecordsWithoutDriveLetters) {
  struct Case {
    const char* header;
    const char* action;
    const char* devtype;
    DWORD eventType;
  };
  for (const Case& c : {Case{"add@/devices/virtual/block/loop7", "ACTION=add", "DEVTYPE=disk", DBT_DEVICEARRIVAL},
                        Case{"remove@/devices/virtual/block/sdb/sdb1", "ACTION=remove", "DEVTYPE=partition",
                             DBT_DEVICEREMOVECOMPLETE}}) {
    const auto broadcast = BroadcastFor(Message({c.header, c.action, "DEVPATH=/devices/virtual/block/loop7",
                                                 "SUBSYSTEM=block", c.devtype, "DEVNAME=loop7"}));
    ASSERT_TRUE(broadcast) << c.header;
    EXPECT_EQ(broadcast->eventType, c.eventType);
    const auto* volume = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(broadcast->Header());
    EXPECT_EQ(volume->dbcv_devicetype, DBT_DEVTYP_VOLUME);
    EXPECT_EQ(volume->dbcv_size, sizeof(DEV_BROADCAST_VOLUME));
    // Each bit of the mask stands for a drive letter, beginning with A at bit 0. Linux has no such
    // letters, so no bit may be set.
    EXPECT_EQ(volume->dbcv_unitmask, 0u);
  }
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores
// and must be unique among the cases.
struct Unannounced {
  const char* name;
  std::string message;
};
// GoogleTest finds this by argument-dependent lookup and prints the name instead of the bytes of
// the structure.
void PrintTo(const Unannounced& value, std::ostream* out) { *out << value.name; }

class UneventfulMessages : public testing::TestWithParam<Unannounced> {};

TEST_P(UneventfulMessages, GiveNoRecord) { EXPECT_FALSE(BroadcastFor(GetParam().message)); }

// The product argument is a whole field, so a case can pass "DRIVER=usb" there to leave PRODUCT
// out.
std::string UsbDevice(const char* action, const char* devpath, const char* product) {
  return Message({"x@/y", action, devpath, "SUBSYSTEM=usb", "DEVTYPE=usb_device", product, "TYPE=0/0/0"});
}

const char* const kAdd = "ACTION=add";
const char* const kBind = "ACTION=bind";
const char* const kProduct = "PRODUCT=15a2/4f/100";

// The first four cases are well-formed messages with an action that is not announced. Those after
// them break the framing, a required field or the parts a name is built from. The bind cases
// differ from an announced bind in one point each, such as 115a2 with five digits, or a kernel
// name with # and braces, which are the separators of the record name. The libudev text is given
// its length, 7 + 1 + 4 = 12, because the constructor would otherwise stop at the embedded NUL.
INSTANTIATE_TEST_SUITE_P(
    Cases, UneventfulMessages,
    testing::Values(
        Unannounced{"UsbDeviceAddBeforeItsDriversAreBound", UsbDevice(kAdd, kDevpath, kProduct)},
        Unannounced{"UsbDeviceUnbind", UsbDevice("ACTION=unbind", kDevpath, kProduct)},
        Unannounced{"UsbDeviceChange", UsbDevice("ACTION=change", kDevpath, kProduct)},
        Unannounced{"BlockChange", Message({"change@/b", "ACTION=change", "DEVPATH=/b", "SUBSYSTEM=block",
                                            "DEVTYPE=disk"})},
        Unannounced{"Empty", ""},
        Unannounced{"HeaderOnly", Message({"add@/devices/x"})},
        Unannounced{"HeaderWithoutAt", Message({"add", "ACTION=add", "DEVPATH=/d", "SUBSYSTEM=block",
                                                "DEVTYPE=disk"})},
        Unannounced{"HeaderNotEnded", "add@/devices/virtual/block/loop7"},
        Unannounced{"UdevMonitorMessage", std::string("libudev\0\xfe\xed\xca\xfe", 12)},
        Unannounced{"NoAction", Message({"add@/d", "DEVPATH=/d", "SUBSYSTEM=block", "DEVTYPE=disk"})},
        Unannounced{"NoSubsystem", Message({"add@/d", "ACTION=add", "DEVPATH=/d", "DEVTYPE=disk"})},
        Unannounced{"FieldWithoutEquals", Message({"add@/d", "ACTION=add", "DEVPATH=/d", "SUBSYSTEM=block",
                                                   "DEVTYPE=disk", "GARBAGE"})},
        Unannounced{"NoProduct", UsbDevice(kBind, kDevpath, "DRIVER=usb")},
        Unannounced{"ProductNotHex", UsbDevice(kBind, kDevpath, "PRODUCT=15g2/4f/100")},
        Unannounced{"VendorTooLong", UsbDevice(kBind, kDevpath, "PRODUCT=115a2/4f/100")},
        Unannounced{"ProductMissing", UsbDevice(kBind, kDevpath, "PRODUCT=15a2")},
        Unannounced{"KernelNameWithStrangeCharacters",
                    UsbDevice(kBind, "DEVPATH=/devices/usb1/1-1#{x}", kProduct)},
        Unannounced{"DevpathEndsInSlash", UsbDevice(kBind, "DEVPATH=/devices/usb1/", kProduct)}),
    [](const testing::TestParamInfo<Unannounced>& param) { return std::string(param.param.name); });

// Only the last field may lack its NUL; a header without one is refused, as the HeaderNotEnded
// case shows.
TEST(Uevent, FieldsAreReadUpToTheEndOfAMessageWithoutItsLastNul) {
  std::string message = kPlugIn[std::size(kPlugIn) - 1];
  message.pop_back();  // the last field, SEQNUM, loses its NUL
  EXPECT_TRUE(BroadcastFor(message));
}

TEST(LostUevents, BecomeAChangeOfTheDeviceTreeWithoutARecord) {
  const auto broadcast = BroadcastForUevent(platform::linux_face::EventsLost());
  ASSERT_TRUE(broadcast.has_value());
  EXPECT_EQ(broadcast->eventType, DBT_DEVNODES_CHANGED);
  // This event type carries no record, so Header() gives null and a receiver must look at the
  // event type before it reads a record.
  EXPECT_TRUE(broadcast->record.empty());
  EXPECT_EQ(broadcast->Header(), nullptr);
}

}  // namespace
