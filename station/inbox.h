// What reaches the station's one thread from the others (the device
// monitor, each unit's reader, the stop requests), in the order it came.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "devicemanager/device_changes.h"
#include "platform/child_process.h"
#include "report/result_hook.h"

// What reaches the station from other threads, in the order it came.
class StationInbox final : public DeviceChanges {
 public:
  struct Message {
    enum class Kind { kLine, kExit, kStop, kHookEnd } kind;
    int unit = 0;
    std::string line;
    platform::ChildEnd end;
    HookEnd hook{};
  };
  struct Mail {
    bool devicesChanged = false;
    std::vector<Message> messages;
  };

  void DevicesMayHaveChanged() override;
  void Post(Message message);
  // What came, once something has or after `ms` (INFINITE: no limit).
  Mail Wait(DWORD ms);

 private:
  std::mutex m_lock;
  std::condition_variable m_arrived;
  bool m_devicesChanged = false;
  std::deque<Message> m_messages;
};
