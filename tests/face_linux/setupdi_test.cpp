// HID discovery, opening and capabilities on a fake sysfs and /dev tree.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/device_classes.h"
#include "platform/util/handle.h"
#include "platform/linux/linux_face.h"
#include "platform/usb_port.h"
#include "tests/face_linux/hid_descriptor_samples.h"

namespace {

namespace fs = std::filesystem;
using platform::UniqueFileHandle;

// The temporary stream is closed at the end of the statement, so the content is on disk when the
// function returns. An existing file is replaced; the parent directory must exist.
void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Gives each test its own temporary tree and points the platform's sysfs and /dev roots at it.
// Tests describe devices with AddNode and then use the ordinary Windows calls, which find the fake
// nodes through these roots.
class FakeHidTree : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/kl-sysfs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    fs::create_directories(m_root / "sys/class/hidraw");
    fs::create_directories(m_root / "dev");
    platform::linux_face::SetSysfsRoot((m_root / "sys").string());
    platform::linux_face::SetDevRoot((m_root / "dev").string());
  }
  void TearDown() override {
    // The roots outlive the fixture, so they are set back before the tree they point to is
    // deleted.
    platform::linux_face::SetSysfsRoot("/sys");
    platform::linux_face::SetDevRoot("/dev");
    fs::remove_all(m_root);
  }

  // A HID device with one hidraw node, laid out as the kernel does, behind
  // the USB device at `port` ("3-2.4": bus 3, hub on port 2, its port 4).
  void AddNode(unsigned node, const std::string& instance, const std::string& hidId,
               const std::vector<std::uint8_t>& descriptor, const std::string& port = "1-1") {
    // For "3-2.4" the bus is "3", the loop adds the hub "3-2", and the port itself follows:
    // usb3/3-2/3-2.4. A port without a dot, such as "1-1", skips the loop and gives usb1/1-1.
    const std::string bus = port.substr(0, port.find('-'));
    fs::path usbDevice = m_root / "sys/devices/platform/dummy_hcd.0" / ("usb" + bus);
    for (std::size_t dot = port.find('.'); dot != std::string::npos; dot = port.find('.', dot + 1)) {
      usbDevice /= port.substr(0, dot);
    }
    usbDevice /= port;
    const fs::path device = usbDevice / (port + ":1.0") / instance;
    const std::string name = "hidraw" + std::to_string(node);
    fs::create_directories(device / "hidraw" / name);
    // HID_ID holds bus, vendor and product in hexadecimal. It is passed separately from the
    // instance name so that a test can make it malformed.
    WriteFile(device / "uevent", "DRIVER=hid-generic\nHID_ID=" + hidId + "\nHID_NAME=Fake\n");
    WriteFile(device / "report_descriptor", std::string(descriptor.begin(), descriptor.end()));
    // A relative link is resolved from the directory that holds it: three steps up from
    // hidraw/hidrawN lead to the USB interface's directory, and the instance name leads back down
    // to the HID device.
    fs::create_directory_symlink("../../../" + instance, device / "hidraw" / name / "device");
    fs::create_directory_symlink(device / "hidraw" / name, m_root / "sys/class/hidraw" / name);
    // An empty regular file is enough to be opened; the descriptor is in the sysfs part of the
    // tree.
    WriteFile(m_root / "dev" / name, "");
    fs::create_directories(m_root / "sys/bus/usb/devices");
    // Several nodes may sit behind the same port, and creating the link a second time would throw.
    if (!fs::exists(m_root / "sys/bus/usb/devices" / port)) {
      fs::create_directory_symlink(usbDevice, m_root / "sys/bus/usb/devices" / port);
    }
  }

  fs::path m_root;
};

// The interface paths SetupDi lists for the HID class, in order.
std::vector<std::wstring> ListHidInterfaces() {
  std::vector<std::wstring> paths;
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_HID, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  EXPECT_NE(set, INVALID_HANDLE_VALUE);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  DWORD index = 0;
  // The index grows until the enumeration fails; the check after the loop makes sure that it
  // failed because the list ended and not for another reason.
  for (; SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_HID, index, &data); ++index) {
    DWORD required = 0;
    // The first call has no buffer and must fail, but it reports the size needed for the second.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // Whole 32-bit words give the structure its alignment. The size is rounded up: 10 bytes would
    // need (10 + 3) / 4 = 3 words.
    std::vector<std::uint32_t> storage((required + 3) / 4);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    // This is the size of the structure's fixed part, not of the buffer, which is passed
    // separately as `required`.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    SP_DEVINFO_DATA devInfo{};
    devInfo.cbSize = sizeof devInfo;
    EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, &devInfo));
    paths.emplace_back(detail->DevicePath);
  }
  // Read before the set is destroyed, since a further call may change the last error.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  return paths;
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return text;
}

