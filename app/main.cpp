/*
 * Hands both arguments to vexoMain and returns its exit code.
 */
#include "app/vexo_main.h"

int main(int argc, char** argv) {
  return vexoMain(argc, argv);
}
