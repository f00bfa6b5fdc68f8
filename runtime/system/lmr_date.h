// Dates of the system library. A date is its time value: a double counting
// milliseconds since 1970-01-01T00:00:00Z, NaN when invalid. Getters return
// NaN for an invalid value; only lmr_date_to_iso throws. A UTC flag is an
// int 0/1. Local time follows the C library's zone (TZ).
#pragma once

#include "runtime/core/lmr_value.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lmr_date_parts {
  int64_t year;
  int32_t month;  // 0..11
  int32_t day;    // 1..31
  int32_t weekday;
  int32_t hours;
  int32_t minutes;
  int32_t seconds;
  int32_t milliseconds;
  double offset;  // getTimezoneOffset in minutes, positive west of UTC
} lmr_date_parts;

// "Jan" to "Dec", shared with the certificate time text.
extern const char* const lmr_month_abbrev[12];

double lmr_date_now(void);
double lmr_date_new_ms(double t);
double lmr_date_get_time(double t);
lmr_str* lmr_date_to_iso(double t);
double lmr_date_parse_get_time(lmr_str* text);
double lmr_date_utc(double year, double month, double day, double hours, double minutes, double seconds,
                    double milliseconds);

double lmr_date_get_full_year(int utc, double t);
double lmr_date_get_month(int utc, double t);
double lmr_date_get_date(int utc, double t);
double lmr_date_get_day(int utc, double t);
double lmr_date_get_hours(int utc, double t);
double lmr_date_get_minutes(int utc, double t);
double lmr_date_get_seconds(int utc, double t);
double lmr_date_get_full_year_local(double t);
double lmr_date_get_month_local(double t);
double lmr_date_get_date_local(double t);
double lmr_date_get_day_local(double t);
double lmr_date_get_hours_local(double t);
double lmr_date_get_minutes_local(double t);
double lmr_date_get_seconds_local(double t);
double lmr_date_get_full_year_utc(double t);
double lmr_date_get_month_utc(double t);
double lmr_date_get_date_utc(double t);
double lmr_date_get_day_utc(double t);
double lmr_date_get_hours_utc(double t);
double lmr_date_get_minutes_utc(double t);
double lmr_date_get_seconds_utc(double t);
double lmr_date_get_milliseconds(double t);
double lmr_date_get_timezone_offset(double t);

// Internal.
int lmr_date_utc_parts(lmr_date_parts* parts, double t);
int lmr_date_local_parts(lmr_date_parts* parts, double t);
int64_t lmr_days_from_civil(int64_t year, unsigned month, unsigned day);
double lmr_date_make_ms(int64_t year, int month, int day, int hours, int minutes, int seconds, int milliseconds);
double lmr_date_ms_of(int64_t year, int month, int day, int hours, int minutes, int seconds);

#ifdef __cplusplus
}  // extern "C"
#endif
