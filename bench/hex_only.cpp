// The floor the replay is measured against: reads a packet log in blocks and
// only decodes each line's hexadecimal field; prints a checksum so nothing is
// left out. Built and run by replay_bench.sh.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

// Built at compile time. Both letter cases give the same value ('a' and 'A' are 10); any other
// non-digit is -1.
constexpr std::array<std::int8_t, 256> kNibble = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<std::int8_t>(c);
  for (int c = 0; c < 6; ++c) t['a' + c] = t['A' + c] = static_cast<std::int8_t>(10 + c);
  return t;
}();

std::uint64_t sum = 0;
std::uint64_t lines = 0;

void decode_line(std::string_view line) {
  // The hexadecimal field follows the last bar. Empty lines, lines starting with '#' and lines
  // without a bar are not counted.
  const std::size_t bar = line.rfind('|');
  if (bar == std::string_view::npos || line.empty() || line[0] == '#') return;
  std::string_view hex = line.substr(bar + 1);
  if (!hex.empty() && hex.back() == '\r') hex.remove_suffix(1);
  const auto* s = reinterpret_cast<const unsigned char*>(hex.data());
  // Two digits make a byte: "1F" gives 1 << 4 | 15 = 31. The k + 1 bound keeps the read inside the
  // field and leaves out an odd last digit.
  for (std::size_t k = 0; k + 1 < hex.size(); k += 2) sum += static_cast<std::uint8_t>(kNibble[s[k]] << 4 | kNibble[s[k + 1]]);
  ++lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::FILE* f = std::fopen(argv[1], "rb");
  if (!f) return 1;
  static char buf[65536];
  std::string pending;
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    std::string_view block(buf, n);
    while (true) {
      const std::size_t end = block.find('\n');
      if (end == std::string_view::npos) break;
      // A line wholly inside the block is decoded in place; only one begun in an earlier block is
      // joined by copying.
      if (pending.empty()) {
        decode_line(block.substr(0, end));
      } else {
        pending.append(block.substr(0, end));
        decode_line(pending);
        pending.clear();
      }
      block.remove_prefix(end + 1);
    }
    // Keeps the unfinished line for the next read; a line longer than the buffer grows here over
    // several blocks.
    pending.append(block);
  }
  std::fclose(f);
  // The last line may end without a newline.
  if (!pending.empty()) decode_line(pending);
  std::printf("%llu lines, checksum %llu\n", static_cast<unsigned long long>(lines), static_cast<unsigned long long>(sum));
  return 0;
}
