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
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

const std::regex kErase("\x1b\\[[0-9]+D\x1b\\[K");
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

// Whether the status line was erased at the end: nothing but an erase
// follows the last draw.
bool EndsErased(const std::string& err) {
  const std::size_t lastDraw = err.rfind(kDrawEnd);
  if (lastDraw == std::string::npos) return false;
  return std::regex_match(err.substr(lastDraw + kDrawEnd.size()), kErase);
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
  const std::regex token("\x1b\\[36m[^\x1b]*\x1b\\[0m|\x1b\\[[0-9]+D\x1b\\[K|[^\x1b]+");
  for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), token); it != std::sregex_iterator(); ++it) {
    const std::string piece = it->str();
    if (piece.rfind(kDrawStart, 0) == 0) {
      EXPECT_FALSE(shown) << "drawn over a line still shown";
      shown = true;
    } else if (piece[0] == '\x1b') {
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
