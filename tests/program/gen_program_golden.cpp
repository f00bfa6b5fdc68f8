// Writes the golden output data of the instrument. Run on purpose only:
//   gen_program_golden --write <path of golden_output.txt>
#include <cstdio>
#include <cstring>

#include "tests/program/program_harness.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--write") != 0) {
    std::fprintf(stderr, "usage: %s --write <golden_output.txt>\n", argv[0]);
    return 2;
  }
  const auto scenarios = orvane_test::goldenScenarios();
  if (!orvane_test::writeGolden(argv[2], scenarios)) {
    std::fprintf(stderr, "could not write %s\n", argv[2]);
    return 1;
  }
  std::printf("wrote %zu scenarios to %s\n", scenarios.size(), argv[2]);
  return 0;
}