// The path of node 0 as the tests add it: vendor and product from HID_ID, the instance name in
// lower case and the node's name, separated by '#'.
const wchar_t* const kRomPath = L"\\\\?\\hid#vid_15a2&pid_004f#0003:15a2:004f.0001#hidraw0";

// The nodes are added as 10, 0, 2 and must be listed as 0, 2, 10. Sorting by text would put
// hidraw10 before hidraw2.
TEST_F(FakeHidTree, ListsEachHidrawNodeInNumericOrderWithTheKeyOfItsIds) {
  AddNode(10, "0003:6A7D:0B39.000B", "0003:00006A7D:00000B39", samples::kBootKeyboard);
  AddNode(0, "0003:15A2:004F.0001", "0003:000015A2:0000004F", samples::kRecoveryRom);
  AddNode(2, "0003:046D:C52B.0003", "0003:0000046D:0000C52B", samples::kMouseAndConsumer);
  const auto paths = ListHidInterfaces();
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0], kRomPath);
  EXPECT_EQ(paths[1], L"\\\\?\\hid#vid_046d&pid_c52b#0003:046d:c52b.0003#hidraw2");
  // Compared in upper case, so that the key matches whatever case the path uses.
  EXPECT_NE(Upper(paths[2]).find(L"HID#VID_6A7D&PID_0B39"), std::wstring::npos);
}

TEST_F(FakeHidTree, PassesOverNodesItCannotDescribe) {
  AddNode(1, "0003:15A2:004F.0001", "0003:000115A2:0000004F", samples::kRecoveryRom);  // vendor beyond 16 bits
  AddNode(2, "0003:15A2:004F.0002", "garbage", samples::kRecoveryRom);
  // Neither name is "hidraw" followed by a number in its plain form: one ends in a letter, the
  // other has a leading zero.
  fs::create_directory(m_root / "sys/class/hidraw/hidrawX");
  fs::create_directory(m_root / "sys/class/hidraw/hidraw07");
  EXPECT_TRUE(ListHidInterfaces().empty());
}

TEST_F(FakeHidTree, AnEmptyOrMissingClassListsNothing) {
  EXPECT_TRUE(ListHidInterfaces().empty());
  // The class directory is still empty, so a plain remove succeeds; the listing must then give an
  // empty set rather than an error.
  fs::remove(m_root / "sys/class/hidraw");
  EXPECT_TRUE(ListHidInterfaces().empty());
}

TEST_F(FakeHidTree, DetailQueriesCheckTheCallersSizes) {
  AddNode(0, "0003:15A2:004F.0001", "0003:000015A2:0000004F", samples::kRecoveryRom);
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVINTERFACE_HID, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_DEVINTERFACE_HID, 0, &data));
  DWORD required = 0;
  SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
  // At least one byte larger than required, so the refusals below come from the sizes the caller
  // states and not from the storage.
  std::vector<std::uint32_t> storage(required / 4 + 1);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
  detail->cbSize = 6;  // the fixed part's size on another system
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr));
  // Each attempt repairs the previous fault before it makes the next, so only one thing is wrong
  // at a time.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  // One byte less than the size reported must already be refused.
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required - 1, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  data.Reserved = 7;  // not an interface of this set
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr));
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  // The first call ended the set, so its handle is no longer accepted.
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
}

