// The modem layer's constant tables: each a name followed by its byte area. Entries follow
// each other without gaps; a length byte of 0 where the next entry would start ends a table.
#include <array>
#include <string_view>

#include "modem/modem.h"

namespace modem {

namespace {

struct CommandRow {
  std::uint8_t id;
  std::string_view text;
  std::uint8_t flags;
};
// Flags: 1 prefix, 2 terminator, 4 long response time-out (8, dial only, is not used here).
constexpr CommandRow commands[] = {
    {1, "A", 7},  {2, "A/", 0}, {3, "C", 3},   {4, "D", 15},  {5, "E", 3},
    {6, "F", 3},  {7, "H", 3},  {8, "M", 3},   {9, "O", 3},   {10, "Q", 3},
    {11, "S", 3}, {12, "S", 3}, {13, "P", 3},  {14, "V", 3},  {15, "X", 3},
    {16, "Z", 3}, {17, "T", 3}, {19, "&C", 3}, {20, "&D", 3}, {21, "+++", 0},
};

struct ResponseRow {
  std::string_view text;
  std::uint8_t type;
};
constexpr ResponseRow responses[] = {
    {"CONNECT", 1}, {"NO CARRIER", 3}, {"ERROR", 4}, {"NO DIAL", 6}, {"NO TONE", 6},
    {"BUSY", 7},    {"NO ANSWER", 8},  {"VOICE", 9}, {"RING", 2},    {"OK", 0},
};

struct CodeRow {
  std::uint8_t code;
  std::uint16_t value;
  std::uint8_t type;
};
constexpr CodeRow codes[] = {
    {0, 0, 0}, {1, 2, 1}, {2, 0, 2}, {3, 0, 3},  {4, 0, 4},   {5, 8, 1},
    {6, 0, 6}, {7, 0, 7}, {8, 0, 8}, {9, 0, 99}, {10, 16, 1}, {255, 0, 0},
};

// Command entry: L, flags, the text (L - 2 bytes), identifier.
constexpr std::array<std::uint8_t, 110> make_commands() {
  std::array<std::uint8_t, 110> a{};
  std::size_t at = 0;
  for (const CommandRow& r : commands) {
    a[at++] = static_cast<std::uint8_t>(r.text.size() + 2);
    a[at++] = r.flags;
    for (char c : r.text) a[at++] = static_cast<std::uint8_t>(c);
    a[at++] = r.id;
  }
  return a;
}

// Response entry: L, the text (L - 1 bytes), type.
constexpr std::array<std::uint8_t, 120> make_responses() {
  std::array<std::uint8_t, 120> a{};
  std::size_t at = 0;
  for (const ResponseRow& r : responses) {
    a[at++] = static_cast<std::uint8_t>(r.text.size() + 1);
    for (char c : r.text) a[at++] = static_cast<std::uint8_t>(c);
    a[at++] = r.type;
  }
  return a;
}

// Result-code entry: code, value high byte, value low byte, type.
constexpr std::array<std::uint8_t, 60> make_codes() {
  std::array<std::uint8_t, 60> a{};
  std::size_t at = 0;
  for (const CodeRow& r : codes) {
    a[at++] = r.code;
    a[at++] = static_cast<std::uint8_t>(r.value >> 8);
    a[at++] = static_cast<std::uint8_t>(r.value & 0xFF);
    a[at++] = r.type;
  }
  return a;
}

constexpr auto command_area = make_commands();
constexpr auto response_area = make_responses();
constexpr auto code_area = make_codes();

}  // namespace

const ModemTable hayes_commands{"hayes commands", command_area.data(), command_area.size()};
const ModemTable hayes_responses{"hayes responses", response_area.data(), response_area.size()};
const ModemTable hayes_codes{"hayes codes", code_area.data(), code_area.size()};

}  // namespace modem
