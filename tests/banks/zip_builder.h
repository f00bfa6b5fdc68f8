#pragma once
// Builds zip archives byte by byte (stored entries, Unix modes), so tests can
// make entries no well-behaved zip tool would: absolute and climbing paths,
// symbolic links, devices.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace halvo::test {

struct ZipEntry {
  std::string name;
  std::string data;
  uint32_t mode = S_IFREG | 0644;  // S_IFDIR for folders, S_IFLNK with the target as data
};

inline ZipEntry zipFolder(const std::string& name) { return {name, "", S_IFDIR | 0755}; }
inline ZipEntry zipLink(const std::string& name, const std::string& target) { return {name, target, S_IFLNK | 0777}; }

inline uint32_t zipCrc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline std::string makeZip(const std::vector<ZipEntry>& entries) {
  auto put16 = [](std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  };
  auto put32 = [&](std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
  };
  std::string out, central;
  for (const ZipEntry& e : entries) {
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t crc = zipCrc32(e.data);
    const uint32_t size = static_cast<uint32_t>(e.data.size());
    put32(out, 0x04034b50);
    put16(out, 10);  // version needed
    put16(out, 0);   // flags
    put16(out, 0);   // stored
    put16(out, 0);   // time
    put16(out, 0x21);  // date 1980-01-01
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, static_cast<uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += e.data;

    put32(central, 0x02014b50);
    put16(central, (3u << 8) | 30u);  // made by Unix
    put16(central, 10);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, size);
    put32(central, size);
    put16(central, static_cast<uint32_t>(e.name.size()));
    put16(central, 0);  // extra
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, e.mode << 16);
    put32(central, offset);
    central += e.name;
  }
  const uint32_t centralOffset = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint32_t>(entries.size()));
  put16(out, static_cast<uint32_t>(entries.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, centralOffset);
  put16(out, 0);
  return out;
}

}  // namespace halvo::test
