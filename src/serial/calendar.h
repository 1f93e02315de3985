// A calendar on day numbers: days since 1 January 1900 (day 0), valid for 1900..2078; 65535
// means no date.
#pragma once

#include <cstdint>

namespace serial {

using DayNumber = std::uint16_t;
constexpr DayNumber no_date = 65535;

struct DateTime {
  DayNumber day = 0;
  std::int32_t seconds = 0;  // since midnight, 0..86399
};

// Two-digit years: below 100 they become year + 1900, and 100 more while still below this.
extern std::uint16_t year_pivot;

bool is_leap_year(std::uint16_t year);
std::uint8_t days_in_month(std::uint8_t month, std::uint16_t year);
bool valid_date(std::uint8_t day, std::uint8_t month, std::uint16_t year);
DayNumber date_to_day_number(std::uint8_t day, std::uint8_t month, std::uint16_t year);
void day_number_to_date(DayNumber n, std::uint8_t& day, std::uint8_t& month, std::uint16_t& year);

std::int32_t time_to_seconds(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds);
void seconds_to_time(std::int32_t s, std::uint8_t& hours, std::uint8_t& minutes,
                     std::uint8_t& seconds);

// The distance from the earlier to the later of a and b.
void datetime_difference(DateTime a, DateTime b, std::uint16_t& days, std::int32_t& seconds);
void datetime_add(const DateTime& in, DateTime& out, std::uint16_t days, std::int32_t seconds);

}  // namespace serial
