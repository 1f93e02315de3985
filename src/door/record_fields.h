// The interpreted fields of the host's per-node records by name, offset, kind and room, so
// tools (dropfile) and tests can show and edit them without knowing the accessors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kit {

enum class FieldKind { text, u8, u16, i16, i32, boolean };

struct RecordField {
  const char* name;
  std::uint32_t offset;
  FieldKind kind;
  std::uint16_t room;  // bytes from the offset that the field may occupy (length byte included)
};

enum class RecordKind { door_file, bbs_config };

std::span<const RecordField> record_fields(RecordKind kind);
std::size_t record_size(RecordKind kind);
const RecordField* find_record_field(RecordKind kind, std::string_view name);

// The field's value as text: numbers in decimal, booleans as true/false, texts with bytes
// outside printable ASCII written as \xNN with upper-case hex digits (a backslash that would
// read as such an escape is itself written \x5C).
std::string format_record_field(const std::uint8_t* record, const RecordField& field);
// Sets the field from such a text. False with a reason when the value does not fit the field
// (the record is then unchanged).
bool set_record_field(std::uint8_t* record, const RecordField& field, std::string_view value,
                      std::string& error);

}  // namespace kit
