// Time values, ISO text, the parser of the accepted text forms, Date.UTC and
// the calendar getters in UTC and local time.
#include "runtime/system/lmr_date.h"

#include <initializer_list>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "runtime/core/lmr_exception.h"
#include "runtime/core/lmr_str.h"

namespace {

// Turns milliseconds since 1970 into calendar fields and back, and reads and writes their text
// forms. Two inverse day counts, lmr_days_from_civil and civilFromDays, carry the calendar; the
// time of day is plain arithmetic on top. The parsers build a time from fields and clip it to
// kMaxTime, while the getters and the ISO writer pass valid first and then split the value with
// fieldsOf. Local time asks the C library only for the zone's offset, then reads the shifted value
// as if it were UTC. An invalid date travels through as NaN.
constexpr double kMsPerDay = 8.64e7;
constexpr double kMaxTime = 8.64e15;

// Yields a whole number of milliseconds at most 8.64e15 from zero, or NaN. The fraction is cut
// toward zero, so 1.9 becomes 1 and -1.9 becomes -1.
double timeClip(double t) {
  if (!isfinite(t) || fabs(t) > kMaxTime) return NAN;
  const double v = trunc(t);
  return v == 0 ? 0.0 : v;  // -0 becomes +0
}

// Inverse of lmr_days_from_civil. The shift puts day 0 on 0000-03-01, so years start in March and
// a leap day is the last day of its year. For z = 0 the era is 4, the day in it 135080, the year
// in it 369 and the day of that year 306, which gives mp 10, day 1, month 1 and year 1970.
void civilFromDays(int64_t z, int64_t* year, unsigned* month, unsigned* day) {
  z += 719468;
  // Division rounds toward zero, so a negative count is lowered first to get the floor; doe then
  // stays within 0..146096, one 400-year cycle.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out of doe before dividing by 365. The last term is 1 only on the final
  // day of the cycle, itself a leap day, which would otherwise count as a year too many.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  *year = yoe + era * 400 + (m <= 2 ? 1 : 0);
  *month = static_cast<unsigned>(m);
  *day = static_cast<unsigned>(d);
}

// Fields of a time value read as UTC; the value must be valid.
void fieldsOf(lmr_date_parts* p, double t) {
  // The floor keeps times before 1970 in the right day: t = -1 gives day -1 and 86399999 ms, which
  // is 23:59:59.999 on 31 December 1969. The offset field is left unset here.
  const double tt = trunc(t);
  const double dayNum = floor(tt / kMsPerDay);
  int64_t y;
  unsigned m, d;
  civilFromDays(static_cast<int64_t>(dayNum), &y, &m, &d);
  p->year = y;
  p->month = static_cast<int32_t>(m) - 1;
  p->day = static_cast<int32_t>(d);
  // Day 0 was a Thursday, 4 when Sunday is 0. Early dates leave a negative remainder: day -5 gives
  // -1 and then 6, a Saturday.
  int64_t wd = (static_cast<int64_t>(dayNum) + 4) % 7;
  if (wd < 0) wd += 7;
  p->weekday = static_cast<int32_t>(wd);
  const int64_t ms = static_cast<int64_t>(tt - dayNum * kMsPerDay);
  p->hours = static_cast<int32_t>(ms / 3600000);
  p->minutes = static_cast<int32_t>(ms / 60000 % 60);
  p->seconds = static_cast<int32_t>(ms / 1000 % 60);
  p->milliseconds = static_cast<int32_t>(ms % 1000);
}

// Stands in front of fieldsOf, whose conversions to int64_t need a finite value of limited size. A
// fraction passes and is cut off there.
bool valid(double t) { return !isnan(t) && fabs(t) <= kMaxTime; }

// ---- parsing ----

struct Cursor {
  // The text needs no terminating zero, as reads are bounded by end. A failed eat or digits leaves
  // p where it was, so another form can be tried at the same place.
  const char* p;
  const char* end;
  bool at(char c) const { return p < end && *p == c; }
  bool eat(char c) {
    if (!at(c)) return false;
    p++;
    return true;
  }
  // Exactly n digits.
  bool digits(int n, int64_t* out) {
    if (end - p < n) return false;
    int64_t v = 0;
    for (int i = 0; i < n; i++) {
      if (p[i] < '0' || p[i] > '9') return false;
      v = v * 10 + (p[i] - '0');
    }
    p += n;
    *out = v;
    return true;
  }
  bool done() const { return p == end; }
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads text such as "Mar  7 09:30:00 2025 GMT". The month is matched on three letters without
// regard to ASCII case; "March" matches too but then fails, because a space or digit must follow.
double parseMonthName(Cursor c) {
  if (c.end - c.p < 3) return NAN;
  int month = -1;
  for (int i = 0; i < 12; i++) {
    bool same = true;
    for (int k = 0; k < 3; k++) {
      char a = c.p[k];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      char b = lmr_month_abbrev[i][k];
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
      if (a != b) same = false;
    }
    if (same) month = i + 1;
  }
  if (month < 0) return NAN;
  c.p += 3;
  // Up to two spaces are skipped, so a one-digit day padded to two columns reads the same as an
  // unpadded one.
  for (int i = 0; i < 2 && c.at(' '); i++) c.p++;
  int64_t day = 0, h, mi, s, y;
  if (c.p >= c.end || !isDigit(*c.p)) return NAN;
  day = *c.p++ - '0';
  if (c.p < c.end && isDigit(*c.p)) day = day * 10 + (*c.p++ - '0');
  if (!c.eat(' ') || !c.digits(2, &h) || !c.eat(':') || !c.digits(2, &mi) || !c.eat(':') || !c.digits(2, &s) ||
      !c.eat(' ') || !c.digits(4, &y))
    return NAN;
  if (c.end - c.p != 4 || memcmp(c.p, " GMT", 4) != 0) return NAN;
  return lmr_date_ms_of(y, month, static_cast<int>(day), static_cast<int>(h), static_cast<int>(mi),
                        static_cast<int>(s));
}

double parseIso(Cursor c) {
  int64_t year;
  // A signed year has exactly six digits. Year zero has one spelling only, so -000000 is refused.
  if (c.at('+') || c.at('-')) {
    const bool negative = *c.p == '-';
    c.p++;
    if (!c.digits(6, &year)) return NAN;
    if (negative && year == 0) return NAN;
    if (negative) year = -year;
  } else if (!c.digits(4, &year)) {
    return NAN;
  }
  int64_t month = 1, day = 1;
  if (c.eat('-')) {
    if (!c.digits(2, &month)) return NAN;
    if (c.eat('-') && !c.digits(2, &day)) return NAN;
  }
  // A date without a time is midnight UTC, and a missing month or day counts as 1. This path
  // doesn't reach fieldsOk, so it checks the ranges itself.
  if (c.done()) {
    if (month < 1 || month > 12 || day < 1 || day > 31) return NAN;
    return timeClip(static_cast<double>(lmr_days_from_civil(year, static_cast<unsigned>(month),
                                                            static_cast<unsigned>(day))) *
                    kMsPerDay);
  }
  int64_t h, mi, s = 0, ms = 0;
  if (!c.eat('T') || !c.digits(2, &h) || !c.eat(':') || !c.digits(2, &mi)) return NAN;
  if (c.eat(':')) {
    if (!c.digits(2, &s)) return NAN;
    if (c.eat('.') && !c.digits(3, &ms)) return NAN;
  }
  double zone = 0;
  if (c.eat('Z')) {
    zone = 0;
  } else if (c.at('+') || c.at('-')) {
    const double sign = *c.p == '-' ? -1 : 1;
    c.p++;
    int64_t zh, zm;
    if (!c.digits(2, &zh) || !c.eat(':') || !c.digits(2, &zm) || zh > 23 || zm > 59) return NAN;
    zone = sign * (static_cast<double>(zh) * 3.6e6 + static_cast<double>(zm) * 6e4);
  } else {
    return NAN;
  }
  if (!c.done()) return NAN;
  // The zone is subtracted before clipping, since only the final instant has to be in range:
  // +275760-09-13T01:00+01:00 is exactly 8.64e15. A NaN from refused fields passes through
  // timeClip unchanged.
  const double t = lmr_date_make_ms(year, static_cast<int>(month), static_cast<int>(day), static_cast<int>(h),
                                    static_cast<int>(mi), static_cast<int>(s), static_cast<int>(ms));
  return timeClip(t - zone);
}

// Hour 24 is accepted only as 24:00:00.000, which the arithmetic turns into midnight of the next
// day. There is no test for negative times of day; the parsers can't produce them.
bool fieldsOk(int month, int day, int hours, int minutes, int seconds, int milliseconds) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  if (hours > 24 || minutes >= 60 || seconds >= 60) return false;
  if (hours == 24 && (minutes || seconds || milliseconds)) return false;
  return true;
}

using Field = int32_t lmr_date_parts::*;

// The member pointer lets the getters share one validity check. When that check fails, p is unset
// and must not be read.
double localField(double t, Field f) {
  lmr_date_parts p;
  return lmr_date_local_parts(&p, t) ? p.*f : NAN;
}

double utcField(double t, Field f) {
  lmr_date_parts p;
  return lmr_date_utc_parts(&p, t) ? p.*f : NAN;
}

double localYear(double t) {
  lmr_date_parts p;
  return lmr_date_local_parts(&p, t) ? static_cast<double>(p.year) : NAN;
}

double utcYear(double t) {
  lmr_date_parts p;
  return lmr_date_utc_parts(&p, t) ? static_cast<double>(p.year) : NAN;
}

}  // namespace

