// A compiled CGI program without a "#!" line, which the server runs directly: it
// answers with its own arguments and its standard input's size.
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  size_t total = 0;
  char buffer[4096];
  for (ssize_t got; (got = read(0, buffer, sizeof buffer)) > 0;) {
    total += static_cast<size_t>(got);
  }
  std::printf("Content-Type: text/plain\n\nbinary argc=%d argv0=%s stdin=%zu\n", argc, argv[0], total);
  return 0;
}
