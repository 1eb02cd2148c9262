/*
 * Bytes gather in memory: the constructor writes the 24-byte global header, add() appends a
 * 16-byte record header and the frame, and save() writes the whole buffer at once, so frames
 * appear in call order.
 */
#pragma once
// A classic pcap file (microsecond times, little-endian) built frame by frame.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace testnet {

class PcapFileWriter {
 public:
  explicit PcapFileWriter(std::uint32_t link_type) {
    u32(0xA1B2C3D4);
    u16(2);
    u16(4);
    u32(0);  // time zone
    u32(0);  // accuracy
    u32(65535);
    u32(link_type);
  }
  void add(std::int64_t time_ms, const std::vector<std::uint8_t>& frame) {
    u32(static_cast<std::uint32_t>(time_ms / 1000));
    // The milliseconds left over become microseconds: 1500 ms is stored as 1 s and 500000 µs.
    u32(static_cast<std::uint32_t>(time_ms % 1000 * 1000));
    u32(static_cast<std::uint32_t>(frame.size()));
    // Captured and original length are equal, since frames are stored whole.
    u32(static_cast<std::uint32_t>(frame.size()));
    bytes_.insert(bytes_.end(), frame.begin(), frame.end());
  }
  void save(const std::filesystem::path& path) const {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
  }

 private:
  void u16(std::uint16_t v) {
    for (int i = 0; i < 2; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::uint8_t> bytes_;
};

}  // namespace testnet
