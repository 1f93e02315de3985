/*
 * Converts dates to day numbers and times to seconds of the day, both ways, and does arithmetic on
 * the pair. date_to_day_number returns no_date for a date valid_date rejects, and
 * day_number_to_date turns no_date into zeros. From March 1900 on, both count years from March,
 * which puts the leap day last.
 */
#include "serial/calendar.h"

namespace serial {

std::uint16_t year_pivot = 1900;

namespace {

// Years from 100 up pass unchanged, so expanding twice does no harm. With year_pivot 1980, 85
// becomes 1985 and 25 becomes 2025.
std::uint16_t expand_year(std::uint16_t year) {
  if (year < 100) {
    year = static_cast<std::uint16_t>(year + 1900);
    if (year < year_pivot) year = static_cast<std::uint16_t>(year + 100);
  }
  return year;
}

}  // namespace

bool is_leap_year(std::uint16_t year) {
  if (year % 4 != 0) return false;
  if (year % 4000 == 0) return false;
  if (year % 100 != 0) return true;
  return year % 400 == 0;
}

std::uint8_t days_in_month(std::uint8_t month, std::uint16_t year) {
  year = expand_year(year);
  switch (month) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
      return 31;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      return is_leap_year(year) ? 29 : 28;
    default:
      return 0;
  }
}

bool valid_date(std::uint8_t day, std::uint8_t month, std::uint16_t year) {
  year = expand_year(year);
  return year >= 1900 && year <= 2078 && month >= 1 && month <= 12 && day >= 1 &&
         day <= days_in_month(month, year);
}

DayNumber date_to_day_number(std::uint8_t day, std::uint8_t month, std::uint16_t year) {
  year = expand_year(year);
  if (!valid_date(day, month, year)) return no_date;
  if (year == 1900 && month == 1) return static_cast<DayNumber>(day - 1);
  if (year == 1900 && month == 2) return static_cast<DayNumber>(day + 30);
  std::int32_t m = month, y = year;
  if (m > 2) {
    m -= 3;
  } else {
    m += 9;
    y -= 1;
  }
  y -= 1900;
  // 1461 is the days in four years; (153 * m + 2) / 5 is the days before month m, counted from
  // March: 0, 31, 61, 92. 1 March 1900 gives 0 + 0 + 1 + 58 = 59.
  return static_cast<DayNumber>((y * 1461) / 4 + (153 * m + 2) / 5 + day + 58);
}

void day_number_to_date(DayNumber n, std::uint8_t& day, std::uint8_t& month, std::uint16_t& year) {
  if (n == no_date) {
    day = month = 0;
    year = 0;
    return;
  }
  if (n <= 58) {
    year = 1900;
    if (n <= 30) {
      month = 1;
      day = static_cast<std::uint8_t>(n + 1);
    } else {
      month = 2;
      day = static_cast<std::uint8_t>(n - 30);
    }
    return;
  }
  // The inverse: n = 59 makes t 3, hence year 0, month 0 and day 1, which is 1 March 1900.
  std::int32_t t = 4 * (static_cast<std::int32_t>(n) - 58) - 1;
  std::int32_t y = t / 1461;
  t = ((t % 1461) / 4) * 5 + 2;
  std::int32_t m = t / 153;
  day = static_cast<std::uint8_t>(((t % 153) + 5) / 5);
  // Months 10 and 11 are January and February of the next calendar year.
  if (m > 9) {
    m -= 9;
    y += 1;
  } else {
    m += 3;
  }
  month = static_cast<std::uint8_t>(m);
  year = static_cast<std::uint16_t>(y + 1900);
}

std::int32_t time_to_seconds(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds) {
  return ((hours % 24) * 3600 + minutes * 60 + seconds) % 86400;
}

void seconds_to_time(std::int32_t s, std::uint8_t& hours, std::uint8_t& minutes,
                     std::uint8_t& seconds) {
  if (s == -1) {
    hours = minutes = seconds = 0;
    return;
  }
  hours = static_cast<std::uint8_t>(s / 3600);
  std::int32_t rest = s % 3600;
  minutes = static_cast<std::uint8_t>(rest / 60);
  seconds = static_cast<std::uint8_t>(rest % 60);
}

void datetime_difference(DateTime a, DateTime b, std::uint16_t& days, std::int32_t& seconds) {
  if (a.day > b.day || (a.day == b.day && a.seconds > b.seconds)) {
    DateTime t = a;
    a = b;
    b = t;
  }
  days = static_cast<std::uint16_t>(b.day - a.day);
  // After the swap this holds only if a.day < b.day, so days cannot drop below 0. Day 10 at 86390
  // to day 11 at 10 gives 0 days, 20 seconds.
  if (b.seconds < a.seconds) {
    days = static_cast<std::uint16_t>(days - 1);
    b.seconds += 86400;
  }
  seconds = b.seconds - a.seconds;
}

void datetime_add(const DateTime& in, DateTime& out, std::uint16_t days, std::int32_t seconds) {
  out = in;
  out.day = static_cast<DayNumber>(out.day + days);
  if (seconds >= 0) {
    std::int64_t s = static_cast<std::int64_t>(out.seconds) + seconds;
    out.day = static_cast<DayNumber>(out.day + s / 86400);
    out.seconds = static_cast<std::int32_t>(s % 86400);
  } else {
    // Widened before negating, as the lowest 32-bit value has no positive counterpart. Adding
    // -90000 to 1800 seconds goes back one day, borrows another and leaves 84600.
    std::int64_t neg = -static_cast<std::int64_t>(seconds);
    out.day = static_cast<DayNumber>(out.day - neg / 86400);
    std::int32_t r = static_cast<std::int32_t>(neg % 86400);
    if (out.seconds < r) {
      out.day = static_cast<DayNumber>(out.day - 1);
      out.seconds += 86400;
    }
    out.seconds -= r;
  }
}

}  // namespace serial