TEST_F(FakeHidTree, OpensAListedPathInAnyCaseAndReadsItsCapabilities) {
  AddNode(0, "0003:15A2:004F.0001", "0003:000015A2:0000004F", samples::kRecoveryRom);
  // Access 0 opens the device only to query it, and the capabilities must be readable that way
  // too.
  for (DWORD access : {GENERIC_READ | GENERIC_WRITE, 0u}) {
    UniqueFileHandle device(CreateFileW(Upper(kRomPath).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    ASSERT_TRUE(device) << access;

    HMODULE hid = LoadLibraryW(L"HID.DLL");
    ASSERT_NE(hid, nullptr);
    // The functions are looked up by name at run time, so each pointer type has to match the
    // function's real signature.
    auto getPreparsed = reinterpret_cast<BYTE (*)(HANDLE, PHIDP_PREPARSED_DATA*)>(GetProcAddress(hid, "HidD_GetPreparsedData"));
    auto getCaps = reinterpret_cast<NTSTATUS (*)(PHIDP_PREPARSED_DATA, HIDP_CAPS*)>(GetProcAddress(hid, "HidP_GetCaps"));
    auto freePreparsed = reinterpret_cast<BYTE (*)(PHIDP_PREPARSED_DATA)>(GetProcAddress(hid, "HidD_FreePreparsedData"));
    ASSERT_TRUE(getPreparsed && getCaps && freePreparsed);
    // A name the library does not offer gives null and its own error, which lets a caller tell it
    // from a failed load.
    EXPECT_EQ(GetProcAddress(hid, "HidD_GetFeature"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

    PHIDP_PREPARSED_DATA preparsed = nullptr;
    ASSERT_TRUE(getPreparsed(device.get(), &preparsed));
    HIDP_CAPS caps{};
    EXPECT_EQ(getCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
    // One byte more than the descriptor's reports, for the ID: 8 + 1 for input and 1024 + 1 for
    // output. Feature stays 0 because there is no such report.
    EXPECT_EQ(caps.InputReportByteLength, 9);
    EXPECT_EQ(caps.OutputReportByteLength, 1025);
    EXPECT_EQ(caps.FeatureReportByteLength, 0);
    EXPECT_TRUE(freePreparsed(preparsed));
    // Freed data must be recognized as such and refused.
    EXPECT_NE(getCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
    EXPECT_TRUE(FreeLibrary(hid));
  }
}

// bcdDevice is the USB device's, above the HID device; a node whose USB
// device has none cannot tell its attributes.
TEST_F(FakeHidTree, TheAttributesAreTheIdsAndTheBcdDeviceOfTheUsbDevice) {
  // The two nodes sit behind different ports, and only 1-1 is given a bcdDevice, so the second
  // must not pick up the first one's version.
  AddNode(0, "0003:6A7D:0B39.0001", "0003:00006A7D:00000B39", samples::kRecoveryRom, "1-1");
  AddNode(1, "0003:15A2:004F.0002", "0003:000015A2:0000004F", samples::kRecoveryRom, "1-2");
  // Written through the bus link, so the file lands in the USB device's own directory. Its text is
  // hexadecimal: "0102" becomes 0x0102.
  WriteFile(m_root / "sys/bus/usb/devices/1-1/bcdDevice", "0102\n");
  HMODULE hid = LoadLibraryW(L"hid.dll");
  ASSERT_NE(hid, nullptr);
  auto getAttributes = reinterpret_cast<BYTE (*)(HANDLE, HIDD_ATTRIBUTES*)>(GetProcAddress(hid, "HidD_GetAttributes"));
  ASSERT_NE(getAttributes, nullptr);
  const std::vector<std::wstring> paths = ListHidInterfaces();
  ASSERT_EQ(paths.size(), 2u);
  for (DWORD access : {GENERIC_READ | GENERIC_WRITE, 0u}) {
    UniqueFileHandle normal(CreateFileW(paths[0].c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    ASSERT_TRUE(normal) << access;
    HIDD_ATTRIBUTES attributes{};
    // The caller states the structure's size before the call, as the Windows interface asks.
    attributes.Size = sizeof attributes;
    ASSERT_TRUE(getAttributes(normal.get(), &attributes));
    EXPECT_EQ(attributes.VendorID, 0x6A7D);
    EXPECT_EQ(attributes.ProductID, 0x0B39);
    EXPECT_EQ(attributes.VersionNumber, 0x0102);
  }
  UniqueFileHandle rom(CreateFileW(paths[1].c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED, nullptr));
  ASSERT_TRUE(rom);
  HIDD_ATTRIBUTES attributes{};
  // The open succeeds, and only the query fails, with an error that says the value is not
  // available.
  EXPECT_FALSE(getAttributes(rom.get(), &attributes));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(FreeLibrary(hid));
}

TEST_F(FakeHidTree, AMalformedDescriptorFailsThePreparsedData) {
  // The last item, 0x75, announces one data byte that is not there, and the collection is not
  // closed. Opening still works; only the request for the preparsed data fails.
  AddNode(0, "0003:15A2:004F.0001", "0003:000015A2:0000004F", {0xA1, 0x01, 0x75});
  UniqueFileHandle device(CreateFileW(kRomPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(device);
  HMODULE hid = LoadLibraryW(L"hid.dll");
  auto getPreparsed = reinterpret_cast<BYTE (*)(HANDLE, PHIDP_PREPARSED_DATA*)>(GetProcAddress(hid, "HidD_GetPreparsedData"));
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  EXPECT_FALSE(getPreparsed(device.get(), &preparsed));
  FreeLibrary(hid);
}

TEST_F(FakeHidTree, OpensOnlyThePathOfAPresentNode) {
  AddNode(0, "0003:15A2:004F.0001", "0003:000015A2:0000004F", samples::kRecoveryRom);
  // Each path departs from the valid one in one place: the IDs, a leading zero, added path parts,
  // an absent node, no number, a trailing space, the wrong prefix, or a number too large for 32
  // bits.
  for (const wchar_t* path : {
           L"\\\\?\\hid#vid_6a7d&pid_0b39#0003:15a2:004f.0001#hidraw0",  // ids of another device
           L"\\\\?\\hid#vid_15a2&pid_004f#0003:15a2:004f.0001#hidraw00",
           L"\\\\?\\hid#vid_15a2&pid_004f#0003:15a2:004f.0001#hidraw0/../../etc/passwd",
           L"\\\\?\\hid#vid_15a2&pid_004f#0003:15a2:004f.0001#hidraw1",
           L"\\\\?\\hid#vid_15a2&pid_004f#0003:15a2:004f.0001#hidraw",
           L"\\\\?\\hid#vid_15a2&pid_004f#0003:15a2:004f.0001#hidraw0 ",
           L"\\\\?\\usb#vid_15a2&pid_004f#0003:15a2:004f.0001#hidraw0",
           L"\\\\?\\hid#vid_15a2&pid_004f#0003:15a2:004f.0001#hidraw99999999999",
       }) {
    // Cleared in each round, so that the error of the previous path cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
}

TEST_F(FakeHidTree, PlainFilesAreOpenedForReadingOnly) {
  // The length is given because the content begins with a zero byte, where a plain C string would
  // end.
  const std::string image("\x00\x01\x02\x03\x04\x05\x06\x07", 8);
  WriteFile(m_root / "image.sb", image);
  const std::wstring name = (m_root / "image.sb").wstring();
  // The file exists, so it is the request for write access that is refused.
  EXPECT_EQ(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  UniqueFileHandle file(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(file);
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(file.get(), &size));
  EXPECT_EQ(size.QuadPart, 8);
  char content[8];
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(file.get(), content, 8, &got, nullptr));
  // Built from the count actually read, so a short read fails the comparison too.
  EXPECT_EQ(std::string(content, got), image);
  const std::wstring missing = (m_root / "missing.sb").wstring();
  EXPECT_EQ(CreateFileW(missing.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(HidLibrary, OnlyTheHidLibraryLoads) {
  EXPECT_EQ(LoadLibraryW(L"user32.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // A null name stands for the program itself and needs no library.
  EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
}

TEST_F(FakeHidTree, TheUsbPortIsTheKernelNameOfTheUsbDeviceAboveTheNode) {
  AddNode(0, "0003:15A2:004F.0001", "0003:000015A2:0000004F", samples::kRecoveryRom, "1-1");
  AddNode(1, "0003:15A2:004F.0002", "0003:000015A2:0000004F", samples::kRecoveryRom, "3-2.4");
  const std::vector<std::wstring> paths = ListHidInterfaces();
  ASSERT_EQ(paths.size(), 2u);
  // The port comes from the device above the node, not from the path's text: both nodes have the
  // same IDs, yet they give different ports. Upper case in the path makes no difference.
  EXPECT_EQ(platform::UsbPortOfHidInterface(paths[0]).str(), L"1-1");
  EXPECT_EQ(platform::UsbPortOfHidInterface(Upper(paths[1])).str(), L"3-2.4");
  // Node 7 does not exist, so the port is empty.
  EXPECT_EQ(platform::UsbPortOfHidInterface(L"\\\\?\\hid#vid_15a2&pid_004f#0003:15a2:004f.0001#hidraw7").str(), L"");

  EXPECT_TRUE(platform::UsbDevicePresentAt(L"1-1"));
  EXPECT_TRUE(platform::UsbDevicePresentAt(L"3-2.4"));
  // "3-2" and "usb1" exist as directories on the way to a device but have no entry of their own
  // under bus/usb/devices. "1-1/../1-1" would lead to a real directory if it were used as a path,
  // so a port name must not contain path parts.
  for (const wchar_t* absent : {L"1-2", L"3-2", L"", L"1-1/../1-1", L"../bus/usb/devices/1-1", L"usb1"}) {
    EXPECT_FALSE(platform::UsbDevicePresentAt(absent)) << absent;
  }
}

TEST_F(FakeHidTree, AnOpenThatSharesNoWriteAccessHoldsTheNode) {
  AddNode(0, "0003:15A2:004F.0001", "0003:000015A2:0000004F", samples::kRecoveryRom);
  // Asks for read and write access each time, so the share mode is the only difference between the
  // opens.
  const auto open = [](DWORD shareMode) {
    return UniqueFileHandle(CreateFileW(kRomPath, GENERIC_READ | GENERIC_WRITE, shareMode, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED, nullptr));
  };
  // Leaving out FILE_SHARE_WRITE is what takes the hold, and it lasts as long as this handle is
  // open.
  UniqueFileHandle holder = open(FILE_SHARE_READ);
  ASSERT_TRUE(holder);
  SetLastError(0);
  // The second open wants a hold of its own while the first is still in force.
  EXPECT_FALSE(open(FILE_SHARE_READ));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // An open that shares write access takes no hold and is not refused.
  EXPECT_TRUE(open(FILE_SHARE_READ | FILE_SHARE_WRITE));
  // Closing the handle gives up the hold, so the same open succeeds afterwards.
  holder.reset();
  EXPECT_TRUE(open(FILE_SHARE_READ));
}

}  // namespace
