// The lines a run wrote to a file, and their check against the schema; for
// the sources given KL_JSON_VALIDATOR and KL_EVENT_SCHEMA (CMakeLists.txt).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kltest {

// Checks every line of `file` against the schema's `kind` ("events" or
// "records").
inline bool Validates(const std::filesystem::path& file, const char* kind) {
  const std::string command =
      std::string("python3 ") + KL_JSON_VALIDATOR + " " + KL_EVENT_SCHEMA + " " + kind + " " + file.string();
  return std::system(command.c_str()) == 0;
}

inline std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace kltest
