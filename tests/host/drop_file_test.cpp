// Reading the drop files of today's BBS packages: each package's own variant of each format,
// the type told by the name or the content, and malformed files refused with a reason.
#include "host/drop_file.h"

#include <gtest/gtest.h>

#include <string>

#include "package_files.h"

using namespace package_files;
using host::CommType;
using host::DoorSysForm;
using host::DropFile;
using host::DropFileFormat;
using host::LineEnd;
using host::TimeUnit;

namespace {

// What one drop file must turn into. The tables below fill this struct by position, so the order
// of the fields is part of every row: swapping two neighbouring ints would still compile and
// quietly compare the wrong values.
struct Expected {
  DropFileFormat format;
  DoorSysForm form;
  // Must agree with the separator the row passes to join: "\r\n" goes with crlf, "\n" with lf.
  LineEnd line_end;
  // A format with a single user name yields it as both real name and alias, as in the DORINFO
  // rows. The location stays empty for DOOR32.SYS and for the 6-line DOORWAY form.
  std::string real_name, alias, location;
  int security_level;
  // Both are filled whichever one the file holds. 58 minutes give 3480 seconds; the 3630 seconds
  // of the WWIV DOOR32.SYS give 60 minutes, the odd 30 seconds being dropped from minutes but kept
  // in seconds.
  int minutes, seconds;
  TimeUnit unit;
  bool ansi;
  // A page length of 0 means that the format has no such line, as in the DOOR32.SYS and DORINFO
  // rows. A DORINFO node number is taken from the file name, so DORINFO3.DEF gives node 3.
  int page_length, node, baud;
  bool local;
  // The number after COM, with 0 for a local caller. The DOOR32.SYS rows expect 0 too, since that
  // format passes a handle instead.
  int com_port;
  CommType comm_type;
  long long handle;
  // True in the DORINFO rows that have a thirteenth line holding -1, false in those that end after
  // twelve.
  bool fossil;
};

// One file as a package would leave it. The file name is input as well as a label: the parser
// takes the format from it and, for DORINFO, the node.
struct PackageCase {
  const char* package;
  const char* file_name;
  std::string bytes;
  Expected want;
};

// Parses one case and compares the fields of the record with the wanted ones. The trace puts
// package and file name into each failure, which the shared line numbers here could not tell
// apart.
void expect_read_as(const PackageCase& c) {
  SCOPED_TRACE(std::string(c.package) + " " + c.file_name);
  DropFile d;
  std::string error;
  // ASSERT returns from this helper alone, so a refused package does not keep the caller's loop
  // from trying the next one. It also needs the helper to return void.
  ASSERT_TRUE(host::parse_drop_file(c.bytes, c.file_name, d, error)) << error;
  const Expected& w = c.want;
  EXPECT_EQ(d.format, w.format);
  EXPECT_EQ(d.door_sys_form, w.form);
  EXPECT_EQ(d.line_end, w.line_end);
  EXPECT_EQ(d.real_name, w.real_name);
  EXPECT_EQ(d.alias, w.alias);
  EXPECT_EQ(d.location, w.location);
  EXPECT_EQ(d.security_level, w.security_level);
  EXPECT_EQ(d.minutes_left, w.minutes);
  EXPECT_EQ(d.seconds_left, w.seconds);
  EXPECT_EQ(d.time_unit, w.unit);
  EXPECT_EQ(d.ansi, w.ansi);
  EXPECT_EQ(d.page_length, w.page_length);
  EXPECT_EQ(d.node_number, w.node);
  EXPECT_EQ(d.baud, w.baud);
  EXPECT_EQ(d.local, w.local);
  EXPECT_EQ(d.com_port, w.com_port);
  EXPECT_EQ(d.comm_type, w.comm_type);
  EXPECT_EQ(d.comm_handle, w.handle);
  EXPECT_EQ(d.fossil, w.fossil);
}

constexpr auto door32_fmt = DropFileFormat::door32_sys;
constexpr auto door_sys_fmt = DropFileFormat::door_sys;
constexpr auto dorinfo_fmt = DropFileFormat::dorinfo;
constexpr auto no_form = DoorSysForm::none;
constexpr auto in_minutes = TimeUnit::minutes;
constexpr auto in_seconds = TimeUnit::seconds;
constexpr auto crlf = LineEnd::crlf;
constexpr auto lf = LineEnd::lf;

TEST(DropFileRead, Door32SysAsEachPackageWritesIt) {
  const PackageCase cases[] = {
      {"Synchronet, socket door",
       "DOOR32.SYS",
       join(door32("2", "7", "115200", "Synchronet BBS for Linux  Version 3.22a", "50", "58", "1",
                   "3"),
            "\r\n"),
       {door32_fmt, no_form, crlf, "Sam Doe", "Sammy", "", 50, 58, 3480, in_minutes, true, 0, 3,
        115200, false, 0, CommType::telnet, 7, false}},
      {"Synchronet, stdio door (native, LF)",
       "door32.sys",
       join(door32("0", "-1", "115200", "Synchronet BBS for Linux  Version 3.22a", "50", "58", "0",
                   "3"),
            "\n"),
       {door32_fmt, no_form, lf, "Sam Doe", "Sammy", "", 50, 58, 3480, in_minutes, false, 0, 3,
        115200, true, 0, CommType::local, -1, false}},
      {"ENiGMA 1/2 (board name, fixed 546 minutes)",
       "door32.sys",
       join(door32("2", "-1", "115200", "Xibalba", "30", "546", "1", "4"), "\r\n"),
       {door32_fmt, no_form, crlf, "Sam Doe", "Sammy", "", 30, 546, 546 * 60, in_minutes, true, 0,
        4, 115200, false, 0, CommType::telnet, -1, false}},
      {"WWIV (seconds on line 9)",
       "door32.sys",
       join(door32("0", "5", "38400", "WWIV 5.9.0.3701", "50", "3630", "1", "1"), "\n"),
       {door32_fmt, no_form, lf, "Sam Doe", "Sammy", "", 50, 60, 3630, in_seconds, true, 0, 1,
        38400, true, 0, CommType::local, 5, false}},
      {"Mystic on Unix (handle 0)",
       "door32.sys",
       join(door32("2", "0", "38400", "Mystic 1.12 A48", "20", "60", "0", "2"), "\n"),
       {door32_fmt, no_form, lf, "Sam Doe", "Sammy", "", 20, 60, 3600, in_minutes, false, 0, 2,
        38400, false, 0, CommType::telnet, 0, false}},
      {"MaximusNG (emulation as a word)",
       "door32.sys",
       join(door32("2", "9", "38400", "Glyph Max", "100", "45", "ANSI", "5"), "\n"),
       {door32_fmt, no_form, lf, "Sam Doe", "Sammy", "", 100, 45, 2700, in_minutes, true, 0, 5,
        38400, false, 0, CommType::telnet, 9, false}},
      {"MaximusNG, an ASCII caller",
       "door32.sys",
       join(door32("0", "0", "38400", "Glyph Max", "100", "45", "ascii", "1"), "\n"),
       {door32_fmt, no_form, lf, "Sam Doe", "Sammy", "", 100, 45, 2700, in_minutes, false, 0, 1,
        38400, true, 0, CommType::local, 0, false}},
      {"Talisman",
       "DOOR32.SYS",
       join(door32("2", "1234", "38400", "Talisman v0.47", "10", "30", "1", "250"), "\r\n"),
       {door32_fmt, no_form, crlf, "Sam Doe", "Sammy", "", 10, 30, 1800, in_minutes, true, 0, 250,
        38400, false, 0, CommType::telnet, 1234, false}},
  };
  for (const PackageCase& c : cases) expect_read_as(c);
}

TEST(DropFileRead, DoorSysAsEachPackageWritesIt) {
  // The shared base of the 52-line rows. It is const, and with returns a changed copy whose line
  // numbers count from 1, so no row sees the edits of another. The 31-line file padded with 21
  // empty lines also counts as the 52-line form, but its alias line is empty and the real name
  // takes its place.
  const Lines gap = door_sys_52();
  const PackageCase cases[] = {
      {"Synchronet, 52 lines (DTE rate on line 2)",
       "DOOR.SYS",
       join(with(gap, {{2, "115200"}, {4, "2"}, {15, "50"}, {18, "3480"}, {19, "58"}}), "\r\n"),
       {door_sys_fmt, DoorSysForm::gap_52, crlf, "Sam Doe", "Sammy", "Springfield, IL", 50, 58,
        3480, in_minutes, true, 23, 2, 115200, false, 1, CommType::serial, -1, false}},
      {"Synchronet, 31 lines + 21 empty, ASCII charset (7E)",
       "DOOR.SYS",
       join(with(door_sys_31(21), {{20, "7E"}, {21, "24"}}), "\r\n"),
       {door_sys_fmt, DoorSysForm::gap_52, crlf, "Sam Doe", "Sam Doe", "Springfield, IL", 110, 126,
        7560, in_minutes, false, 24, 1, 2400, false, 1, CommType::serial, -1, false}},
      {"WWIV, local (COM0 without a colon, LF)",
       "door.sys",
       join(with(gap, {{1, "COM0"},
                       {11, "Springfield, IL"},
                       {13, "Sam Doe"},
                       {14, "X"},
                       {25, "12/31/99"},
                       {37, "00:01"},
                       {40, "N"}}),
            "\n"),
       {door_sys_fmt, DoorSysForm::gap_52, lf, "Sam Doe", "Sammy", "Springfield, IL", 110, 126,
        7560, in_minutes, true, 23, 1, 2400, true, 0, CommType::local, -1, false}},
      {"Mystic (blank conference lines)",
       "door.sys",
       join(with(gap, {{23, ""}, {24, ""}, {25, ""}, {27, ""}, {41, "3"}, {43, "00/00/00"}}), "\n"),
       {door_sys_fmt, DoorSysForm::gap_52, lf, "Sam Doe", "Sammy", "Springfield, IL", 110, 126,
        7560, in_minutes, true, 23, 1, 2400, false, 1, CommType::serial, -1, false}},
      {"ENiGMA 1/2 (fixed 15360 s / 256 min)",
       "door.sys",
       join(with(gap, {{2, "57600"},
                       {12, "123-456-7890"},
                       {14, "NOPE"},
                       {18, "15360"},
                       {19, "256"},
                       {33, "X:\\MAIN\\"},
                       {34, "X:\\GEN\\"}}),
            "\r\n"),
       {door_sys_fmt, DoorSysForm::gap_52, crlf, "Sam Doe", "Sammy", "Springfield, IL", 110, 256,
        15360, in_minutes, true, 23, 1, 57600, false, 1, CommType::serial, -1, false}},
      {"MaximusNG, 31 lines (N as the DTE rate, the fd as the port)",
       "DOOR.SYS",
       join(with(door_sys_31(0),
                 {{1, "COM7:"}, {5, "N"}, {17, "01/01/90"}, {28, "0"}, {29, "0"}, {31, "9999"}}),
            "\n"),
       {door_sys_fmt, DoorSysForm::gap_31, lf, "Sam Doe", "Sam Doe", "Springfield, IL", 110, 126,
        7560, in_minutes, true, 23, 1, 2400, false, 7, CommType::serial, -1, false}},
      {"the 6-line DOORWAY form",
       "DOOR.SYS",
       join({"Sam Doe", "2", "2400", "30", "G", "A"}, "\r\n"),
       {door_sys_fmt, DoorSysForm::doorway, crlf, "Sam Doe", "Sam Doe", "", 0, 30, 1800, in_minutes,
        true, 0, 0, 2400, false, 2, CommType::serial, -1, false}},
  };
  for (const PackageCase& c : cases) expect_read_as(c);
}

TEST(DropFileRead, DorinfoAsEachPackageWritesIt) {
  const PackageCase cases[] = {
      {"Synchronet (upper case, 12 lines, node in the name)",
       "DORINFO3.DEF",
       join(dorinfo("THE GLYPH BOARD", "KEL", "GLYPH", "COM1", "115200 BAUD,N,8,1", "SAM", "DOE",
                    "1", "50", "58"),
            "\r\n"),
       {dorinfo_fmt, no_form, crlf, "SAM DOE", "SAM DOE", "Springfield, IL", 50, 58, 3480,
        in_minutes, true, 0, 3, 115200, false, 1, CommType::serial, -1, false}},
      {"WWIV (sysop on line 2, local, LF)",
       "dorinfo1.def",
       join(dorinfo("Glyph WWIV", "Kel Glyph", "", "COM0", "0 BAUD,N,8,1", "Sam", "Doe", "0", "50",
                    "58"),
            "\n"),
       {dorinfo_fmt, no_form, lf, "Sam Doe", "Sam Doe", "Springfield, IL", 50, 58, 3480, in_minutes,
        false, 0, 1, 0, true, 0, CommType::local, -1, false}},
      {"Mystic (the alias split, FOSSIL line)",
       "DORINFO1.DEF",
       [] {
         // The alias stands in the first-name line and the last name is empty; the result must be
         // "Sammy" without a trailing blank.
         Lines l = dorinfo("Glyph Mystic", "Kel", "Glyph", "COM1", "38400 BAUD,N,8,1", "Sammy", "",
                           "1", "20", "60");
         l.push_back("-1");
         return join(l, "\n");
       }(),
       {dorinfo_fmt, no_form, lf, "Sammy", "Sammy", "Springfield, IL", 20, 60, 3600, in_minutes,
        true, 0, 1, 38400, false, 1, CommType::serial, -1, true}},
      {"ENiGMA 1/2 (graphics 2, fixed 546 minutes)",
       "DORINFO0.DEF",
       [] {
         // The time is a plain number of minutes here, so 546 must also appear as 546 * 60 = 32760
         // seconds.
         Lines l = dorinfo("Xibalba", "Kel", "Glyph", "COM1", "57600 BAUD,N,8,1", "Sammy", "", "2",
                           "30", "546");
         l.push_back("-1");
         return join(l, "\r\n");
       }(),
       {dorinfo_fmt, no_form, crlf, "Sammy", "Sammy", "Springfield, IL", 30, 546, 546 * 60,
        in_minutes, true, 0, 0, 57600, false, 1, CommType::serial, -1, true}},
      {"MaximusNG (NLN last name, leading blank, fd as port)",
       "Dorinfo1.Def",
       [] {
         Lines l = with(dorinfo("Glyph Max", "Kel", "Glyph", "COM9", "38400 BAUD,N,8,1", "Sam",
                                "NLN", "1", "100", "45"),
                        {{6, " 0"}});
         l.push_back("-1");
         return join(l, "\n");
       }(),
       {dorinfo_fmt, no_form, lf, "Sam", "Sam", "Springfield, IL", 100, 45, 2700, in_minutes, true,
        0, 1, 38400, false, 9, CommType::serial, -1, true}},
  };
  for (const PackageCase& c : cases) expect_read_as(c);
}

// Covers the fields that the package tables do not compare. The expected values are those of the
// base record from door_sys_52, so a change to that helper has to be matched here.
TEST(DropFileRead, OtherFieldsOfDoorSysAndDorinfo) {
  DropFile d;
  std::string error;
  ASSERT_TRUE(host::parse_drop_file(join(door_sys_52(), "\r\n"), "DOOR.SYS", d, error)) << error;
  EXPECT_EQ(d.phone, "217-555-0100");
  EXPECT_EQ(d.sysop_name, "Kel Glyph");
  EXPECT_EQ(d.lock_rate, 19200);
  EXPECT_EQ(d.calls, 42);
  EXPECT_EQ(d.last_date, "03/14/88");
  EXPECT_EQ(d.uploads, 3);
  EXPECT_EQ(d.downloads, 5);
  EXPECT_EQ(d.birth_date, "10/22/68");
  EXPECT_EQ(d.comment, "Draws a mean logo");
  // The count includes every line of the long form, not just the ones that are turned into fields.
  EXPECT_EQ(d.line_count, 52u);

  // The same record is read into again. COM2 differs from the COM1 of the first file, so the port
  // check below shows that the second read replaced the old value.
  ASSERT_TRUE(host::parse_drop_file(join(dorinfo("The Glyph Board", "Kel", "Glyph", "COM2",
                                                 "19200 BAUD,N,8,1", "Sam", "Doe", "1", "5", "9"),
                                         "\r\n"),
                                    "DORINFO1.DEF", d, error))
      << error;
  EXPECT_EQ(d.bbs_name, "The Glyph Board");
  EXPECT_EQ(d.sysop_name, "Kel Glyph");
  EXPECT_EQ(d.com_port, 2);
}

TEST(DropFileRead, TheFileEndsAsDosAndEditorsLeaveThem) {
  // join ends the last line as well, which is why the first case can take off two bytes and lose
  // just that final CR LF.
  const std::string body = join(door32("2", "7", "38400", "X", "50", "58", "1", "3"), "\r\n");
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"no line end after the last line", body.substr(0, body.size() - 2)},
      {"a Ctrl-Z end-of-file mark", body + "\x1A"},
      {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" + body},
      {"empty lines after the last", body + "\r\n\r\n"},
      {"blanks around the values",
       join(door32(" 2 ", "7\t", "38400", "X", " 50", "58 ", "1", "3"), "\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DropFile d;
    std::string error;
    ASSERT_TRUE(host::parse_drop_file(c.bytes, "DOOR32.SYS", d, error)) << error;
    // The four checks cover the places the variants disturb: the level and the minutes are padded
    // with blanks in the last case, the node is on the last line, next to the end marks, and the
    // comm type is on the first line, right behind the byte-order mark.
    EXPECT_EQ(d.security_level, 50);
    EXPECT_EQ(d.minutes_left, 58);
    EXPECT_EQ(d.node_number, 3);
    EXPECT_EQ(d.comm_type, CommType::telnet);
  }
}

// Only the last part of a path counts, after either kind of slash, and it has to match as a whole,
// so DOOR32.SYS.bak is unknown. DORINFO may be followed by nothing or by one digit or letter; the
// two digits of DORINFO12.DEF are too many.
TEST(DropFileKind, FromTheNameInAnyCaseOrPath) {
  struct Case {
    const char* name;
    bool known;
    // Just a filler in the rows where known is false; it is not compared there.
    DropFileFormat format;
  } cases[] = {
      {"DOOR32.SYS", true, door32_fmt},
      {"/srv/sbbs/node1/door32.sys", true, door32_fmt},
      {"C:\\MYSTIC\\TEMP1\\Door32.Sys", true, door32_fmt},
      {"DOOR.SYS", true, door_sys_fmt},
      {"door.sys", true, door_sys_fmt},
      {"DORINFO1.DEF", true, dorinfo_fmt},
      {"dorinfo0.def", true, dorinfo_fmt},
      {"DORINFOA.DEF", true, dorinfo_fmt},
      {"Dorinfo1.Def", true, dorinfo_fmt},
      {"DORINFO.DEF", true, dorinfo_fmt},
      {"DORINFO12.DEF", false, door32_fmt},
      {"DOOR32.SYS.bak", false, door32_fmt},
      {"DOOR.TXT", false, door32_fmt},
      {"", false, door32_fmt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DropFileFormat f = DropFileFormat::door32_sys;
    // Stops the test at a wrong answer, because f has a meaning only when the name was recognised.
    ASSERT_EQ(host::drop_file_format_from_name(c.name, f), c.known);
    if (c.known) {
      EXPECT_EQ(f, c.format);
    }
  }
}

// The four layouts must be told apart by their lines alone, whichever line end they use. The
// 6-line DOORWAY form and the 52-line form both come out as door_sys.
TEST(DropFileKind, FromTheContentWhenTheNameSaysNothing) {
  struct Case {
    const char* what;
    std::string bytes;
    DropFileFormat format;
  } cases[] = {
      {"DOOR32.SYS", join(door32("2", "7", "38400", "X", "50", "58", "1", "3"), "\n"), door32_fmt},
      {"DOOR.SYS", join(door_sys_52(), "\r\n"), door_sys_fmt},
      {"DOORWAY DOOR.SYS", join({"Sam Doe", "1", "2400", "30", "M", "S"}, "\r\n"), door_sys_fmt},
      {"DORINFO",
       join(dorinfo("B", "K", "G", "COM1", "2400 BAUD,N,8,1", "Sam", "Doe", "1", "5", "9"), "\r\n"),
       dorinfo_fmt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DropFile d;
    std::string error;
    // The name drop.txt matches none of the formats, so the parser has to decide by the bytes.
    ASSERT_TRUE(host::parse_drop_file(c.bytes, "/tmp/drop.txt", d, error)) << error;
    EXPECT_EQ(d.format, c.format);
  }
  DropFile d;
  std::string error;
  // With neither a known name nor a known layout the file is refused, and the message must still
  // say which file it was.
  EXPECT_FALSE(host::parse_drop_file("hello\nworld\n", "notes.txt", d, error));
  EXPECT_NE(error.find("notes.txt"), std::string::npos) << error;
}

// Every malformed file is refused with a reason that names the file and, where there is one,
// the line; the record handed in stays as it was.
TEST(DropFileRead, MalformedFilesAreRefusedWithAReason) {
  const Lines d32 = door32("2", "7", "38400", "X", "50", "58", "1", "3");
  const Lines gap = door_sys_52();
  const Lines dor = dorinfo("B", "K", "G", "COM1", "2400 BAUD,N,8,1", "Sam", "Doe", "1", "5", "9");
  // Well over the limit of 1024 characters for a line that the messages quote.
  const std::string overlong(5000, 'A');
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;  // a part of the message
  } cases[] = {
      // Every format: empty, binary, overlong, short.
      {"DOOR32.SYS", "", "empty"},
      {"DOOR.SYS", "", "empty"},
      {"DORINFO1.DEF", "", "empty"},
      {"DOOR32.SYS", "\x1A", "empty"},
      {"DOOR32.SYS", std::string("2\r\n7\0\r\n", 6) + join(d32, "\r\n"),
       "line 2 holds the control byte 0x00"},
      {"DOOR.SYS", "\x7F\x45\x4C\x46\x02\x01\x01\x00\x00\x00", "control byte 0x7F"},
      {"DORINFO1.DEF", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR", "control byte"},
      {"DOOR32.SYS", join(with(d32, {{6, overlong}}), "\r\n"), "line 6 is longer than 1024"},
      {"DOOR.SYS", join(with(gap, {{50, overlong}}), "\r\n"), "line 50 is longer"},
      {"DORINFO1.DEF", overlong, "line 1 is longer"},
      {"DOOR32.SYS", join(Lines(d32.begin(), d32.begin() + 10), "\r\n"),
       "line 11 (node number) is missing"},
      {"DOOR32.SYS", "2\r\n", "line 11 (node number) is missing: the file has 1 lines"},
      {"DOOR.SYS", join(Lines(gap.begin(), gap.begin() + 30), "\r\n"), "line 31"},
      {"DOOR.SYS", join({"Sam Doe", "1", "2400", "30", "G"}, "\r\n"), "DOORWAY"},
      {"DORINFO1.DEF", join(Lines(dor.begin(), dor.begin() + 11), "\r\n"),
       "line 12 (minutes left) is missing"},
      {"DOOR32.SYS", "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n",
       "line 1 (comm type): \"\" is not a number"},
      // Non-numbers and numbers out of range.
      {"DOOR32.SYS", join(with(d32, {{1, "3"}}), "\r\n"), "line 1 (comm type): 3 is outside 0..2"},
      {"DOOR32.SYS", join(with(d32, {{2, "fd5"}}), "\r\n"), "line 2 (comm handle)"},
      {"DOOR32.SYS", join(with(d32, {{3, "fast"}}), "\r\n"), "line 3 (baud rate)"},
      {"DOOR32.SYS", join(with(d32, {{8, "-5"}}), "\r\n"),
       "line 8 (security level): -5 is outside"},
      {"DOOR32.SYS", join(with(d32, {{8, "70000"}}), "\r\n"), "line 8 (security level)"},
      {"DOOR32.SYS", join(with(d32, {{9, "58.5"}}), "\r\n"), "line 9 (minutes left)"},
      {"DOOR32.SYS", join(with(d32, {{9, "-3"}}), "\r\n"), "line 9 (minutes left)"},
      {"DOOR32.SYS", join(with(d32, {{9, "99999"}}), "\r\n"),
       "line 9 (minutes left): 99999 is outside 0..32767"},
      {"DOOR32.SYS", join(with(d32, {{4, "WWIV 5.9"}, {9, "99999999"}}), "\r\n"),
       "line 9 (seconds left)"},
      {"DOOR32.SYS", join(with(d32, {{10, "VT100"}}), "\r\n"), "line 10 (emulation)"},
      {"DOOR32.SYS", join(with(d32, {{10, "5"}}), "\r\n"), "line 10 (emulation)"},
      {"DOOR32.SYS", join(with(d32, {{11, "node1"}}), "\r\n"), "line 11 (node number)"},
      {"DOOR32.SYS", join(with(d32, {{11, "99999999999999999999"}}), "\r\n"),
       "line 11 (node number)"},
      {"DOOR32.SYS", join(with(d32, {{6, ""}, {7, ""}}), "\r\n"), "neither line 6 nor line 7"},
      {"DOOR.SYS", join(with(gap, {{1, "LOCAL"}}), "\r\n"), "line 1 (port)"},
      {"DOOR.SYS", join(with(gap, {{1, "COM-1:"}}), "\r\n"), "line 1 (port)"},
      {"DOOR.SYS", join(with(gap, {{2, "2400bps"}}), "\r\n"), "line 2 (baud rate)"},
      {"DOOR.SYS", join(with(gap, {{4, ""}}), "\r\n"), "line 4 (node number)"},
      {"DOOR.SYS", join(with(gap, {{10, ""}}), "\r\n"), "line 10 (user name)"},
      {"DOOR.SYS", join(with(gap, {{15, "high"}}), "\r\n"), "line 15 (security level)"},
      {"DOOR.SYS", join(with(gap, {{18, "-1"}}), "\r\n"), "line 18 (seconds left)"},
      {"DOOR.SYS", join(with(gap, {{19, "40000"}}), "\r\n"), "line 19 (minutes left)"},
      {"DOOR.SYS", join(with(gap, {{20, "COLOR"}}), "\r\n"), "line 20 (graphics)"},
      {"DOOR.SYS", join(with(gap, {{21, "300"}}), "\r\n"), "line 21 (page length)"},
      {"DOOR.SYS", join({"Sam Doe", "1", "2400", "half", "G", "A"}, "\r\n"),
       "line 4 (minutes left)"},
      {"DORINFO1.DEF", join(with(dor, {{4, "SERIAL1"}}), "\r\n"), "line 4 (port)"},
      {"DORINFO1.DEF", join(with(dor, {{5, "BAUD 2400"}}), "\r\n"), "line 5 (baud rate)"},
      {"DORINFO1.DEF", join(with(dor, {{7, ""}, {8, ""}}), "\r\n"), "line 7 (first name)"},
      {"DORINFO1.DEF", join(with(dor, {{10, "ANSI"}}), "\r\n"), "line 10 (graphics)"},
      {"DORINFO1.DEF", join(with(dor, {{11, "5x"}}), "\r\n"), "line 11 (security level)"},
      {"DORINFO1.DEF", join(with(dor, {{12, ""}}), "\r\n"), "line 12 (minutes left)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.reason);
    DropFile d;
    // A marker that a refused file must leave alone. It would be lost if the parser filled the
    // caller's record line by line and failed halfway.
    d.real_name = "untouched";
    std::string error;
    EXPECT_FALSE(host::parse_drop_file(c.bytes, c.name, d, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // rfind with position 0 can match only at the start, so this demands that the message begins
    // with the file name.
    EXPECT_EQ(error.rfind(c.name, 0), 0u) << error;
    // The message stays on one line, whatever line ends the file held.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(d.real_name, "untouched");
  }
}

// Every cut of every package's file, and the same with bytes flipped, reads or is refused:
// never a crash nor a read past the bytes (the sanitizer build watches).
TEST(DropFileRead, EveryTruncationAndCorruptionIsReadOrRefused) {
  const std::pair<const char*, std::string> files[] = {
      {"DOOR32.SYS", join(door32("2", "7", "38400", "WWIV 5", "50", "3600", "1", "3"), "\r\n")},
      {"DOOR.SYS", join(door_sys_52(), "\n")},
      {"DOOR.SYS", join({"Sam Doe", "1", "2400", "30", "G", "A"}, "\r\n")},
      {"DORINFO1.DEF",
       join(dorinfo("B", "K", "G", "COM1", "2400 BAUD,N,8,1", "Sam", "Doe", "1", "5", "9"), "\n")},
  };
  // A fixed start value makes the corrupt bytes the same in every run, so a failure can be
  // repeated.
  std::uint32_t seed = 12345;
  for (const auto& [name, bytes] : files) {
    // Runs from the empty file up to and including the whole one. The 28 bytes of the DOORWAY file
    // therefore give 29 rounds.
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
      DropFile d;
      std::string error;
      // A view of the first n bytes with no NUL at its end, so the parser has to go by the length.
      std::string_view cut(bytes.data(), n);
      if (!host::parse_drop_file(cut, name, d, error)) {
        EXPECT_FALSE(error.empty());
      }
      std::string corrupt(bytes);
      // One step of a linear congruential generator. The arithmetic is unsigned and wraps at 32
      // bits, which is well defined.
      seed = seed * 1103515245u + 12345u;
      // The remainder keeps the last round inside the string: with 28 bytes, n = 28 changes byte
      // 0. The new byte comes from bits 16 to 23 of the seed, as the low bits of such a generator
      // repeat after short periods.
      corrupt[n % corrupt.size()] = static_cast<char>(seed >> 16);
      // Without this a reason left over from the cut file could satisfy the check for the corrupt
      // one.
      error.clear();
      // The name fits no format, so the damaged bytes also go through the recognition by content,
      // which the true names above bypass.
      if (!host::parse_drop_file(corrupt, "unknown.name", d, error)) {
        EXPECT_FALSE(error.empty());
      }
    }
  }
}

}  // namespace
