#pragma once
// Decodes one RIFF/WAVE asset (16/24-bit PCM or 32-bit float, mono or stereo,
// plain or extensible header) into mono floats on a 1/32768 grid. Plain
// function on the caller's thread; never reads outside the given bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace halvo {

struct WavAudio {
  std::vector<float> samples;  // one per frame, mono
  double sampleRate = 0.0;
};

// False with the reason in `message` ("not a RIFF/WAVE file", "no data
// chunk", "unsupported channel count N", "empty or unreadable data chunk",
// "unsupported WAV format tag T / B-bit"); `message` is untouched on success.
bool decodeWav(const std::vector<uint8_t>& bytes, WavAudio& out, std::string& message);

}  // namespace halvo
