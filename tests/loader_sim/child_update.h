// What a whole update in a child process on the simulated machine shares:
// its image file and the ROM's part, plugged at 1.5 s, leaving at 4 s,
// back at 7 s and gone again at 95 s.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "hiddevice/known_devices.h"
#include "platform/sim/recovery_rom.h"
#include "platform/sim/sim.h"

namespace kltest {

constexpr std::size_t kChildImageLength = 200 * 1024;

// Writes the image to `path`; its bytes.
inline std::string WriteChildImage(const std::string& path) {
  std::string image(kChildImageLength, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i);
  std::ofstream(path, std::ios::binary) << image;
  return image;
}

inline sim::HidInterface ChildRom(std::shared_ptr<sim::DeviceModel> model) {
  return sim::HidInterface{sim::HidPath(kRecoveryRomIds.vendorId, kRecoveryRomIds.productId), 9, 1025, true, true,
                           HIDP_STATUS_SUCCESS, std::move(model)};
}

// A fresh machine, its console echoed, and the ROM's part: `first` takes the
// image, a plain ROM comes back.
inline void ScheduleChildUpdate(std::shared_ptr<sim::DeviceModel> first) {
  sim::Reset();
  sim::EchoConsole(true);
  static int id = 0;
  sim::At(1500, [first] { id = sim::Plug(ChildRom(first)); });
  sim::At(4000, [] { sim::Unplug(id); });
  sim::At(7000, [] { id = sim::Plug(ChildRom(std::make_shared<sim::RecoveryRom>())); });
  sim::At(95000, [] { sim::Unplug(id); });
}

}  // namespace kltest
