// The voice engine and the instrument processor, driven through their own
// functions on a prepared processor state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "program/lm_program.h"

namespace {

float f32(lmr_bytes* a, uint64_t i) { return ((const float*)a->data)[i]; }
uint32_t u32(lmr_bytes* a, uint64_t i) { return ((const uint32_t*)a->data)[i]; }
uint8_t u8(lmr_bytes* a, uint64_t i) { return ((const uint8_t*)a->data)[i]; }
int32_t i32(lmr_bytes* a, uint64_t i) { return ((const int32_t*)a->data)[i]; }

class Processor : public ::testing::Test {
 protected:
  void SetUp() override { state = makeState(48000); }
  void TearDown() override { lm_rrelease_r1(state); }

  static ProcessorState* makeState(double rate) {
    ProcessorState* s = lm_processor_createState();
    PrepareConfig config{1, 0, 128, 2, rate};
    EXPECT_TRUE(lm_processor_prepare(s, &config));
    return s;
  }

  OrvaneVoice* voice() const { return state->voice; }
  bool set(int index, double value) {
    return lm_processor_setParameter(state, lm_orvane_param_keys[index], value);
  }
  bool noteOn(double note, double velocity) {
    return lm_processor_handleEvent(state, 2, note, velocity);
  }
  bool noteOff(double note) { return lm_processor_handleEvent(state, 3, note, 0); }
  double frame() { return orvaneRenderFrame(voice()); }
  int activeCount() const {
    int n = 0;
    for (int v = 0; v < 8; ++v) n += u8(voice()->activeVoices, v);
    return n;
  }
  // The voice playing `note` that is not releasing, or -1.
  int heldVoice(int note) const {
    for (int v = 0; v < 8; ++v)
      if (u8(voice()->activeVoices, v) && !u8(voice()->releasing, v) &&
          i32(voice()->voiceNote, v) == note)
        return v;
    return -1;
  }

