// The child that the child-process cases start, doing what its arguments
// say:
//   lines             "first\r\n\nthird\nlast", with no end after the last
//   echo ARG...       each argument on a line of its own
//   long N            a line of N 'x', then "after"
//   exit STATUS       exits with STATUS at once
//   hang              runs until it is killed
//   stdin-end STATUS  at the end of its standard input: "stdin ended", STATUS
//   stop-requests     "ready"; at SIGINT or SIGTERM: "stop requested", 5
//   descriptors       the count of its open descriptors above 2 (POSIX)
//   sealed NAME N     maps the sealed image NAME of N bytes: "bytes",
//                     then each byte's value; or "error CODE"
//   input-to FILE N   its standard input and $KL_CONTRACT_VARIABLE to FILE
//                     as "input|variable", then exits with N
#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/own_process.h"
#include "platform/sealed_image.h"
#ifdef _WIN32
#include <io.h>
#endif

namespace {

[[noreturn]] void Hang() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// On Windows text mode would make every "\n" a "\r\n".
void WriteExactly(const char* bytes) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::fputs(bytes, stdout);
  std::fflush(stdout);
}

int CountDescriptorsAboveStandard() {
  int count = 0;
#ifndef _WIN32
  for (int fd = 3; fd < 1024; ++fd) count += ::fcntl(fd, F_GETFD) != -1 ? 1 : 0;
#endif
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const int number = argc > 2 ? std::atoi(argv[2]) : 0;
  if (mode == "lines") {
    WriteExactly("first\r\n\nthird\nlast");
  } else if (mode == "echo") {
    for (int i = 2; i < argc; ++i) Say(argv[i]);
  } else if (mode == "long") {
    Say((std::string(static_cast<std::size_t>(number), 'x') + "\nafter").c_str());
  } else if (mode == "exit") {
    return number;
  } else if (mode == "hang") {
    Hang();
  } else if (mode == "stdin-end") {
    if (!platform::WatchStandardInputEnd([number] {
          Say("stdin ended");
          platform::EndProcessNow(number);
        })) {
      return 99;
    }
    Hang();
  } else if (mode == "stop-requests") {
    platform::HandleStopRequests([] {
      Say("stop requested");
      platform::EndProcessNow(5);
    });
    Say("ready");
    Hang();
  } else if (mode == "input-to" && argc > 3) {
    std::string text;
    for (int c = std::getchar(); c != EOF; c = std::getchar()) text += static_cast<char>(c);
    const char* variable = std::getenv("KL_CONTRACT_VARIABLE");
    text += '|';
    text += variable != nullptr ? variable : "<unset>";
    std::FILE* file = std::fopen(argv[2], "wb");
    if (file == nullptr) return 98;
    std::fputs(text.c_str(), file);
    std::fclose(file);
    return std::atoi(argv[3]);
  } else if (mode == "sealed" && argc > 3) {
    platform::SealedImageView view;
    const std::string name = argv[2];
    const DWORD error = view.Open(std::wstring(name.begin(), name.end()), std::strtoull(argv[3], nullptr, 10));
    std::string line = error == ERROR_SUCCESS ? "bytes" : "error " + std::to_string(error);
    for (const BYTE value : view.Bytes()) line += " " + std::to_string(value);
    Say(line.c_str());
  } else if (mode == "descriptors") {
    Say(std::to_string(CountDescriptorsAboveStandard()).c_str());
  } else {
    return 99;
  }
  return 0;
}
