// Any bytes as a kernel uevent message: the parser must read only within
// them, and every broadcast it leads to must be a record the monitor's
// window can take: its stated size within its bytes, a device interface's
// name ended within that size, and read back as the event it announces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <string_view>

#include "devicemanager/broadcast_record.h"
#include "platform/linux/uevent.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace platform::linux_face;
  const auto event = ParseKernelUevent(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!event) return 0;
  const auto broadcast = BroadcastForUevent(*event);
  if (!broadcast) return 0;
  const DEV_BROADCAST_HDR* header = broadcast->Header();
  Check(header->dbch_size >= sizeof(DEV_BROADCAST_HDR));
  Check(header->dbch_size <= broadcast->record.size() * sizeof(std::uint32_t));
  const DeviceChange change = ReadBroadcast(broadcast->eventType, header);
  if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
    const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
    const std::size_t nameChars =
        (header->dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) / sizeof(wchar_t);
    Check(::wcsnlen(record->dbcc_name, nameChars) < nameChars);
    Check(change.code != UNKNOWN_EVT && change.text.str() == record->dbcc_name);
  } else {
    Check(change.code == VOLUME_ARRIVAL_EVT || change.code == VOLUME_REMOVAL_EVT);
  }
  return 0;
}