  ProcessorState* state = nullptr;
};

TEST_F(Processor, OperatorFrequenciesFollowRatioTableAndFixedEntries) {
  struct Case {
    double ratio;
    int note;
    double expected;
  };
  const Case cases[] = {
      {2, 69, 440},
      {0, 0, 4.0878994578218535},
      {2.5, 69, 440 * 1.4142135623730951},
      {-1, 69, 220},
      {25, 30, 1100},
      {14, 69, 3520},
      {15, 100, 55},
      {18.6, 12, 1100},
      {9, 69, 440 * 3.53},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(set(PARAM_OP1_RATIO, c.ratio));
    lm_processor_reset(state);  // a fresh voice table each time
    ASSERT_TRUE(set(PARAM_OP1_RATIO, c.ratio));
    ASSERT_TRUE(noteOn(c.note, 1));
    EXPECT_EQ(f32(voice()->frequency, 0), (float)c.expected) << "ratio " << c.ratio << " note " << c.note;
  }
}

TEST_F(Processor, AttackReachesOneAtItsLastFrameAndReleasesHaveTheirLengths) {
  ASSERT_TRUE(noteOn(69, 1));
  // Factory attack 0.001 s: 48 frames, exactly 1 at the 48th.
  for (int f = 1; f <= 47; ++f) {
    frame();
    ASSERT_EQ(u8(voice()->envStage, 0), ENV_ATTACK) << f;
    ASSERT_LT(f32(voice()->envLevel, 0), 1.0f);
  }
  frame();
  EXPECT_EQ(f32(voice()->envLevel, 0), 1.0f);
  EXPECT_EQ(u8(voice()->envStage, 0), ENV_DECAY);
  EXPECT_EQ(u32(voice()->envPosition, 0), 0u);

  // A retrigger releases the held voice over 0.012 s, whatever the operator.
  ASSERT_TRUE(noteOn(69, 1));
  for (int op = 0; op < 4; ++op) EXPECT_EQ(u32(voice()->releaseFrames, op), 576u);
  EXPECT_EQ(u32(voice()->voiceReleaseFrames, 0), 576u);
  for (int f = 0; f < 575; ++f) frame();
  EXPECT_EQ(u8(voice()->activeVoices, 0), 1);
  frame();
  EXPECT_EQ(u8(voice()->activeVoices, 0), 0);

  // A note off uses each operator's own release: op 3 and 4 last 0.06 s.
  ASSERT_TRUE(noteOff(69));
  const int v = 1;
  EXPECT_EQ(u8(voice()->releasing, v), 1);
  EXPECT_EQ(u32(voice()->releaseFrames, 4 * v + 0), 24000u);
  EXPECT_EQ(u32(voice()->releaseFrames, 4 * v + 1), 14400u);
  EXPECT_EQ(u32(voice()->releaseFrames, 4 * v + 2), 2880u);
  EXPECT_EQ(u32(voice()->releaseFrames, 4 * v + 3), 2880u);
  EXPECT_EQ(u32(voice()->voiceReleaseFrames, v), 24000u);
}

TEST_F(Processor, ReleaseBelowTheFloorKeepsItsLevelThenDropsToZero) {
  ASSERT_TRUE(noteOn(60, 1));
  // Operator 3 reaches 0 at the end of its decay; set a tiny level by hand.
  const uint64_t i = 2;
  ((float*)voice()->envLevel->data)[i] = 0.00005f;
  releaseOrvaneVoiceSlot(voice(), 0, 0.001);  // 48 frames
  EXPECT_EQ(f32(voice()->releaseFactor, i), 1.0f);
  for (int f = 0; f < 47; ++f) {
    frame();
    ASSERT_EQ(f32(voice()->envLevel, i), 0.00005f);
  }
  frame();
  EXPECT_EQ(f32(voice()->envLevel, i), 0.0f);
  EXPECT_EQ(u8(voice()->activeVoices, 0), 0);
}

TEST_F(Processor, SustainOneStaysInDecayForGood) {
  ASSERT_TRUE(set(PARAM_OP1_SUSTAIN, 1));
  ASSERT_TRUE(noteOn(60, 1));
  EXPECT_EQ(f32(voice()->decayFactor, 0), 1.0f);
  for (int f = 0; f < 100000; ++f) frame();
  EXPECT_EQ(u8(voice()->envStage, 0), ENV_DECAY);
  EXPECT_EQ(f32(voice()->envLevel, 0), 1.0f);
  // Factory op 2 sustain 0.06 over 0.35 s has long reached its sustain.
  EXPECT_EQ(u8(voice()->envStage, 1), ENV_SUSTAIN);
  EXPECT_EQ(f32(voice()->envLevel, 1), 0.06f);
}

TEST_F(Processor, FeedbackTable) {
  ASSERT_TRUE(set(PARAM_FEEDBACK, 0));
  EXPECT_EQ(f32(voice()->feedbackHarmonics, 0), 1.0f);
  for (int n = 1; n < 24; ++n) EXPECT_EQ(f32(voice()->feedbackHarmonics, n), 0.0f);
  EXPECT_EQ(f32(voice()->feedbackGain, 0), 1.0f);

  // Above 1 acts as 1.
  ASSERT_TRUE(set(PARAM_FEEDBACK, 1));
  float at1[25];
  std::memcpy(at1, voice()->feedbackHarmonics->data, 24 * sizeof(float));
  at1[24] = f32(voice()->feedbackGain, 0);
  ASSERT_TRUE(set(PARAM_FEEDBACK, 1.5));
  EXPECT_EQ(0, std::memcmp(at1, voice()->feedbackHarmonics->data, 24 * sizeof(float)));
  EXPECT_EQ(at1[24], f32(voice()->feedbackGain, 0));
  // The series of a feedback sine: harmonics fall off, the waveform peaks at 1.
  EXPECT_GT(at1[0], at1[1]);
  EXPECT_GT(at1[1], at1[5]);
  EXPECT_GT(at1[24], 0.9f);
  EXPECT_LT(at1[24], 2.0f);

  // Negative feedback renders operator 4 as a plain sine: in "Additive" the
  // voice output is then sin of each operator's phase.
  ASSERT_TRUE(set(PARAM_FEEDBACK, -0.3));
  ASSERT_TRUE(set(PARAM_ALGORITHM, 5));
  ASSERT_TRUE(noteOn(69, 1));
  frame();
  const double p4 = f32(voice()->phase, 3);
  EXPECT_EQ(f32(voice()->opOutput, 3), (float)(lmr_math_sin(p4) * f32(voice()->envLevel, 3)));
}

TEST_F(Processor, VelocityAndDepthControls) {
  // Velocity 0 renders silence but the voice stays until released.
  ASSERT_TRUE(noteOn(60, 0));
  for (int f = 0; f < 500; ++f) ASSERT_EQ(frame(), 0.0);
  EXPECT_EQ(activeCount(), 1);
  lm_processor_reset(state);

  // Brightness 0 removes all modulation: "Stack" then renders only op 1's sine.
  ASSERT_TRUE(set(PARAM_ALGORITHM, 0));
  ASSERT_TRUE(set(PARAM_BRIGHTNESS, 0));
  ASSERT_TRUE(noteOn(69, 1));
  frame();
  const double expected = lmr_math_sin(f32(voice()->phase, 0));
  EXPECT_EQ(f32(voice()->opOutput, 0), (float)(expected * f32(voice()->envLevel, 0)));
  EXPECT_EQ(f32(voice()->phase, 0), (float)(440 * ORVANE_TWO_PI / 48000));
}

TEST_F(Processor, VelocitySensitivityShapesTheModulationDepth) {
  // With op 2 modulating op 1 ("Twin"), op 1's phase step reveals the depth:
  // step = (f + depth * f * 12 L2^2 out2) * 2pi / sr.
  auto depthAt = [&](double sens, double velocity, double brightness) {
    lm_processor_reset(state);
    set(PARAM_ALGORITHM, 1);
    set(PARAM_VELOCITY_SENSITIVITY, sens);
    set(PARAM_BRIGHTNESS, brightness);
    set(PARAM_OP2_LEVEL, 1);
    noteOn(69, velocity);
    for (int f = 0; f < 100; ++f) frame();
    const double before = f32(voice()->phase, 0);
    frame();
    const double out2now = f32(voice()->opOutput, 1);
    double step = f32(voice()->phase, 0) - before;
    // The phase wraps into [0, 2pi); the step itself is below pi in size.
    if (step > M_PI) step -= ORVANE_TWO_PI;
    if (step < -M_PI) step += ORVANE_TWO_PI;
    const double f = 440;
    return (step * 48000 / ORVANE_TWO_PI - f) / (f * 12 * out2now);
  };
  EXPECT_NEAR(depthAt(0, 0.2, 1.5), 1.5, 1e-3);
  EXPECT_NEAR(depthAt(0, 1, 1.5), 1.5, 1e-3);
  EXPECT_NEAR(depthAt(1, 0.0001, 1), 0.18, 1e-3);
  EXPECT_NEAR(depthAt(1, 1, 1), 1.0, 1e-3);
}

TEST_F(Processor, MasterLevelIsClamped) {
  auto firstFrames = [&](double master) {
    lm_processor_reset(state);
    set(PARAM_MASTER_LEVEL, master);
    noteOn(69, 1);
    double sum = 0;
    for (int f = 0; f < 64; ++f) sum += std::fabs(frame());
    return sum;
  };
  EXPECT_EQ(firstFrames(1.5), firstFrames(1));
  EXPECT_EQ(firstFrames(-0.2), 0.0);
  EXPECT_GT(firstFrames(1), 0.0);
}

TEST_F(Processor, AFullChordCanExceedOne) {
  const int notes[8] = {36, 43, 48, 55, 60, 64, 67, 72};
  set(PARAM_ALGORITHM, 5);
  set(PARAM_MASTER_LEVEL, 1);
  for (int n : notes) noteOn(n, 1);
  double peak = 0;
  for (int f = 0; f < 4800; ++f) peak = std::max(peak, std::fabs(frame()));
  EXPECT_GT(peak, 1.0);
}

TEST_F(Processor, VoiceAllocationAndStealing) {
  for (int k = 0; k < 8; ++k) ASSERT_TRUE(noteOn(40 + k, 1));
  for (int v = 0; v < 8; ++v) EXPECT_EQ(u32(voice()->voiceAge, v), (uint32_t)(v + 1));
  frame();
  // The ninth note steals voice 0 (the first note, smallest age), cut off.
  ASSERT_TRUE(noteOn(60, 1));
  EXPECT_EQ(i32(voice()->voiceNote, 0), 60);
  EXPECT_EQ(u32(voice()->voiceAge, 0), 9u);
  EXPECT_EQ(f32(voice()->envLevel, 0), 0.0f);
  EXPECT_EQ(heldVoice(40), -1);
  // The next steal takes the next oldest.
  ASSERT_TRUE(noteOn(61, 1));
  EXPECT_EQ(i32(voice()->voiceNote, 1), 61);
}

TEST_F(Processor, RetriggerAndNoteOffs) {
  ASSERT_TRUE(noteOn(60, 1));
  ASSERT_TRUE(noteOn(60, 0.5));
  EXPECT_EQ(u8(voice()->releasing, 0), 1);
  EXPECT_EQ(u32(voice()->voiceReleaseFrames, 0), 576u);
  EXPECT_EQ(heldVoice(60), 1);
  // A note off releases only the held one.
  ASSERT_TRUE(noteOff(60));
  EXPECT_EQ(u8(voice()->releasing, 1), 1);
  EXPECT_EQ(u32(voice()->voiceReleaseFrames, 0), 576u);
  EXPECT_EQ(u32(voice()->voiceReleaseFrames, 1), 24000u);
  // Twice, or for a silent note: nothing changes.
  frame();
  ASSERT_TRUE(noteOff(60));
  ASSERT_TRUE(noteOff(61));
  EXPECT_EQ(u32(voice()->voiceReleaseFrames, 0), 575u);
  EXPECT_EQ(u32(voice()->voiceReleaseFrames, 1), 23999u);
  EXPECT_EQ(activeCount(), 2);
  // A free voice is preferred over stealing.
  ASSERT_TRUE(noteOn(70, 1));
  EXPECT_EQ(heldVoice(70), 2);
}

TEST_F(Processor, ParameterAndNoteArguments) {
  ASSERT_TRUE(set(PARAM_OP1_LEVEL, 0.123456));
  EXPECT_EQ(f32(voice()->parameters, 2), 0.12346f);
  ASSERT_TRUE(set(PARAM_OP1_LEVEL, 7));
  EXPECT_EQ(f32(voice()->parameters, 2), 7.0f);
  static lmr_str_lit<8> unknown = LMR_STR_LIT("op1.lvl");
  EXPECT_FALSE(lm_processor_setParameter(state, (lmr_str*)&unknown, 0.5));
  EXPECT_FALSE(set(PARAM_OP1_LEVEL, NAN));
  EXPECT_EQ(f32(voice()->parameters, 2), 7.0f);

  ASSERT_TRUE(noteOn(126.5, 0.123456));
  EXPECT_EQ(i32(voice()->voiceNote, 0), 127);
  EXPECT_EQ(f32(voice()->voiceVelocity, 0), 0.12346f);
  ASSERT_TRUE(noteOn(10, 2.5));
  EXPECT_EQ(f32(voice()->voiceVelocity, 1), 1.0f);
  EXPECT_FALSE(noteOn(127.5, 1));
  EXPECT_FALSE(noteOn(-1, 1));
  EXPECT_FALSE(noteOn(60, NAN));
  EXPECT_FALSE(lm_processor_handleEvent(state, 4, 1, 0.5));
  EXPECT_EQ(activeCount(), 2);
}

TEST_F(Processor, PrepareProcessAndReset) {
  float out[256] = {};
  lmr_bytes* output = lmr_bytes_new(LM_FLOAT32, 256);
  AudioBlock block{1, 128, 0, 0, nullptr, 0, output, 2};

  block.frameCount = 0;
  EXPECT_TRUE(lm_processor_process(state, &block));
  block.frameOffset = 100;
  block.frameCount = 40;
  EXPECT_FALSE(lm_processor_process(state, &block));
  block.frameOffset = 0;
  block.frameCount = 128;
  EXPECT_TRUE(lm_processor_process(state, &block));

  PrepareConfig bad{1, 0, 64, 2, 48000};
  EXPECT_FALSE(lm_processor_prepare(state, &bad));
  EXPECT_FALSE(lm_processor_process(state, &block));
  PrepareConfig good{1, 0, 128, 2, 44100};
  EXPECT_TRUE(lm_processor_prepare(state, &good));
  EXPECT_EQ(f32(voice()->sampleRate, 0), 44100.0f);
  EXPECT_TRUE(lm_processor_process(state, &block));
  (void)out;

  set(PARAM_OP2_LEVEL, 0.9);
  noteOn(60, 1);
  noteOn(61, 1);
  lm_processor_reset(state);
  EXPECT_EQ(activeCount(), 0);
  EXPECT_EQ(f32(voice()->parameters, PARAM_OP2_LEVEL), 0.42f);
  EXPECT_EQ(f32(voice()->sampleRate, 0), 44100.0f);
  noteOn(62, 1);
  EXPECT_EQ(u32(voice()->voiceAge, 0), 1u);
  lmr_bytes_release(output);
}

}  // namespace
