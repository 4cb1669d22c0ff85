// The status line as a person at a terminal sees it: a whole update on the
// simulated machine, in a child process whose standard error (and in one
// test standard output too) is a pseudo-terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string kDrawStart = "\x1b[36m";
const std::string kDrawEnd = "\x1b[0m";

struct ChildRun {
  std::string out;  // standard output
  std::string err;  // standard error
  int waitStatus = 0;
};

enum class Terminal { None, StandardError, Both };

std::string ImagePath() {
  return (std::filesystem::temp_directory_path() / ("kestrum-status-" + std::to_string(::getpid()) + ".sb")).string();
}

void Drain(int fd, std::string& into, bool& open) {
  char buffer[4096];
  const ssize_t got = ::read(fd, buffer, sizeof(buffer));
  if (got > 0) {
    into.append(buffer, static_cast<std::size_t>(got));
  } else {
    open = false;  // end of file, or EIO once the terminal's last writer is gone
  }
}

// `when` tells the child when to take SIGINT; `loaderArgs` go on to the loader.
ChildRun RunChild(Terminal terminal, const std::string& when, std::vector<std::string> env = {},
             const std::vector<std::string>& loaderArgs = {}) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_col = 120;
  size.ws_row = 24;
  EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
  int outPipe[2], errPipe[2];
  EXPECT_EQ(::pipe(outPipe), 0);
  EXPECT_EQ(::pipe(errPipe), 0);
  const std::string path = ImagePath();
  std::vector<std::string> args{KL_STATUS_LINE_CHILD, path, when};
  args.insert(args.end(), loaderArgs.begin(), loaderArgs.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(terminal == Terminal::Both ? slave : outPipe[1], STDOUT_FILENO);
    ::dup2(terminal == Terminal::None ? errPipe[1] : slave, STDERR_FILENO);
    for (const int fd : {master, slave, outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) ::close(fd);
    ::unsetenv("NO_COLOR");
    ::setenv("TERM", "xterm", 1);
    for (std::string& pair : env) ::putenv(pair.data());
    ::execv(KL_STATUS_LINE_CHILD, argv.data());
    ::_exit(127);
  }
  for (const int fd : {slave, outPipe[1], errPipe[1]}) ::close(fd);
  ChildRun run;
  bool outOpen = true, errOpen = true, terminalOpen = true;
  while (outOpen || errOpen || terminalOpen) {
    const auto events = [](bool open) { return static_cast<short>(open ? POLLIN : 0); };
    pollfd fds[] = {{outPipe[0], events(outOpen), 0}, {errPipe[0], events(errOpen), 0},
                    {master, events(terminalOpen), 0}};
    if (::poll(fds, 3, 30000) <= 0) break;
    if (fds[0].revents != 0) Drain(outPipe[0], run.out, outOpen);
    if (fds[1].revents != 0) Drain(errPipe[0], run.err, errOpen);
    if (fds[2].revents != 0) Drain(master, terminal == Terminal::Both ? run.out : run.err, terminalOpen);
  }
  ::waitpid(child, &run.waitStatus, 0);
  for (const int fd : {master, outPipe[0], errPipe[0]}) ::close(fd);
  std::filesystem::remove(path);
  return run;
}

bool EndedBy(const ChildRun& run, int signalNumber) {
  return WIFSIGNALED(run.waitStatus) && WTERMSIG(run.waitStatus) == signalNumber;
}

// The pieces of what reached the terminal: status line draws (coloured),
// erasures (back n columns, clear to the end) and the text in between.
enum class Piece { Draw, Erase, Text };

std::vector<std::pair<Piece, std::string>> Pieces(const std::string& bytes) {
  std::vector<std::pair<Piece, std::string>> pieces;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\x1b', at + 1);
    Piece kind = Piece::Text;
    if (bytes.compare(at, kDrawStart.size(), kDrawStart) == 0) {
      kind = Piece::Draw;
      end = bytes.find(kDrawEnd, at);
      end = end == std::string::npos ? end : end + kDrawEnd.size();
    } else if (bytes[at] == '\x1b') {
      kind = Piece::Erase;
      end = bytes.find("\x1b[K", at);
      end = end == std::string::npos ? end : end + 3;
    }
    end = std::min(end, bytes.size());
    pieces.emplace_back(kind, bytes.substr(at, end - at));
    at = end;
  }
  return pieces;
}

bool IsErase(const std::string& piece) {
  const std::size_t digits = piece.find_first_not_of("0123456789", 2);
  return piece.size() > 6 && piece.compare(0, 2, "\x1b[") == 0 && digits > 2 && piece.substr(digits) == "D\x1b[K";
}