extern "C" {

// A const array has internal linkage in C++ unless it was declared extern before, so the
// declaration in the header is what makes this one visible elsewhere.
const char* const lmr_month_abbrev[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days from 1970-01-01 in the Gregorian calendar. The month must be 1..12 and the day at least 1,
// because the day of the year is computed unsigned. A day past the month's end runs on into the
// next month. For 2024-03-01 the era is 5, yoe 24 and doy 0, so 730485 + 8766 - 719468 = 19783.
int64_t lmr_days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Leaves the result unclipped so that a caller can still apply a zone; lmr_date_ms_of clips at
// once.
double lmr_date_make_ms(int64_t year, int month, int day, int hours, int minutes, int seconds, int milliseconds) {
  if (!fieldsOk(month, day, hours, minutes, seconds, milliseconds)) return NAN;
  const double days = static_cast<double>(lmr_days_from_civil(year, static_cast<unsigned>(month),
                                                               static_cast<unsigned>(day)));
  return ((days * kMsPerDay + hours * 3.6e6) + minutes * 6e4) + seconds * 1e3 + milliseconds;
}

double lmr_date_ms_of(int64_t year, int month, int day, int hours, int minutes, int seconds) {
  if (!fieldsOk(month, day, hours, minutes, seconds, 0)) return NAN;
  const double days = static_cast<double>(lmr_days_from_civil(year, static_cast<unsigned>(month),
                                                               static_cast<unsigned>(day)));
  return timeClip(((days * kMsPerDay + hours * 3.6e6) + minutes * 6e4) + seconds * 1e3);
}

double lmr_date_now(void) {
  struct timespec ts = {0, 0};
  clock_gettime(CLOCK_REALTIME, &ts);
  return floor(static_cast<double>(ts.tv_sec) * 1000 + static_cast<double>(ts.tv_nsec) / 1000000);
}

double lmr_date_new_ms(double t) { return timeClip(t); }
double lmr_date_get_time(double t) { return t; }

lmr_str* lmr_date_to_iso(double t) {
  if (!valid(t)) {
    static const char kMsg[] = "Invalid time value";
    lmr_throw_error_msg(LMR_ERROR_CLASS_RANGE, kMsg, sizeof kMsg - 1);
    return nullptr;
  }
  lmr_date_parts p;
  fieldsOf(&p, t);
  // The longest text has a sign and a six-digit year, 27 characters, so snprintf never cuts it and
  // n is the true length.
  char buf[40];
  const long long y = static_cast<long long>(p.year);
  const unsigned long long mo = static_cast<unsigned long long>(p.month + 1);
  const unsigned long long d = static_cast<unsigned long long>(p.day);
  int n;
  if (y >= 0 && y <= 9999)
    n = snprintf(buf, sizeof buf, "%04lld-%02llu-%02lluT%02d:%02d:%02d.%03dZ", y, mo, d, p.hours, p.minutes,
                 p.seconds, p.milliseconds);
  else if (y > 9999)
    n = snprintf(buf, sizeof buf, "+%06lld-%02llu-%02lluT%02d:%02d:%02d.%03dZ", y, mo, d, p.hours, p.minutes,
                 p.seconds, p.milliseconds);
  else
    n = snprintf(buf, sizeof buf, "-%06lld-%02llu-%02lluT%02d:%02d:%02d.%03dZ", -y, mo, d, p.hours, p.minutes,
                 p.seconds, p.milliseconds);
  return lmr_str_new(buf, static_cast<uint64_t>(n));
}

double lmr_date_parse_get_time(lmr_str* text) {
  if (text->len < 4) return NAN;
  Cursor c{text->bytes, text->bytes + text->len};
  const char first = text->bytes[0];
  if ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')) return parseMonthName(c);
  return parseIso(c);
}

double lmr_date_utc(double year, double month, double day, double hours, double minutes, double seconds,
                    double milliseconds) {
  for (double v : {year, month, day, hours, minutes, seconds, milliseconds})
    if (!isfinite(v)) return NAN;
  double y = trunc(year), m = trunc(month);
  // Bounds year and month before they are converted to integers, which also keeps the day count
  // far from overflow.
  if (fabs(y) > 1000000 || fabs(m) > 10000000) return NAN;
  if (y >= 0 && y <= 99) y += 1900;
  // Carries whole years out of the month, with floor so that negative months work: month -1 of
  // 2024 becomes month 11 of 2023.
  const double carry = floor(m / 12);
  y += carry;
  m -= carry * 12;
  const double days = static_cast<double>(
      lmr_days_from_civil(static_cast<int64_t>(y), static_cast<unsigned>(m) + 1, 1));
  const double t = (days + trunc(day) - 1) * kMsPerDay + trunc(hours) * 3.6e6 + trunc(minutes) * 6e4 +
                   trunc(seconds) * 1e3 + trunc(milliseconds);
  // Written as a negated comparison so that NaN, which infinite terms of opposite sign can
  // produce, is refused as well.
  if (!(fabs(t) <= kMaxTime)) return NAN;
  return t == 0 ? 0.0 : t;
}

int lmr_date_utc_parts(lmr_date_parts* parts, double t) {
  if (!valid(t)) return 0;
  fieldsOf(parts, t);
  parts->offset = 0;
  return 1;
}

int lmr_date_local_parts(lmr_date_parts* parts, double t) {
  if (!valid(t)) return 0;
  double secs = floor(trunc(t) / 1000);
  time_t converted = static_cast<time_t>(secs);
  struct tm tm;
  if (!localtime_r(&converted, &tm)) {
    // An equivalent year in 2000..2399: the same place in the 400-year cycle,
    // so the same leap years and weekdays.
    lmr_date_parts u;
    fieldsOf(&u, t);
    int64_t shifted = (u.year - 2000) % 400;
    if (shifted < 0) shifted += 400;
    const double days = static_cast<double>(
        lmr_days_from_civil(2000 + shifted, static_cast<unsigned>(u.month + 1), static_cast<unsigned>(u.day)));
    secs = days * 86400 + u.hours * 3600 + u.minutes * 60 + u.seconds;
    converted = static_cast<time_t>(secs);
    if (!localtime_r(&converted, &tm)) return 0;
  }
  // Counts the broken-down local time as if it were UTC; its distance from secs is the zone's
  // offset at that moment, daylight saving included.
  const double localSecs =
      static_cast<double>(lmr_days_from_civil(static_cast<int64_t>(tm.tm_year) + 1900,
                                              static_cast<unsigned>(tm.tm_mon + 1),
                                              static_cast<unsigned>(tm.tm_mday))) *
          86400 +
      tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  const double offsetSecs = localSecs - secs;
  // Only the offset is taken from the C library. Applying it to the real t keeps the milliseconds,
  // and the true year when an equivalent one was used.
  fieldsOf(parts, t + offsetSecs * 1000);
  // The sign is turned round: two hours east of UTC is 7200 seconds and gives -120. The test for
  // zero removes a negative zero.
  const double off = trunc(offsetSecs / -60);
  parts->offset = off == 0 ? 0.0 : off;
  return 1;
}

double lmr_date_get_full_year_local(double t) { return localYear(t); }
double lmr_date_get_month_local(double t) { return localField(t, &lmr_date_parts::month); }
double lmr_date_get_date_local(double t) { return localField(t, &lmr_date_parts::day); }
double lmr_date_get_day_local(double t) { return localField(t, &lmr_date_parts::weekday); }
double lmr_date_get_hours_local(double t) { return localField(t, &lmr_date_parts::hours); }
double lmr_date_get_minutes_local(double t) { return localField(t, &lmr_date_parts::minutes); }
double lmr_date_get_seconds_local(double t) { return localField(t, &lmr_date_parts::seconds); }
double lmr_date_get_full_year_utc(double t) { return utcYear(t); }
double lmr_date_get_month_utc(double t) { return utcField(t, &lmr_date_parts::month); }
double lmr_date_get_date_utc(double t) { return utcField(t, &lmr_date_parts::day); }
double lmr_date_get_day_utc(double t) { return utcField(t, &lmr_date_parts::weekday); }
double lmr_date_get_hours_utc(double t) { return utcField(t, &lmr_date_parts::hours); }
double lmr_date_get_minutes_utc(double t) { return utcField(t, &lmr_date_parts::minutes); }
double lmr_date_get_seconds_utc(double t) { return utcField(t, &lmr_date_parts::seconds); }

double lmr_date_get_full_year(int utc, double t) { return utc ? utcYear(t) : localYear(t); }
double lmr_date_get_month(int utc, double t) {
  return utc ? lmr_date_get_month_utc(t) : lmr_date_get_month_local(t);
}
double lmr_date_get_date(int utc, double t) { return utc ? lmr_date_get_date_utc(t) : lmr_date_get_date_local(t); }
double lmr_date_get_day(int utc, double t) { return utc ? lmr_date_get_day_utc(t) : lmr_date_get_day_local(t); }
double lmr_date_get_hours(int utc, double t) {
  return utc ? lmr_date_get_hours_utc(t) : lmr_date_get_hours_local(t);
}
double lmr_date_get_minutes(int utc, double t) {
  return utc ? lmr_date_get_minutes_utc(t) : lmr_date_get_minutes_local(t);
}
double lmr_date_get_seconds(int utc, double t) {
  return utc ? lmr_date_get_seconds_utc(t) : lmr_date_get_seconds_local(t);
}
// Needs no local variant, because the local offset is a whole number of seconds.
double lmr_date_get_milliseconds(double t) { return utcField(t, &lmr_date_parts::milliseconds); }

double lmr_date_get_timezone_offset(double t) {
  lmr_date_parts p;
  return lmr_date_local_parts(&p, t) ? p.offset : NAN;
}

}  // extern "C"
