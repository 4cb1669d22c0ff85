// The simulated machine's side of the contract: a virtual HID interface
// whose model keeps what it is given, and the virtual clock.
#include <deque>
#include <mutex>

#include "hiddevice/known_devices.h"
#include "platform/sim/sim.h"
#include "tests/contract/contract.h"

namespace contract {
namespace {

// Takes every report whole, at once, and keeps it for the test.
class KeepingModel : public sim::DeviceModel {
 public:
  sim::WriteResult OnOutputReport(std::span<const BYTE> report) override {
    const std::lock_guard<std::mutex> guard(m_mutex);
    m_reports.emplace_back(report.begin(), report.end());
    return {};
  }
  std::vector<BYTE> Take() {
    const std::lock_guard<std::mutex> guard(m_mutex);
    if (m_reports.empty()) return {};
    std::vector<BYTE> oldest = std::move(m_reports.front());
    m_reports.pop_front();
    return oldest;
  }

 private:
  std::mutex m_mutex;
  std::deque<std::vector<BYTE>> m_reports;
};

}  // namespace

const char* FaceName() { return "simulated"; }
void BeginCase() { sim::Reset(); }
std::int64_t NowMs() { return sim::NowMs(); }
bool SerialsPlayed() { return true; }

struct Device::FarEnd {
  std::shared_ptr<KeepingModel> model = std::make_shared<KeepingModel>();
  int interfaceId = 0;
};

Device::Device(DWORD access, const wchar_t* serial) : m_far(std::make_unique<FarEnd>()) {
  // An instance of its own, so that two devices of one case never share a path.
  static int instance = 0;
  sim::HidInterface iface;
  iface.path = sim::HidPath(kRecoveryRomIds.vendorId, kRecoveryRomIds.productId, ++instance);
  iface.model = m_far->model;
  if (serial != nullptr) iface.serial = serial;
  m_far->interfaceId = sim::AddSilently(iface);
  m_handle.reset(::CreateFileW(iface.path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
}

Device::~Device() = default;

bool Device::Sends(std::span<const BYTE> report) {
  sim::SendInputReport(m_far->interfaceId, std::vector<BYTE>(report.begin(), report.end()));
  return true;
}

std::vector<BYTE> Device::Received() { return m_far->model->Take(); }

}  // namespace contract
