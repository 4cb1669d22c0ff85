// The boards of the demo's station, each at a port of its own, and what
// each does from the moment it arrives in recovery mode. The station's
// process and each unit's process play the same script on their own
// simulated machines: the station sees the boards come and go, the unit
// talks to its board.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32api.h"

namespace demo {

// Real milliseconds per simulated millisecond: the three-minute extraction
// passes in about four seconds.
constexpr double kPace = 0.02;

enum class BoardFate {
  kUpdated,  // takes the image and comes back in normal operation
  kNoAnswer,  // takes the image but never sends its status: the download fails
  kSwapped,   // taken away during the pause, another board put in its place
};

struct DemoBoard {
  std::wstring port;
  std::int64_t arrivesMs;  // on the station's clock
  BoardFate fate;
  std::wstring serial;  // its USB serial number string
};

// The station's boards, in the order they arrive.
const std::vector<DemoBoard>& StationBoards();
// The board at `port`; the first one for a port the script does not know.
const DemoBoard& BoardAt(const std::wstring& port);

// From `atMs` after its arrival, what stands at the board's port: a
// known device's kind, or -1 for nothing.
struct BoardStep {
  std::int64_t atMs;
  std::int32_t kind;
  bool another = false;  // the board put in its place, not the board itself
};
// The board's steps in their order, the first at 0.
std::vector<BoardStep> StepsOf(BoardFate fate);
// The serial number of what stands at the board's port at `step`: the
// station tells the board put in its place by it.
std::wstring SerialAt(const DemoBoard& board, const BoardStep& step);

// The bcdDevice the updated boards come back with: firmware 1.02.
constexpr USHORT kUpdatedVersion = 0x0102;

}  // namespace demo
