/*
 * Walks the chunks of a WAV file, remembers the format fields and the sample bytes, and converts
 * them to mono floats once the walk is over. The conversion is chosen once per file and compiled
 * separately for each format and channel count, so the sample loop makes no format decisions. Each
 * frame is averaged to mono first and then rounded once to a 16-bit level.
 */
#include "banks/wav_decoder.h"

#include <cmath>
#include <cstring>

namespace halvo {

namespace {

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The bytes are widened before shifting, since shifting a promoted int by 24 could run into its
// sign bit.
uint32_t u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

template <uint16_t Tag, uint16_t Bits>
double channelValue(const uint8_t* p) {
  if constexpr (Tag == 1 && Bits == 16) {
    return static_cast<int16_t>(u16(p)) / 32768.0;
  } else if constexpr (Tag == 1 && Bits == 24) {
    int32_t v = p[0] | p[1] << 8 | p[2] << 16;
    // Extends the sign of a 24-bit value: FF FF FF reads as 16777215 and becomes -1.
    if (p[2] & 0x80) v -= 1 << 24;
    return v / 8388608.0;
  } else {
    float f;
    // Copied because p need not be aligned for a float.
    std::memcpy(&f, p, sizeof f);
    return f;
  }
}

// m * 32767 rounded to the nearest integer, halves away from zero, limited
// to the 16-bit range. x - trunc(x) is exact, so the halfway test is too.
inline int32_t level(double m) {
  double x = m * 32767.0;
  if (std::isnan(x)) return 0;  // a NaN in a float file plays as silence
  // Converting a double beyond the int32_t range is undefined, so x is limited first; 40000 still
  // lies outside the 16-bit range, which the last line enforces.
  if (x > 40000.0) x = 40000.0;
  if (x < -40000.0) x = -40000.0;
  int32_t q = static_cast<int32_t>(x);
  const double rest = x - q;
  if (rest >= 0.5) ++q;
  if (rest <= -0.5) --q;
  return q < -32768 ? -32768 : q > 32767 ? 32767 : q;
}

template <uint16_t Tag, uint16_t Bits, uint16_t Channels>
void convert(const uint8_t* data, uint32_t frameSize, std::vector<float>& samples) {
  constexpr uint32_t step = Bits / 8u;
  const size_t frames = samples.size();
  for (size_t i = 0; i < frames; ++i) {
    const uint8_t* frame = data + i * frameSize;
    double sum = 0.0 + channelValue<Tag, Bits>(frame);
    if constexpr (Channels == 2) sum += channelValue<Tag, Bits>(frame + step);
    // A 16-bit sample of 16384 is 0.5, scales to 16383.5, rounds to 16384 and is stored as 0.5.
    samples[i] = static_cast<float>(level(sum / Channels) / 32768.0);
  }
}

template <uint16_t Tag, uint16_t Bits>
void convert(const uint8_t* data, uint32_t frameSize, uint16_t channels, std::vector<float>& samples) {
  if (channels == 2)
    convert<Tag, Bits, 2>(data, frameSize, samples);
  else
    convert<Tag, Bits, 1>(data, frameSize, samples);
}

}  // namespace

bool decodeWav(const std::vector<uint8_t>& bytes, WavAudio& out, std::string& message) {
  const uint8_t* file = bytes.data();
  const uint64_t size = bytes.size();
  if (size < 44 || std::memcmp(file, "RIFF", 4) != 0 || std::memcmp(file + 8, "WAVE", 4) != 0) {
    message = "not a RIFF/WAVE file";
    return false;
  }

  uint16_t tag = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  const uint8_t* data = nullptr;
  uint64_t dataLength = 0;
  // Offsets and lengths in 64 bits: a huge chunk length cannot wrap the walk.
  uint64_t header = 12;
  while (header + 8 <= size) {
    const uint8_t* id = file + header;
    const uint64_t length = u32(file + header + 4);
    const uint64_t body = header + 8;
    // A data chunk that claims more than the file holds is used up to the file's end; any other
    // overlong chunk ends the walk.
    if (length > size || body + length > size) {
      if (std::memcmp(id, "data", 4) == 0 && body < size) {
        data = file + body;
        dataLength = size - body;
      }
      break;
    }
    if (std::memcmp(id, "fmt ", 4) == 0) {
      if (length >= 16) {
        const uint8_t* f = file + body;
        tag = u16(f);
        channels = u16(f + 2);
        rate = u32(f + 4);
        bits = u16(f + 14);
        // In an extensible header the real format tag is the first two bytes of the subformat at
        // offset 24.
        if (length >= 40 && tag == 0xFFFE) tag = u16(f + 24);
      }
    } else if (std::memcmp(id, "data", 4) == 0) {
      data = file + body;
      dataLength = length;
    }
    // Chunks are padded to an even length, and the padding byte is not counted in length.
    header = body + length + (length & 1);
  }

  if (data == nullptr || dataLength == 0) {
    message = "no data chunk";
    return false;
  }
  // Also catches a file without a usable fmt chunk, where channels is still 0.
  if (channels != 1 && channels != 2) {
    message = "unsupported channel count " + std::to_string(channels);
    return false;
  }
  out.sampleRate = rate == 0 ? 48000.0 : static_cast<double>(rate);
  const uint32_t frameSize = (static_cast<uint32_t>(channels) * (bits / 8u)) % 65536u;
  if (bits < 8 || frameSize == 0 || dataLength < frameSize) {
    message = "empty or unreadable data chunk";
    return false;
  }
  // A partial last frame is dropped: 10 bytes in 4-byte frames give 2.
  const uint64_t frames = dataLength / frameSize;
  out.samples.assign(static_cast<size_t>(frames), 0.0f);
  if (tag == 1 && bits == 16) {
    convert<1, 16>(data, frameSize, channels, out.samples);
  } else if (tag == 1 && bits == 24) {
    convert<1, 24>(data, frameSize, channels, out.samples);
  } else if (tag == 3 && bits == 32) {
    convert<3, 32>(data, frameSize, channels, out.samples);
  } else {
    message = "unsupported WAV format tag " + std::to_string(tag) + " / " + std::to_string(bits) + "-bit";
    return false;
  }
  return true;
}

}  // namespace halvo