// Whether the status line was erased at the end: nothing but an erase
// follows the last draw.
bool EndsErased(const std::string& err) {
  const auto pieces = Pieces(err);
  return pieces.size() >= 2 && pieces[pieces.size() - 2].first == Piece::Draw && IsErase(pieces.back().second);
}

int CountOf(const std::string& text, const std::string& what) {
  int count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(StatusLine, IsDrawnRedrawnAndErasedOnATerminal) {
  const ChildRun run = RunChild(Terminal::StandardError, "never");
  ASSERT_TRUE(WIFEXITED(run.waitStatus));
  EXPECT_EQ(WEXITSTATUS(run.waitStatus), 0) << run.out;
  for (const char* step : {"Loading the image", "First search for the Kestrum", "Downloading",
                           "Waiting for the Kestrum to leave", "Second search for the Kestrum", "Extracting firmware"})
    EXPECT_NE(run.err.find(step), std::string::npos) << step;
  // The three-minute pause alone is counted down second by second.
  EXPECT_GE(CountOf(run.err, "Extracting firmware"), 170);
  EXPECT_EQ(CountOf(run.err, kDrawStart), CountOf(run.err, kDrawEnd));
  EXPECT_TRUE(EndsErased(run.err));
}

TEST(StatusLine, StandardOutputIsTheSameWithOrWithoutATerminal) {
  const ChildRun quietRun = RunChild(Terminal::None, "never");
  const ChildRun terminalRun = RunChild(Terminal::StandardError, "never");
  EXPECT_TRUE(WIFEXITED(quietRun.waitStatus) && WEXITSTATUS(quietRun.waitStatus) == 0);
  EXPECT_NE(quietRun.out.find("Firmware update successful"), std::string::npos);
  EXPECT_EQ(terminalRun.out, quietRun.out);
  EXPECT_EQ(quietRun.err, "");
}

// Both on one terminal: every piece of console text comes while no status
// line is shown, so the two never mix.
TEST(StatusLine, IsErasedBeforeEveryConsoleText) {
  const ChildRun run = RunChild(Terminal::Both, "never");
  ASSERT_TRUE(WIFEXITED(run.waitStatus));
  bool shown = false;
  int consoleTexts = 0;
  for (const auto& [kind, piece] : Pieces(run.out)) {
    if (kind == Piece::Draw) {
      EXPECT_FALSE(shown) << "drawn over a line still shown";
      shown = true;
    } else if (kind == Piece::Erase) {
      EXPECT_TRUE(IsErase(piece)) << piece;
      shown = false;
    } else {
      EXPECT_FALSE(shown) << "console text over the status line: " << piece;
      ++consoleTexts;
    }
  }
  EXPECT_GT(consoleTexts, 5);
  EXPECT_FALSE(shown);
}

TEST(StatusLine, PlainWithoutCodesForNoColourAndDumbTerminals) {
  for (const char* setting : {"NO_COLOR=1", "TERM=dumb"}) {
    const ChildRun run = RunChild(Terminal::StandardError, "never", {setting});
    EXPECT_NE(run.err.find("Extracting firmware"), std::string::npos) << setting;
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << setting;
  }
}

TEST(StatusLine, QuietOptionTurnsItOff) {
  const ChildRun run = RunChild(Terminal::StandardError, "never", {}, {"/q"});
  EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 0);
  EXPECT_EQ(run.err, "");
}

// Ctrl-C in the middle of each long step: the line is erased, the process
// ends by the signal itself, and the ROM counts the image complete only
// when all of it had arrived (before the pause, not during the download).
TEST(StatusLine, InterruptErasesTheLineAndEndsByTheSignal) {
  const struct {
    const char* when;
    const char* rom;
  } cases[] = {{"search", "0 data reports, complete: no"},
               {"download", "59 data reports, complete: no"},
               {"pause", "200 data reports, complete: yes"}};
  for (const auto& c : cases) {
    const ChildRun run = RunChild(Terminal::StandardError, c.when);
    EXPECT_TRUE(EndedBy(run, SIGINT)) << c.when << ": " << run.waitStatus;
    EXPECT_TRUE(EndsErased(run.err)) << c.when;
    EXPECT_NE(run.out.find(std::string("ROM at the signal: ") + c.rom), std::string::npos) << c.when << ": " << run.out;
    EXPECT_EQ(run.out.find("exit status"), std::string::npos) << c.when;
  }
}

}  // namespace
