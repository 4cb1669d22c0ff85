// A small test runner for the programs that run under Wine, where the
// Linux build's test framework is not available. Each TEST_CASE registers
// itself; CHECK records a failure with its position and goes on.
#pragma once

#include <cstdio>
#include <string_view>
#include <vector>

namespace wintest {

struct Case {
  const char* name;
  void (*run)();
};

inline std::vector<Case>& Cases() {
  static std::vector<Case> cases;
  return cases;
}

inline int& FailuresInCase() {
  static int failures = 0;
  return failures;
}

struct Registrar {
  Registrar(const char* name, void (*run)()) { Cases().push_back({name, run}); }
};

inline void Fail(const char* file, int line, const char* condition) {
  std::printf("  %s(%d): CHECK(%s) failed\n", file, line, condition);
  ++FailuresInCase();
}

// Runs every case (or those whose name is given) and prints a summary line.
inline int RunAll(int argc, char** argv) {
  int passed = 0;
  int failed = 0;
  for (const Case& c : Cases()) {
    bool wanted = argc < 2;
    for (int i = 1; i < argc; ++i) wanted = wanted || std::string_view(argv[i]) == c.name;
    if (!wanted) continue;
    FailuresInCase() = 0;
    c.run();
    const bool ok = FailuresInCase() == 0;
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", c.name);
    std::fflush(stdout);
    ++(ok ? passed : failed);
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 && passed > 0 ? 0 : 1;
}

}  // namespace wintest

#define CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::wintest::Fail(__FILE__, __LINE__, #condition))

#define TEST_CASE(name)                                         \
  static void name();                                           \
  static const ::wintest::Registrar name##_registrar(#name, name); \
  static void name()
