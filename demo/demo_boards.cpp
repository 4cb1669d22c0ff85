#include "demo_boards.h"

#include "hiddevice/known_devices.h"

namespace demo {

const std::vector<DemoBoard>& StationBoards() {
  static const std::vector<DemoBoard> boards{
      {L"1-1", 1000, BoardFate::kUpdated, L"KS0001"},
      {L"1-2", 2500, BoardFate::kUpdated, L"KS0002"},
      {L"1-3", 4000, BoardFate::kNoAnswer, L"KS0003"},
      {L"1-4", 6000, BoardFate::kSwapped, L"KS0004"},
  };
  return boards;
}

const DemoBoard& BoardAt(const std::wstring& port) {
  for (const DemoBoard& board : StationBoards()) {
    if (board.port == port) return board;
  }
  return StationBoards().front();
}

std::vector<BoardStep> StepsOf(BoardFate fate) {
  constexpr std::int32_t kNothing = -1;
  switch (fate) {
    case BoardFate::kUpdated:
      // It leaves after the download, comes back to extract, leaves, and
      // starts its new firmware.
      return {{0, kRecoveryRomKind},
              {2500, kNothing},
              {5000, kRecoveryRomKind},
              {90000, kNothing},
              {95000, kNormalModeKind}};
    case BoardFate::kNoAnswer:
      return {{0, kRecoveryRomKind}};
    case BoardFate::kSwapped:
      // The operator takes it away during the pause and puts in the next
      // board, in recovery mode.
      return {{0, kRecoveryRomKind}, {2500, kNothing}, {5000, kRecoveryRomKind}, {60000, kNothing},
              {70000, kRecoveryRomKind, true}};
  }
  return {};
}

std::wstring SerialAt(const DemoBoard& board, const BoardStep& step) {
  return step.another ? board.serial + L"-NEXT" : board.serial;
}

}  // namespace demo
