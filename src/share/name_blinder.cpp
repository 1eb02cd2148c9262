/*
 * Overwrites names in a frame in place with text of the same byte length, so offsets and length
 * prefixes stay true. The list is sorted first, then prepare derives a pseudonym per listed name,
 * then blind_names runs on each frame: located name fields, then listed names wherever they occur,
 * then length-prefixed text that looks like a name. Pseudonyms come from SHA-256 over the key plus
 * the text or id, so repeats within one build agree. The passes share the pseudonym tables, and
 * known_pseudonyms_ keeps a later pass from blinding an earlier result again.
 */
#include "share/name_blinder.hpp"

#include "base/byte_reader.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <string_view>

namespace quorrix {
namespace {

constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Decodes UTF-8 strictly; false when the bytes are not valid UTF-8.
bool decode_utf8(std::string_view text, std::vector<UChar32>& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    const std::int32_t c = next_utf8(text, i);
    if (c < 0) return false;
    out.push_back(c);
  }
  return true;
}

bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto cat = u_charType(c);
  return cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
}

bool is_control(UChar32 c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The bounds test comes first, so a needle running past the end is a plain mismatch. Bytes are
// compared unsigned because char may be signed and names can hold UTF-8 bytes above 0x7F.
bool contains_at(std::span<const std::uint8_t> hay, std::size_t pos, std::string_view needle) {
  return pos + needle.size() <= hay.size() && std::equal(needle.begin(), needle.end(), hay.begin() + static_cast<std::ptrdiff_t>(pos),
                                                        [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

// The opcode is the little-endian 16-bit value right after the leading varint: with a one-byte
// varint it sits in bytes 1 and 2. A frame too short for either part gives nullopt.
std::optional<FrameOpcode> readable_opcode(std::span<const std::uint8_t> frame) {
  const auto v = read_varint_at(frame, 0);
  if (!v) return std::nullopt;
  const auto opcode = read_u16_le(frame, v->length);
  if (!opcode) return std::nullopt;
  return FrameOpcode{v->length, *opcode};
}

bool is_damage_trio(std::uint16_t opcode) { return opcode == 0x3804 || opcode == 0x3805 || opcode == 0x921B; }

// The order matters to the replacement pass: "Annabel" must be tried before "Anna", or the shorter
// match would break up the longer name and leave "bel" readable.
std::vector<ListedName> sort_listed_names(const std::map<std::string, std::uint64_t>& names) {
  std::vector<ListedName> out;
  out.reserve(names.size());
  for (const auto& [name, id] : names) out.push_back({name, id});
  std::stable_sort(out.begin(), out.end(), [](const ListedName& a, const ListedName& b) {
    if (a.name.size() != b.name.size()) return a.name.size() > b.name.size();
    return a.name < b.name;
  });
  return out;
}

void NameBlinder::prepare(const std::vector<ListedName>& names, const BlindKey& key, NameFieldLocator locator) {
  key_ = key;
  locator_ = std::move(locator);
  // One-byte names are reserved before any pseudonym is made, so a generated letter doesn't match
  // another listed one-byte name while free letters remain.
  for (const auto& n : names)
    if (n.name.size() == 1) used_letters_.insert(static_cast<std::uint8_t>(n.name[0]));
  for (const auto& n : names) {
    if (n.name.empty()) continue;
    std::string p = make_pseudonym(n.name, n.id, 0);
    known_pseudonyms_.insert(p);
    pseudonym_of_[n.name] = p;
    // One-byte names stay out of the search list, since a single byte would match all over a
    // frame. They are replaced only where the locator reports them.
    if (n.name.size() >= 2) replacements_.emplace_back(n.name, p);
  }
}

std::size_t NameBlinder::blind_names(std::vector<std::uint8_t>& frame) {
  std::size_t count = 0;
  auto op = readable_opcode(frame);
  const bool trio = op && is_damage_trio(op->opcode);

  // Damage frames skip the locator and, further down, the length-prefix scan; only the search for
  // listed names touches them.
  if (!trio && locator_) {
    std::size_t running_end = 0;
    std::vector<UChar32> scratch;
    for (auto [s, e] : locator_(frame)) {
      // Spans outside the frame, empty, or starting inside the last replaced span are skipped, so
      // a pseudonym just written isn't partly overwritten.
      if (e > frame.size() || s < running_end || e <= s) continue;
      std::string t(as_text(std::span(frame).subspan(s, e - s)));
      if (known_pseudonyms_.contains(t)) continue;
      std::string p;
      if (auto it = pseudonym_of_.find(t); it != pseudonym_of_.end()) {
        p = it->second;
      } else {
        if (!decode_utf8(t, scratch)) continue;
        p = place_pseudonym(frame, s, e, t);
        known_pseudonyms_.insert(p);
        pseudonym_ids_[p] = 0;
      }
      std::copy(p.begin(), p.end(), frame.begin() + static_cast<std::ptrdiff_t>(s));
      ++count;
      running_end = e;
    }
  }

  for (const auto& [name, pseudonym] : replacements_) {
    if (name.size() > frame.size()) continue;
    std::size_t pos = 0;
    while (pos + name.size() <= frame.size()) {
      // Names over three bytes match anywhere. Shorter ones also need their length in the byte
      // before, as chance matches are likely: "Bob" is replaced only after a byte of 3.
      if (contains_at(frame, pos, name) &&
          (name.size() > 3 || (pos != 0 && frame[pos - 1] == name.size()))) {
        std::copy(pseudonym.begin(), pseudonym.end(), frame.begin() + static_cast<std::ptrdiff_t>(pos));
        ++count;
        pos += name.size();
      } else {
        ++pos;
      }
    }
  }

  return count + blind_length_prefixed_text(frame);
}

// Tries every offset past the header as a length byte followed by that many bytes of text. A
// rejected offset moves on by one byte, a blinded text is jumped over whole.
std::size_t NameBlinder::blind_length_prefixed_text(std::vector<std::uint8_t>& frame) {
  std::size_t start = 0;
  if (auto header = read_varint_at(frame, 0)) {
    if (auto op = readable_opcode(frame); op && is_damage_trio(op->opcode)) return 0;
    start = header->length + 2;
  }
  if (start >= frame.size()) return 0;

  std::size_t count = 0;
  std::vector<UChar32> chars;
  std::size_t pos = start;
  while (pos < frame.size()) {
    const std::size_t g = frame[pos];
    const std::size_t len = frame.size();
    bool blind = g >= 2 && g <= 40 && pos + 1 + g <= len;
    std::string t;
    if (blind) {
      t.assign(as_text(std::span(frame).subspan(pos + 1, g)));
      blind = decode_utf8(t, chars) && std::none_of(chars.begin(), chars.end(), is_control);
    }
    if (blind) {
      const std::size_t e = chars.size();
      const std::size_t a = static_cast<std::size_t>(std::count_if(chars.begin(), chars.end(), is_alphanumeric));
      // At least half the characters must be alphanumeric, and all of them in texts of up to
      // three. Five characters need three: 2 * 3 >= 5, while 2 * 2 is not.
      blind = 2 * a >= e && (e > 3 || a == e) && !known_pseudonyms_.contains(t);
    }
    // A 2 after a byte with its high bit set may be the end of a varint, with an opcode behind it
    // rather than text. Bytes 41 36 read as "A6" but also as opcode 0x3641; if a varint below
    // 10,000,000 follows, the bytes are left alone.
    if (blind && g == 2 && pos > 0 && frame[pos - 1] >= 0x80 && pos + 3 < len && frame[pos + 2] == 0x36) {
      const std::uint8_t low = frame[pos + 1];
      const bool opcode_like = low == 0x23 || low == 0x33 || low == 0x40 || low == 0x41 || low == 0x42 ||
                               low == 0x44 || low == 0x45;
      if (opcode_like) {
        // Any set bit of a fifth byte makes the number at least 2^28.
        const auto v = read_varint_at(frame, pos + 3);
        if (v && v->value < 10'000'000 && (v->length < 5 || frame[pos + 7] == 0)) blind = false;
      }
    }
    if (blind) {
      std::string p = place_pseudonym(frame, pos + 1, pos + 1 + g, t);
      pseudonym_ids_[p] = 0;
      ++count;
      pos += 1 + g;
    } else {
      ++pos;
    }
  }
  return count;
}

// Writes a candidate, then looks for listed names that it forms alone or with neighbouring bytes.
// For a span 10 to 14 and a four-byte name, starts 7 to 13 are checked. A clash derives another
// candidate; the sixteenth is kept regardless. The span must be as long as the text.
std::string NameBlinder::place_pseudonym(std::vector<std::uint8_t>& frame, std::size_t a, std::size_t b,
                                         const std::string& text) {
  for (std::uint32_t attempt = 0;; ++attempt) {
    std::string p = make_pseudonym(text, 0, attempt);
    std::copy(p.begin(), p.end(), frame.begin() + static_cast<std::ptrdiff_t>(a));
    if (attempt == 15) return p;
    bool clash = false;
    for (const auto& [name, unused] : replacements_) {
      const std::size_t n = name.size();
      const std::size_t lo = a + 1 >= n ? a + 1 - n : 0;
      const std::size_t hi = std::min(frame.size(), b + n - 1);
      for (std::size_t pos = lo; pos + n <= hi && !clash; ++pos) clash = contains_at(frame, pos, name);
      if (clash) break;
    }
    if (!clash) return p;
  }
}

// One-byte text becomes a letter, longer text a hex string. A nonzero id replaces the text in the
// first attempt's hash, and later attempts of longer text add a zero byte and the attempt number.
std::string NameBlinder::make_pseudonym(const std::string& text, std::uint64_t id, std::uint32_t attempt) {
  if (text.size() == 1) {
    const auto x = static_cast<std::uint8_t>(text[0]);
    if (attempt == 0)
      if (auto it = letter_cache_.find({x, id}); it != letter_cache_.end()) return std::string(1, static_cast<char>(it->second));
    Sha256 h;
    h.add(key_.data(), key_.size()).add("qxes-one").add_byte(0);
    if (id != 0) h.add_le(id, 8);
    else h.add(&x, 1);
    h.add_le(attempt, 4);
    const auto digest = h.finish();
    auto digest_letter = [&](std::size_t i) { return static_cast<std::uint8_t>(kAlphabet[digest[i] % 52]); };
    std::uint8_t letter = 0;
    if (!used_letters_.empty()) {
      // The digest proposes letters first, then the alphabet is walked in order for one that is
      // unused and differs from the input; 'q' remains if none is left.
      letter = 'q';
      bool found = false;
      for (std::size_t i = 0; i < 32 && !found; ++i) {
        auto c = digest_letter(i);
        if (c != x && !used_letters_.contains(c)) letter = c, found = true;
      }
      for (std::size_t i = 0; i < kAlphabet.size() && !found; ++i) {
        auto c = static_cast<std::uint8_t>(kAlphabet[i]);
        if (c != x && !used_letters_.contains(c)) letter = c, found = true;
      }
    } else {
      letter = x == 'a' ? 'b' : 'a';
      for (std::size_t i = 0; i < 32; ++i) {
        auto c = digest_letter(i);
        if (c != x) {
          letter = c;
          break;
        }
      }
    }
    used_letters_.insert(letter);
    if (attempt == 0) letter_cache_[{x, id}] = letter;
    return std::string(1, static_cast<char>(letter));
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (attempt == 0) return derive_hex_pseudonym(std::span(bytes, text.size()), id, text.size());
  std::string input = text;
  input.push_back('\0');
  input += std::to_string(attempt);
  return derive_hex_pseudonym(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), 0,
                              text.size());
}

// A digest gives 64 hex digits, cut to the wanted length or padded with '0' beyond it. The two
// labels keep id hashes and name hashes apart.
std::string NameBlinder::derive_hex_pseudonym(std::span<const std::uint8_t> input, std::uint64_t id,
                                              std::size_t length) const {
  Sha256 h;
  h.add(key_.data(), key_.size());
  if (id != 0) h.add("qxes-dbid").add_byte(0).add_le(id, 8);
  else h.add("qxes-name").add_byte(0).add(input.data(), input.size());
  std::string out = hex_lower(h.finish());
  if (out.size() < length) out.append(length - out.size(), '0');
  out.resize(length);
  return out;
}

}  // namespace quorrix
