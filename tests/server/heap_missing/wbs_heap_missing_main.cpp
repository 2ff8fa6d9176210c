// A program that holds the shared heap but does not export the allocation functions:
// it must stop before main with the missing names and exit status 255.
#include <cstdio>

#include "server/wbs_server_heap.h"

int main() {
  std::puts("main ran");
  return 0;
}
