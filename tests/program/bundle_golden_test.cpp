// The product bundle, driven through the VST3 ABI by the headless host, plays
// the factory sound exactly as the program renders it (host blocks of 100
// frames, so the kernel host's chunks do not line up with the program's).
#include <gtest/gtest.h>

#include <map>

#include "tests/host/headless_host.h"
#include "tests/program/program_harness.h"

namespace {

using namespace orvane_test;

TEST(BundleOutput, FactoryNoteMatchesTheGoldenData) {
  const std::vector<GoldenEntry> golden = readGolden(goldenPath());
  const GoldenEntry* expected = nullptr;
  for (const GoldenEntry& e : golden)
    if (e.name == "factory_note69_48000") expected = &e;
  ASSERT_NE(expected, nullptr);

  // The program runtime inside the bundle keeps its buffers for the life of
  // the process, so the bundle stays loaded (a leak checker would otherwise
  // report them once the module is gone).
  static halvo::test::HeadlessHost& host = *new halvo::test::HeadlessHost;
  ASSERT_TRUE(host.load(ORVANE_BUNDLE_DIR)) << host.lastError();
  ASSERT_TRUE(host.createProcessor()) << host.lastError();
  ASSERT_TRUE(host.prepare(48000, 100)) << host.lastError();
  ASSERT_TRUE(host.queueNoteOn(69, 1.0f, 0));
  std::vector<float> left, right;
  for (size_t start = 0; start < expected->bits.size(); start += 100) {
    ASSERT_EQ(host.processBlock(100), 0);
    left.insert(left.end(), host.output(0, 0), host.output(0, 0) + 100);
    right.insert(right.end(), host.output(0, 1), host.output(0, 1) + 100);
  }
  size_t mismatches = 0;
  for (size_t i = 0; i < expected->bits.size(); ++i) {
    if ((bitsOf(left[i]) != expected->bits[i] || bitsOf(right[i]) != expected->bits[i]) && mismatches++ < 5)
      ADD_FAILURE() << "frame " << i << ": " << left[i] << " / " << right[i];
  }
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
