// What the download costs on the loader's side: a 16 MiB image sent to a
// simulated device that takes every report at once, beside a plain copy of
// the same bytes for scale; with nothing told of its progress (/0) and with
// the views of a --json run told of every report (/1). Figures only;
// nothing here passes or fails (bench/progress_ratio.sh compares the two).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench/allocation_count.h"
#include "driver/console_progress.h"
#include "hiddevice/known_devices.h"
#include "platform/sim/sim.h"
#include "recovery/st_hid_device.h"
#include "report/json_view.h"

namespace {

constexpr std::size_t kImageLength = 16u << 20;
constexpr USHORT kReportLength = 1025;

void BM_Download(benchmark::State& state) {
  sim::Reset();
  sim::HidInterface rom;
  rom.path = sim::HidPath(kRecoveryRomIds.vendorId, kRecoveryRomIds.productId);
  rom.outputReportLength = kReportLength;
  rom.inputReportLength = 9;
  sim::AddSilently(rom);
  const std::vector<BYTE> image(kImageLength, 0x5A);
  const std::size_t reports = 1 + (kImageLength + kReportLength - 2) / (kReportLength - 1);
  long allocations = 0;
  ConsoleProgress console;
  JsonView json(::GetTickCount64());
  const bool told = state.range(0) != 0;
  if (told) {
    platform::RedirectConsoleText(&json);
    RunEvents* const views[] = {&console, &json};
    TellRunTo(views);
  }
  for (auto _ : state) {
    state.PauseTiming();
    CStHidDevice device;
    device.FindKnownHidDevices();
    if (told) device.ReportProgressTo(&Events());
    const long before = bench::AllocationCount();
    state.ResumeTiming();
    // The device never answers the status read: the figure is the reports.
    benchmark::DoNotOptimize(device.Download(image.data(), image.size()));
    allocations += bench::AllocationCount() - before;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kImageLength));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * reports));
  state.counters["time_per_report"] =
      benchmark::Counter(static_cast<double>(reports) * iterations, benchmark::Counter::kIsRate |
                                                                        benchmark::Counter::kInvert);
  state.counters["allocs_per_report"] = static_cast<double>(allocations) / (iterations * static_cast<double>(reports));
  TellRunTo({});
  platform::RedirectConsoleText(nullptr);
}
BENCHMARK(BM_Download)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyOfTheSameBytes(benchmark::State& state) {
  const std::vector<BYTE> image(kImageLength, 0x5A);
  std::vector<BYTE> copy(kImageLength);
  for (auto _ : state) {
    std::memcpy(copy.data(), image.data(), image.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kImageLength));
}
BENCHMARK(BM_CopyOfTheSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
