// On POSIX systems the arguments arrive as bytes in the user's locale; the
// loader takes wide strings.
#include <clocale>
#include <string>
#include <utility>
#include <vector>

#include "app/run_wmain.h"
#include "platform/program_start.h"

int main(int argc, char* argv[]) {
  platform::SecureStandardStreams();
  std::setlocale(LC_ALL, "");
  // Bytes the locale cannot read are kept, so that any file name opens.
  std::vector<std::wstring> args;
  for (int i = 0; i < argc; ++i) args.push_back(platform::ArgumentText(argv[i]));
  return RunWmain(std::move(args));
}
