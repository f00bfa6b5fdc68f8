// Decodes arbitrary bytes as a WAV asset. A decoded file has a positive rate
// and no more frames than its bytes can hold, and every sample lies on the
// 1/32768 grid within [-1, 32767/32768]; a refusal always says why.
#include <cmath>
#include <string>
#include <vector>

#include "banks/wav_decoder.h"
#include "tests/fuzz/fuzz_support.h"

using namespace halvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WavAudio audio;
  std::string message;
  const std::vector<uint8_t> bytes(data, data + size);
  if (!decodeWav(bytes, audio, message)) {
    fuzz::require(!message.empty(), "refused without a message", "");
    return 0;
  }
  fuzz::require(message.empty(), "message written on success", message);
  fuzz::require(audio.sampleRate > 0.0, "no sample rate", "");
  fuzz::require(!audio.samples.empty() && audio.samples.size() <= (size - 20) / 2, "more frames than bytes", "");
  for (float s : audio.samples) {
    const double q = static_cast<double>(s) * 32768.0;
    fuzz::require(q >= -32768.0 && q <= 32767.0 && q == std::floor(q), "sample off the grid", std::to_string(s));
  }
  return 0;
}
