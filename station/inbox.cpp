#include "station/inbox.h"

#include <chrono>
#include <utility>

// Notified with the lock held: once the waiter has what was posted, the
// poster no longer touches the inbox, which may then go.
void StationInbox::DevicesMayHaveChanged() {
  std::lock_guard lock(m_lock);
  m_devicesChanged = true;
  m_arrived.notify_one();
}

void StationInbox::Post(Message message) {
  std::lock_guard lock(m_lock);
  m_messages.push_back(std::move(message));
  m_arrived.notify_one();
}

StationInbox::Mail StationInbox::Wait(DWORD ms) {
  std::unique_lock lock(m_lock);
  const auto anything = [this] { return m_devicesChanged || !m_messages.empty(); };
  if (ms == INFINITE)
    m_arrived.wait(lock, anything);
  else
    m_arrived.wait_for(lock, std::chrono::milliseconds(ms), anything);
  Mail mail;
  mail.devicesChanged = std::exchange(m_devicesChanged, false);
  mail.messages.assign(std::make_move_iterator(m_messages.begin()), std::make_move_iterator(m_messages.end()));
  m_messages.clear();
  return mail;
}
