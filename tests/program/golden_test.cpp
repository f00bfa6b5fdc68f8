// Exact 32-bit output of the instrument for the checked-in scenarios.
#include <gtest/gtest.h>

#include <map>

#include "program/lm_program.h"
#include "tests/program/program_harness.h"

namespace {

using namespace orvane_test;

TEST(GoldenOutput, EveryScenarioMatchesBitForBit) {
  const std::vector<GoldenEntry> golden = readGolden(goldenPath());
  ASSERT_FALSE(golden.empty()) << "no golden data at " << goldenPath();
  std::map<std::string, const GoldenEntry*> byName;
  for (const GoldenEntry& e : golden) byName[e.name] = &e;

  // Every form of the renderer's sine (AVX-512, AVX2, SSE2, scalar; the CPU
  // may lack the wider ones) gives the same samples.
  for (int form : {3, 2, 1, 0}) {
    lm_sin_batch_select(form);
    for (const GoldenScenario& s : goldenScenarios()) {
      SCOPED_TRACE(s.name + " form " + std::to_string(form));
      auto it = byName.find(s.name);
      ASSERT_NE(it, byName.end()) << "scenario missing from the golden data";
      const std::vector<uint32_t>& expected = it->second->bits;
      const Rendering r = renderScenario(s);
      ASSERT_EQ(r.left.size(), expected.size());
      size_t mismatches = 0;
      for (size_t i = 0; i < expected.size(); ++i) {
        if (bitsOf(r.left[i]) != expected[i] && mismatches++ < 5) {
          ADD_FAILURE() << "frame " << i << ": got " << std::hex << bitsOf(r.left[i]) << " ("
                        << r.left[i] << "), expected " << expected[i];
        }
        if (bitsOf(r.right[i]) != bitsOf(r.left[i]) && mismatches++ < 5)
          ADD_FAILURE() << "frame " << i << ": channels differ";
      }
      EXPECT_EQ(mismatches, 0u);
    }
  }
  lm_sin_batch_select(3);
}

// The first samples of the factory sound, against an outside estimate: close,
// not exact (the golden data is the exact reference).
TEST(GoldenOutput, FactoryNoteStartsNearTheEstimate) {
  GoldenScenario s = goldenScenarios().front();
  ASSERT_EQ(s.name, "factory_note69_48000");
  const Rendering r = renderScenario(s);
  const double estimate[4] = {5.11e-4, 1.92e-3, 3.89e-3, 5.93e-3};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(r.left[i], estimate[i], estimate[i] * 0.01) << i;
}

}  // namespace
