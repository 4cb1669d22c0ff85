// A whole firmware update with no Kestrum attached: the real loader runs on
// the simulated machine against its recovery ROM. The device arrives a
// moment after the start, takes the image, leaves, comes back for the
// extraction and leaves again, on a clock sped up so that the three-minute
// extraction passes in a few seconds. With --station, a station updates
// several boards arriving one after another (demo_station.h).
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <unistd.h>
#include <vector>

#include "app/run_wmain.h"
#include "demo_boards.h"
#include "demo_station.h"
#include "hiddevice/known_devices.h"
#include "platform/program_start.h"
#include "platform/sim/recovery_rom.h"
#include "platform/sim/sha256.h"
#include "platform/sim/sim.h"

namespace {

constexpr std::size_t kImageLength = 96 * 1024 + 123;

std::vector<BYTE> SampleImage() {
  std::vector<BYTE> image(kImageLength);
  std::uint32_t state = 1;  // any fixed seed: the same image every run
  for (BYTE& byte : image) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<BYTE>(state >> 24);
  }
  return image;
}

sim::HidInterface RecoveryRomInterface(std::shared_ptr<sim::DeviceModel> model) {
  sim::HidInterface rom;
  rom.path = sim::HidPath(kRecoveryRomIds.vendorId, kRecoveryRomIds.productId);
  rom.outputReportLength = 1025;
  rom.inputReportLength = 9;
  rom.model = std::move(model);
  return rom;
}

}  // namespace

// Options after the program's name (/q, for one) go on to the loader.
int main(int argc, char* argv[]) {
  std::setlocale(LC_ALL, "");
  std::vector<std::wstring> options;
  for (int i = 1; i < argc; ++i) options.push_back(platform::ArgumentText(argv[i]));
  // A unit of the demo's station: the station gave it its whole command line.
  if (demo::IsUnit(options)) {
    options.insert(options.begin(), L"kestrumloader");
    return demo::PlayUnit(std::move(options));
  }
  const std::vector<BYTE> image = SampleImage();
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("kestrum-demo-" + std::to_string(::getpid()) + ".sb");
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                              static_cast<std::streamsize>(image.size()));

  const auto station = std::find(options.begin(), options.end(), L"--station");
  if (station != options.end()) {
    options.erase(station);
    const int status = demo::PlayStation(file.wstring(), image, options);
    std::filesystem::remove(file);
    return status;
  }

  sim::Reset();
  sim::SetPace(demo::kPace);
  sim::EchoConsole(true);
  auto rom = std::make_shared<sim::RecoveryRom>();
  // The timeline of the device, in simulated milliseconds.
  int first = 0;
  int back = 0;
  sim::At(1500, [&] { first = sim::Plug(RecoveryRomInterface(rom)); });
  sim::At(4000, [&] { sim::Unplug(first); });
  sim::At(7000, [&] { back = sim::Plug(RecoveryRomInterface(std::make_shared<sim::RecoveryRom>())); });
  sim::At(95000, [&] { sim::Unplug(back); });

  std::vector<std::wstring> args{L"kestrumloader", L"/f", file.wstring()};
  args.insert(args.end(), options.begin(), options.end());
  const int status = RunWmain(std::move(args));
  std::filesystem::remove(file);

  const bool verified = rom->Complete() && rom->Image() == image && rom->Violations().empty();
  std::printf("\n--- What the simulated recovery ROM received ---\n");
  std::printf("image bytes:    %zu of %zu\n", rom->Image().size(), image.size());
  std::printf("reports:        %zu command, %d data\n", rom->CommandReports().size(), rom->DataReportCount());
  std::printf("SHA-256 sent:   %s\n", sim::Sha256Hex(image).c_str());
  std::printf("SHA-256 taken:  %s\n", rom->ImageSha256Hex().c_str());
  for (const std::string& violation : rom->Violations()) std::printf("protocol fault: %s\n", violation.c_str());
  std::printf("verdict:        %s (exit status %d)\n", verified ? "image verified" : "IMAGE NOT VERIFIED", status);
  return verified && status == 0 ? 0 : 1;
}
