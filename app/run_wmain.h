// The program's entry called with a list of wide strings, as the POSIX
// start, the demo and the tests call it.
#pragma once

#include <string>
#include <vector>

#include "app/wmain.h"

// An argv over `args`, ended by a null as a C argv is; it points into
// `args`, which must outlive it unchanged.
inline std::vector<wchar_t*> WideArgv(std::vector<std::wstring>& args) {
  std::vector<wchar_t*> argv;
  argv.reserve(args.size() + 1);
  for (std::wstring& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

// Runs wmain on `args`, the program's name first, with no environment.
inline int RunWmain(std::vector<std::wstring> args) {
  std::vector<wchar_t*> argv = WideArgv(args);
  wchar_t* noEnvironment[] = {nullptr};
  return wmain(static_cast<int>(args.size()), argv.data(), noEnvironment);
}
