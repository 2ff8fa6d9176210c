// Runs a python3 script and returns what it wrote to standard output; the tests of the
// text coders compare against python's own modules. Empty when python3 cannot run, so
// that a test can skip itself.
#pragma once

#include <cstdio>
#include <string>

inline std::string runPython(const std::string& script) {
  std::string command = "python3 -c '" + script + "' 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return {};
  }
  std::string output;
  char chunk[4096];
  size_t count;
  while ((count = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    output.append(chunk, count);
  }
  return pclose(pipe) == 0 ? output : std::string();
}
