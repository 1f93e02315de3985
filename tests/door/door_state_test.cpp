// The door state's start values and the host records' byte layout: every accessor lands on
// its offset, little-endian, texts cut at their room, and the field table that dropfile uses
// agrees with the accessors.
#include "door/door_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "door/record_fields.h"

namespace {

// Puts values unlike the start values into the door state and all three records first, so a reset
// that forgot one of these fields would show up. Fields it does not change beforehand are checked
// for their value only.
TEST(DoorStateTest, InitPutsBackTheStartValuesAndEmptiesTheRecords) {
  kit::door.node_number = 7;
  kit::door.local_mode = false;
  kit::door.bbs_directory = "C:\\BBS\\";
  kit::door.clear_screen_sequence = "x";
  kit::door_file.set_time_left(42);
  kit::bbs_config.set_uart_irq(4);
  kit::current_conference.set_has_message_base(true);

  kit::init_door_state();

  EXPECT_EQ(kit::door.node_number, 0);
  EXPECT_EQ(kit::door.first_switch_index, 1);
  EXPECT_EQ(kit::door.bar_text_colour, 0);
  EXPECT_EQ(kit::door.bar_highlight_colour, 4);
  EXPECT_EQ(kit::door.bar_background, 15);
  EXPECT_TRUE(kit::door.local_mode);
  EXPECT_TRUE(kit::door.carrier_check);
  EXPECT_TRUE(kit::door.time_limit_enforced);
  EXPECT_TRUE(kit::door.error_screen_enabled);
  EXPECT_FALSE(kit::door.ansi_enabled);
  EXPECT_EQ(kit::door.inactivity_limit, 180);
  EXPECT_EQ(kit::door.inactivity_warning, 120);
  EXPECT_EQ(kit::door.clear_screen_sequence, "\x1b[2J");
  EXPECT_TRUE(kit::door.bbs_directory.empty());
  EXPECT_EQ(kit::door.port, nullptr);
  EXPECT_EQ(kit::door.modem, nullptr);
  // Both names refer to one object, so a value set through either is seen through the other and
  // one reset covers both.
  EXPECT_EQ(&kit::door_state, &kit::door);
  // ASSERT stops at the first byte that is not zero instead of reporting one failure for every
  // byte of a record.
  for (std::uint8_t b : kit::door_file.bytes) ASSERT_EQ(b, 0);
  for (std::uint8_t b : kit::bbs_config.bytes) ASSERT_EQ(b, 0);
  for (std::uint8_t b : kit::current_conference.bytes) ASSERT_EQ(b, 0);
}

// Writes through the setters and looks at the raw bytes, so a wrong offset or byte order cannot
// hide behind a getter with the same mistake.
TEST(DoorFileRecordTest, NumbersAreLittleEndianAtTheirOffsets) {
  kit::DoorFileRecord r;
  r.set_time_left(-2);
  r.set_security_level(0x1234);
  r.set_baud_rate(38400);
  r.set_com_port(2);
  r.set_vip_user(true);
  // As a 16-bit number -2 is 0xFFFE, so FE comes first and FF follows. Likewise 38400 is 0x9600
  // and gives 00, 96, 00 from byte 1307 on.
  EXPECT_EQ(r.bytes[1317], 0xFE);
  EXPECT_EQ(r.bytes[1318], 0xFF);
  EXPECT_EQ(r.bytes[1143], 0x34);
  EXPECT_EQ(r.bytes[1144], 0x12);
  EXPECT_EQ(r.bytes[1307], 0x00);
  EXPECT_EQ(r.bytes[1308], 0x96);
  EXPECT_EQ(r.bytes[1309], 0x00);
  EXPECT_EQ(r.bytes[1306], 2);
  EXPECT_EQ(r.bytes[1193], 1);
  // Reading back -2 also checks the sign: the same two bytes read as unsigned would give 65534.
  EXPECT_EQ(r.time_left(), -2);
  EXPECT_EQ(r.baud_rate(), 38400);
}

TEST(DoorFileRecordTest, ALengthByteBeyondTheRoomIsCutAtTheRoom) {
  kit::DoorFileRecord r;
  // user_name has 31 bytes of room: a length byte and 30 characters, then location starts.
  r.bytes[0] = 200;
  // Fills the name's 30 characters completely, so location's length byte follows at 31. The copy
  // takes six bytes: the length 5 and the letters of Paris. A getter that believed the 200 would
  // run on into them.
  std::memset(r.bytes + 1, 'A', 30);
  std::memcpy(r.bytes + 31, "\x05Paris", 6);
  EXPECT_EQ(r.user_name().str(), std::string(30, 'A'));
  EXPECT_EQ(r.location(), "Paris");

  // Writing a long text cuts it too, without touching the next field.
  r.set_user_name(std::string(40, 'B'));
  // The stored length is that of the cut text, 30, not the 40 that were passed in.
  EXPECT_EQ(r.bytes[0], 30);
  EXPECT_EQ(r.location(), "Paris");
}

// Element n starts at 1232 + 16 * n and holds a length byte and up to 15 characters. Element 2
// therefore starts at 1264, and its long name ends after the blank behind "with".
TEST(BbsConfigRecordTest, ComputerTypeNamesAreSixteenByteElements) {
  kit::BbsConfigRecord c;
  c.set_computer_type_name(0, "IBM PC");
  c.set_computer_type_name(2, "Amiga 500 with a long name");
  EXPECT_EQ(c.bytes[1232], 6);
  EXPECT_EQ(c.bytes[1232 + 32], 15);
  EXPECT_EQ(c.computer_type_name(2), "Amiga 500 with ");
  EXPECT_EQ(c.computer_type_name(1), "");
  // The count itself is one past the last valid index; it reads as an empty text, not as whatever
  // bytes follow the array.
  EXPECT_EQ(c.computer_type_name(kit::BbsConfigRecord::computer_type_count), "");
}

// The field table (dropfile) and the accessors (the door) must name the same bytes.
TEST(RecordFieldTableTest, AgreesWithTheAccessors) {
  using Reader = std::function<std::string(const kit::DoorFileRecord&)>;
  // Each reader turns its accessor's result into text, flags as true or false, so that one
  // comparison serves every field type.
  const std::pair<const char*, Reader> door_fields[] = {
      {"user_name", [](auto& r) { return r.user_name().str(); }},
      {"location", [](auto& r) { return r.location().str(); }},
      {"comment", [](auto& r) { return r.comment().str(); }},
      {"birth_date", [](auto& r) { return r.birth_date().str(); }},
      {"security_level", [](auto& r) { return std::to_string(r.security_level()); }},
      {"download_bytes", [](auto& r) { return std::to_string(r.download_bytes()); }},
      {"file_credit", [](auto& r) { return std::to_string(r.file_credit()); }},
      {"time_left", [](auto& r) { return std::to_string(r.time_left()); }},
      {"com_port", [](auto& r) { return std::to_string(r.com_port()); }},
      {"port_driver", [](auto& r) { return std::to_string(r.port_driver()); }},
      {"kill_user", [](auto& r) { return std::string(r.kill_user() ? "true" : "false"); }},
      {"local", [](auto& r) { return std::string(r.local() ? "true" : "false"); }},
      {"language", [](auto& r) { return std::to_string(r.language()); }},
  };
  // Rows pair with door_fields by position, and the loop takes only the value from here, so a new
  // row must go to the same place in both arrays. Several values sit at the end of a range: 65535
  // for an unsigned word, -32768 for a signed one, 255 for a byte.
  const std::pair<const char*, const char*> values[] = {
      {"user_name", "Sam Spade"}, {"location", "San Francisco"}, {"comment", "ok"},
      {"birth_date", "01/02/70"}, {"security_level", "65535"},   {"download_bytes", "-7"},
      {"file_credit", "-32768"},  {"time_left", "-1"},           {"com_port", "8"},
      {"port_driver", "3"},       {"kill_user", "true"},         {"local", "true"},
      {"language", "255"},
  };
  // Writes through the table, then reads through both the accessor and the table. The record is
  // new in each pass, so no value can come from an earlier field.
  for (std::size_t i = 0; i < std::size(door_fields); ++i) {
    SCOPED_TRACE(door_fields[i].first);
    kit::DoorFileRecord r;
    // The unqualified call compiles because its argument types live in kit, where the compiler
    // then looks for the function too.
    const kit::RecordField* field =
        find_record_field(kit::RecordKind::door_file, door_fields[i].first);
    ASSERT_NE(field, nullptr);
    std::string error;
    ASSERT_TRUE(set_record_field(r.bytes, *field, values[i].second, error)) << error;
    EXPECT_EQ(door_fields[i].second(r), values[i].second);
    EXPECT_EQ(format_record_field(r.bytes, *field), values[i].second);
  }

  // Now the other direction: the accessors write and the table reads. Numbers come out in decimal,
  // so 0x2F8 shows as 760, and an array element is named by a dot and its index.
  kit::BbsConfigRecord c;
  c.set_display_directory("C:\\BBS\\DISPLAY\\");
  c.set_uart_base(0x2F8);
  c.set_uart_irq(3);
  c.set_computer_type_name(34, "Last");
  c.set_host_colour_4("\x1b[0;34m");
  // An unknown name gives a marker text, so it fails as an ordinary mismatch instead of
  // dereferencing a null pointer.
  auto shown = [&](const char* name) {
    const kit::RecordField* field = find_record_field(kit::RecordKind::bbs_config, name);
    return field ? format_record_field(c.bytes, *field) : std::string("(no field)");
  };
  EXPECT_EQ(shown("display_directory"), "C:\\BBS\\DISPLAY\\");
  EXPECT_EQ(shown("uart_base"), "760");
  EXPECT_EQ(shown("uart_irq"), "3");
  EXPECT_EQ(shown("computer_type_names.34"), "Last");
  EXPECT_EQ(shown("host_colour_4"), "\\x1B[0;34m");
}

// Unlike the accessors, which cut a long text, the table refuses it. Many values are just one too
// many: 256 for a byte, 65536 and 32768 for words, 31 characters for the 30 of user_name.
TEST(RecordFieldTableTest, RejectsValuesThatDoNotFitAndLeavesTheRecord) {
  struct Case {
    const char* field;
    std::string value;
  } cases[] = {
      {"com_port", "256"},    {"com_port", "-1"},         {"security_level", "65536"},
      {"time_left", "32768"}, {"time_left", "ten"},       {"baud_rate", "2147483648"},
      {"ansi", "maybe"},      {"last_date", "123456789"}, {"user_name", std::string(31, 'x')},
      {"calls", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + "=" + c.value);
    kit::DoorFileRecord r;
    const kit::RecordField* field = find_record_field(kit::RecordKind::door_file, c.field);
    ASSERT_NE(field, nullptr);
    std::string error;
    EXPECT_FALSE(set_record_field(r.bytes, *field, c.value, error));
    EXPECT_FALSE(error.empty());
    // The record started out zeroed, so any other byte here means a refused value was partly
    // written.
    for (std::uint8_t b : r.bytes) ASSERT_EQ(b, 0);
  }
}

TEST(RecordFieldTableTest, TextEscapesRoundTrip) {
  const kit::RecordField* field = find_record_field(kit::RecordKind::door_file, "comment");
  ASSERT_NE(field, nullptr);
  kit::DoorFileRecord r;
  std::string error;
  // A CP437 byte, a control byte, a path backslash and a backslash that looks like an escape.
  ASSERT_TRUE(set_record_field(r.bytes, *field, "\\xC4\\x01C:\\BBS\\x5Cx41", error)) << error;
  // The literal is split after \x01 because the C that follows is a hex digit and would be read as
  // part of the escape.
  EXPECT_EQ(r.comment().str(), std::string("\xC4\x01"
                                           "C:\\BBS\\x41"));
  // Only the second backslash is written as \x5C: followed by x41 it would be read back as an
  // escape. The one before BBS cannot be mistaken and stays plain.
  std::string shown = format_record_field(r.bytes, *field);
  EXPECT_EQ(shown, "\\xC4\\x01C:\\BBS\\x5Cx41");
  // Lower-case digits are no escape: a DOS path keeps its directory names.
  ASSERT_TRUE(set_record_field(r.bytes, *field, "c:\\bbs\\xfer\\", error)) << error;
  EXPECT_EQ(r.comment(), "c:\\bbs\\xfer\\");
  EXPECT_EQ(format_record_field(r.bytes, *field), "c:\\bbs\\xfer\\");
  // The formatted text must give the same value whether the field already held another text or was
  // still empty.
  ASSERT_TRUE(set_record_field(r.bytes, *field, shown, error));
  kit::DoorFileRecord again;
  ASSERT_TRUE(set_record_field(again.bytes, *field, shown, error));
  EXPECT_EQ(again.comment(), r.comment());
}

}  // namespace
