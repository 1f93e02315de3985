// Calendar, paths, CRCs and the allocation that reports failure.
#include <gtest/gtest.h>

#include <string>

#include "serial/calendar.h"
#include "serial/crc.h"
#include "serial/memory.h"
#include "serial/paths.h"
#include "serial/port_status.h"

namespace serial {

namespace {

// Day 0 is 1 January 1900 and 31 December 2078 is day 65378. A date on either side of a limit, or
// one the calendar lacks, gives no_date.
TEST(Calendar, KnownDayNumbers) {
  struct Row {
    std::uint8_t d, m;
    std::uint16_t y;
    DayNumber n;
  };
  // 1900 is not a leap year, so 28 February is 31 + 27 = 58 and 1 March follows as 59. The year 70
  // gives the same number as 1970.
  for (Row r : {Row{1, 1, 1900, 0}, Row{31, 1, 1900, 30}, Row{28, 2, 1900, 58}, Row{1, 3, 1900, 59},
                Row{1, 1, 1970, 25567}, Row{1, 1, 70, 25567}, Row{29, 2, 2000, 36583},
                Row{31, 12, 2078, 65378}, Row{29, 2, 1900, no_date}, Row{1, 1, 2079, no_date},
                Row{0, 1, 2000, no_date}, Row{1, 13, 2000, no_date}, Row{31, 4, 2000, no_date}}) {
    // The casts make the stream print the day and month as numbers; a std::uint8_t would print as
    // a character.
    EXPECT_EQ(date_to_day_number(r.d, r.m, r.y), r.n) << int(r.d) << "." << int(r.m) << "." << r.y;
  }
}

// Every day of the range converts back to itself, and consecutive day numbers are consecutive
// calendar days.
TEST(Calendar, EveryDayRoundTrips) {
  // This date is stepped by hand beside n, so both conversions are checked against a calendar that
  // uses neither of them.
  std::uint8_t d = 1, m = 1;
  std::uint16_t y = 1900;
  for (DayNumber n = 0; n <= 65378; ++n) {
    std::uint8_t dd, mm;
    std::uint16_t yy;
    day_number_to_date(n, dd, mm, yy);
    ASSERT_EQ(std::make_tuple(dd, mm, yy), std::make_tuple(d, m, y)) << n;
    ASSERT_EQ(date_to_day_number(d, m, y), n);
    // After 28 February 1900 d becomes 29, which is more than 28, so the date moves to 1 March.
    // After December m becomes 13 and the year steps.
    if (++d > days_in_month(m, y)) {
      d = 1;
      if (++m > 12) {
        m = 1;
        ++y;
      }
    }
  }
  // The nines show that the zeros expected below were written by the call.
  std::uint8_t dd = 9, mm = 9;
  std::uint16_t yy = 9;
  day_number_to_date(no_date, dd, mm, yy);
  EXPECT_EQ(std::make_tuple(dd, mm, yy), std::make_tuple(0, 0, 0));
}

TEST(Calendar, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(is_leap_year(2000));
  EXPECT_TRUE(is_leap_year(1996));
  EXPECT_FALSE(is_leap_year(1900));
  EXPECT_FALSE(is_leap_year(1999));
  EXPECT_FALSE(is_leap_year(4000));
  EXPECT_EQ(days_in_month(2, 2000), 29);
  EXPECT_EQ(days_in_month(2, 1900), 28);
  EXPECT_EQ(days_in_month(2, 96), 29);  // two-digit year: 1996
  EXPECT_EQ(days_in_month(9, 2001), 30);
  EXPECT_EQ(days_in_month(13, 2001), 0);
}

TEST(Calendar, TimeOfDay) {
  // Hours wrap at 24: 25:00:01 counts as 01:00:01, which is 3600 + 1.
  EXPECT_EQ(time_to_seconds(25, 0, 1), 3601);
  EXPECT_EQ(time_to_seconds(23, 59, 59), 86399);
  std::uint8_t h = 9, m = 9, s = 9;
  seconds_to_time(86399, h, m, s);
  EXPECT_EQ(std::make_tuple(h, m, s), std::make_tuple(23, 59, 59));
  seconds_to_time(-1, h, m, s);
  EXPECT_EQ(std::make_tuple(h, m, s), std::make_tuple(0, 0, 0));
}

TEST(Calendar, DateTimeArithmetic) {
  struct Row {
    DateTime in;
    std::uint16_t days;
    std::int32_t seconds;
    DateTime out;
  };
  // Seconds carry into the day both ways. In the last row 10 - 11 leaves -1, which borrows a day:
  // 100 - 2 - 1 = 97, at second 86399.
  for (Row r : {Row{{100, 0}, 0, -1, {99, 86399}}, Row{{100, 86399}, 0, 1, {101, 0}},
                Row{{100, 10}, 2, 86400 * 3 + 5, {105, 15}},
                Row{{100, 10}, 0, -(86400 * 2 + 11), {97, 86399}}}) {
    DateTime out;
    datetime_add(r.in, out, r.days, r.seconds);
    EXPECT_EQ(out.day, r.out.day) << r.seconds;
    EXPECT_EQ(out.seconds, r.out.seconds) << r.seconds;
    // The difference back gives what was added, whichever side comes first.
    std::uint16_t dd;
    std::int32_t ds;
    datetime_difference(out, r.in, dd, ds);
    // The sum is made in 64 bits because 65535 days of 86400 seconds would not fit in 32.
    std::int64_t total = std::int64_t(r.days) * 86400 + r.seconds;
    EXPECT_EQ(std::int64_t(dd) * 86400 + ds, total < 0 ? -total : total);
  }
  std::uint16_t dd;
  std::int32_t ds;
  // From second 80000 of day 10 to second 100 of day 12 is 172800 - 79900 = 92900 seconds, or one
  // day and 6500.
  datetime_difference({10, 80000}, {12, 100}, dd, ds);
  EXPECT_EQ(dd, 1);
  EXPECT_EQ(ds, 6500);
}

TEST(Paths, SplitAndJoin) {
  struct Row {
    const char* path;
    const char* dir;
    const char* name;
    const char* with_backslash;
  };
  // The directory loses its closing backslash except at a root, where "C:\" and "\" keep it. A
  // bare "C:" gets none added, since "C:\" would mean the root and not the drive's current
  // directory.
  for (Row r :
       {Row{"C:\\DOOR\\X.TXT", "C:\\DOOR", "X.TXT", "C:\\DOOR\\X.TXT\\"},
        Row{"C:\\X.TXT", "C:\\", "X.TXT", "C:\\X.TXT\\"},
        Row{"C:X.TXT", "C:", "X.TXT", "C:X.TXT\\"}, Row{"C:\\DOOR", "C:\\", "DOOR", "C:\\DOOR\\"},
        Row{"C:\\DOOR\\FILE.ZIP", "C:\\DOOR", "FILE.ZIP", "C:\\DOOR\\FILE.ZIP\\"},
        Row{"\\X", "\\", "X", "\\X\\"}, Row{"FILE", "", "FILE", "FILE\\"},
        Row{"C:", "C:", "", "C:"}, Row{"C:\\DOOR\\", "C:\\DOOR", "", "C:\\DOOR\\"},
        Row{"", "", "", ""}}) {
    EXPECT_EQ(directory_part(r.path), r.dir) << r.path;
    EXPECT_EQ(name_part(r.path), r.name) << r.path;
    EXPECT_EQ(add_backslash(r.path), r.with_backslash) << r.path;
  }
  // A name is cut to 64 characters.
  EXPECT_EQ(name_part(PString("D:\\" + std::string(100, 'n'))).size(), 64u);
  EXPECT_EQ(upper_string("c:\\door\\x\x84.txt"), "C:\\DOOR\\X\x84.TXT");  // ASCII letters only
}

TEST(Crc, SixteenAndThirtyTwo) {
  // From zero, a byte only lands in the low half of the register. That is why a message needs two
  // zero bytes after it to push its last bytes through.
  EXPECT_EQ(crc16_update(0, 0x31), 0x0031);
  // The check value of "123456789": fed, then finished with two zero bytes.
  std::uint16_t c16 = 0;
  for (char c : std::string("123456789")) c16 = crc16_update(c16, std::uint8_t(c));
  c16 = crc16_update(crc16_update(c16, 0), 0);
  EXPECT_EQ(c16, 0x31C3);
  // The caller supplies the starting value of all ones and the final inversion; crc32_update does
  // neither.
  std::uint32_t c32 = 0xFFFFFFFF;
  for (char c : std::string("123456789")) c32 = crc32_update(c32, std::uint8_t(c));
  EXPECT_EQ(~c32, 0xCBF43926u);
  EXPECT_EQ(crc32_table_ref, crc32_table.data());
  EXPECT_EQ(crc16_table[1], 0x1021);
  EXPECT_EQ(crc32_table[1], 0x77073096u);
}

// The block CRC takes eight bytes a step: every length around a step, from every alignment,
// gives what the byte-by-byte CRC gives.
TEST(Crc, ABlockGivesTheByteByByteResult) {
  std::uint8_t data[64];
  std::uint32_t seed = 12345;
  // The fixed seed gives the same bytes on each run. Bits 16 to 23 are taken because the low bits
  // of such a generator repeat quickly.
  for (std::uint8_t& b : data) b = std::uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
  for (std::size_t start = 0; start < 8; ++start) {
    // Length 0 is included, and the bound keeps the block inside data: from start 7 the longest is
    // 57.
    for (std::size_t length = 0; length + start <= sizeof data; ++length) {
      std::uint32_t bytewise = 0xFFFFFFFF;
      for (std::size_t i = 0; i < length; ++i) bytewise = crc32_update(bytewise, data[start + i]);
      ASSERT_EQ(crc32_update_block(0xFFFFFFFF, data + start, length), bytewise)
          << "from " << start << ", " << length << " bytes";
    }
  }
  // Nine bytes make one step of eight and one left over, checked here against a known value and
  // not just the bytewise routine.
  const std::string check = "123456789";
  EXPECT_EQ(~crc32_update_block(0xFFFFFFFF, reinterpret_cast<const std::uint8_t*>(check.data()),
                                check.size()),
            0xCBF43926u);
}

TEST(BaseRoutines, AllocationReportsFailure) {
  void* p = nullptr;
  ASSERT_TRUE(allocate(p, 100));
  ASSERT_NE(p, nullptr);
  release(p, 100);
  EXPECT_EQ(p, nullptr);
  release(p, 100);  // a null reference is left alone
  fail_allocations_after(0);
  // A non-null start proves that a failed allocate sets the pointer to null. The value is never
  // dereferenced.
  p = reinterpret_cast<void*>(1);
  EXPECT_FALSE(allocate(p, 10));
  EXPECT_EQ(p, nullptr);
  // The failure setting outlasts the call that made it, so it is put back before later tests in
  // the same process allocate.
  fail_allocations_after(-1);
}

TEST(BaseRoutines, SmallValues) {
  // Both limits belong to the range.
  EXPECT_TRUE(in_range(10, 10, 65521));
  EXPECT_TRUE(in_range(65521, 10, 65521));
  EXPECT_FALSE(in_range(9, 10, 65521));
  EXPECT_FALSE(in_range(65522, 10, 65521));
  EXPECT_EQ(send_file_open_mode(), 0x40);
  set_port_status(status::warning(status::timed_out));
  EXPECT_EQ(get_port_status(), status::warning(status::timed_out));
  EXPECT_EQ(port_status, status::warning(status::timed_out));
  // The status is shared by the whole program, so the warning is cleared for the tests that
  // follow.
  set_port_status(0);
}

}  // namespace

}  // namespace serial
