// Dates against Node's Date (data/date_*.txt from
// tools/gen_system_date_cases.mjs): parsing, ISO text, Date.UTC and the local
// getters under several zones; then the texts this runtime refuses although
// Node's lenient parser takes them.
#include <time.h>

#include <memory>

#include "runtime/system/lmr_date.h"
#include "tests/runtime_system/sys_support.h"

namespace {

using namespace systest;

// Bitwise-minded equality for results: NaN equals NaN, which == denies, and 0 differs from -0,
// which == merges. A test that cares about the sign of zero must use this instead of EXPECT_EQ.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b)); }

// The runtime string is released before returning; the result is a plain double and does not
// depend on it.
double parse(const std::string& s) {
  lmr_str* t = S(s);
  double v = lmr_date_parse_get_time(t);
  lmr_str_release(t);
  return v;
}

TEST(Date, ParsingMatchesNodeForTheAcceptedForms) {
  auto rows = readTable("date_parse.txt");
  // The minimum stops a cut-off or empty table from passing without checking anything.
  ASSERT_GT(rows.size(), 500u);
  size_t accepted = 0;
  for (auto& r : rows) {
    const std::string s = unhex(r[0]);
    const double want = hexNum(r[1]);
    EXPECT_TRUE(same(parse(s), want)) << s << " -> " << parse(s) << " want " << want;
    if (!std::isnan(want)) accepted++;
  }
  // Counts rows with a real time value, since a parser that answered NaN to everything would still
  // match each refused row.
  EXPECT_GT(accepted, 400u);
}

TEST(Date, ParsingRefusesWhatTheFormsLeaveOut) {
  const char* refused[] = {
      "2020-01-01T10:00:00",   // no zone designator
      "2020-01-01T10:00",      // no zone designator
      "2020-1-1",              // one-digit fields
      "20201",                 // five-digit year
      "Janx 1 00:00:00 2020 GMT", "Jan   1 00:00:00 2020 GMT",  // three spaces
      "Jan 1 00:00:60 2020 GMT", "Jan 1 00:00:00 2020", "Jan 1 00:00:00 2020 UTC", "Foo 1 00:00:00 2020 GMT",
      "2020-01-01t00:00Z", "2020-01-01T00:00z", "2020-01-01T10:00:00.1234Z", "2020-01-01T10:00:00+0100",
      "abc", "", "-000000", "-000000-01-01", "2020-01-01T10:00:00.12Z", "2020-01-01T00:00:00Z ", " 2020",
  };
  for (const char* s : refused) EXPECT_TRUE(std::isnan(parse(s))) << s;
  // The same date alone is UTC midnight.
  EXPECT_EQ(parse("2020-01-01"), 1577836800000.0);
  // An offset east of UTC is subtracted: 1577836800000 - 3600000 = 1577833200000.
  EXPECT_EQ(parse("2020-01-01T00:00:00+01:00"), 1577833200000.0);
}

TEST(Date, IsoTextMatchesNode) {
  auto rows = readTable("date_iso.txt");
  ASSERT_GT(rows.size(), 400u);
  for (auto& r : rows) {
    const double t = hexNum(r[0]);
    lmr_str* s = lmr_date_to_iso(t);
    // A "!" row marks a time value without ISO text: the call returns null and leaves an error,
    // which thrown() renders as class|code|message, here with an empty code.
    if (r[1] == "!") {
      EXPECT_EQ(s, nullptr);
      EXPECT_EQ(thrown(), "RangeError||Invalid time value") << t;
    } else {
      EXPECT_EQ(take(s), unhex(r[1])) << t;
    }
  }
  EXPECT_EQ(take(lmr_date_to_iso(0)), "1970-01-01T00:00:00.000Z");
  // This is the first millisecond of year 10000. Years outside 0 to 9999 take a sign and six
  // digits.
  EXPECT_EQ(take(lmr_date_to_iso(253402300800000.0)), "+010000-01-01T00:00:00.000Z");
  EXPECT_EQ(take(lmr_date_to_iso(-62198755200000.0)), "-000001-01-01T00:00:00.000Z");
}

TEST(Date, TimeClipAndUtcMatchNode) {
  // Negative zero must come out as plain zero, which only same() can tell apart.
  EXPECT_TRUE(same(lmr_date_new_ms(-0.0), 0.0));
  // 8.64e15 is the last valid time value. Adding 1 is still exact in a double, so this tests the
  // very next millisecond.
  EXPECT_TRUE(std::isnan(lmr_date_new_ms(8.64e15 + 1)));
  EXPECT_TRUE(std::isnan(lmr_date_new_ms(INFINITY)));
  EXPECT_EQ(lmr_date_new_ms(1.9), 1);
  // Fractions are cut towards zero; rounding down would give -2.
  EXPECT_EQ(lmr_date_new_ms(-1.9), -1);
  EXPECT_EQ(lmr_date_get_time(12.5), 12.5);
  auto rows = readTable("date_utc.txt");
  ASSERT_GT(rows.size(), 400u);
  for (auto& r : rows) {
    // A row holds the seven components from year to milliseconds, then the expected time value.
    double a[7];
    for (int i = 0; i < 7; i++) a[i] = hexNum(r[i]);
    const double want = hexNum(r[7]);
    const double got = lmr_date_utc(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
    EXPECT_TRUE(same(got, want)) << a[0] << " " << a[1] << " " << a[2] << " -> " << got << " want " << want;
  }
  // Years 0 to 99 mean 1900 plus the year, so 99 is 1999.
  EXPECT_EQ(lmr_date_utc(99, 0, 1, 0, 0, 0, 0), parse("1999-01-01"));
  // Months count from 0 and overflow into the year: month 12 of 2020 is January 2021, and month -1
  // is December 2019.
  EXPECT_EQ(lmr_date_utc(2020, 12, 1, 0, 0, 0, 0), parse("2021-01-01"));
  EXPECT_EQ(lmr_date_utc(2020, -1, 1, 0, 0, 0, 0), parse("2019-12-01"));
}

TEST(Date, NowFollowsTheRealTimeClock) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  const double now = ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
  const double got = lmr_date_now();
  EXPECT_EQ(got, floor(got));
  EXPECT_NEAR(got, now, 50);
}

// Switches the C library's zone for the scope.
class Zone {
 public:
  // The old value is copied into a string before setenv, which may invalidate the pointer from
  // getenv. tzset makes the C library read the new zone.
  explicit Zone(const std::string& tz) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz.c_str(), 1);
    tzset();
  }
  ~Zone() {
    // A variable that was unset has to be removed again, because an empty TZ does not mean the
    // same as a missing one.
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool had_;
  std::string old_;
};

// Node's offset can be fractional for the local mean times of old dates;
// the runtime's is truncated to whole minutes.
TEST(Date, LocalGettersMatchNodeUnderEachZone) {
  auto rows = readTable("date_local.txt");
  ASSERT_GT(rows.size(), 2000u);
  std::string current;
  std::unique_ptr<Zone> zone;
  size_t checked = 0;
  for (auto& r : rows) {
    if (r[0] != current) {
      // The old zone must be gone before the next is built. With a plain assignment the new object
      // would save the previous test zone, and the old one's destructor would then put the
      // original TZ back over the new setting.
      zone.reset();
      zone = std::make_unique<Zone>(r[0]);
      current = r[0];
    }
    const double t = hexNum(r[1]);
    double want[9];
    for (int i = 0; i < 9; i++) want[i] = hexNum(r[2 + i]);
    // trunc(-0.5) is -0, which same() would hold against a plain 0, so zero is normalised.
    want[8] = trunc(want[8]) == 0 ? 0 : trunc(want[8]);
    // The order must follow the table's columns from the third on. A first argument of 0 asks for
    // local time, 1 for UTC.
    const double got[9] = {lmr_date_get_full_year(0, t), lmr_date_get_month(0, t), lmr_date_get_date_local(t),
                           lmr_date_get_day(0, t),       lmr_date_get_hours_local(t), lmr_date_get_minutes(0, t),
                           lmr_date_get_seconds_local(t), lmr_date_get_milliseconds(t),
                           lmr_date_get_timezone_offset(t)};
    for (int i = 0; i < 9; i++) EXPECT_TRUE(same(got[i], want[i])) << r[0] << " t=" << t << " field " << i << ": " << got[i] << " want " << want[i];
    checked++;
  }
  EXPECT_EQ(checked, rows.size());
}

TEST(Date, UtcGettersAndInvalidValues) {
  const double t = parse("2024-02-29T23:59:58.765Z");
  EXPECT_EQ(lmr_date_get_full_year_utc(t), 2024);
  EXPECT_EQ(lmr_date_get_month(1, t), 1);
  EXPECT_EQ(lmr_date_get_date(1, t), 29);
  EXPECT_EQ(lmr_date_get_day_utc(t), 4);
  EXPECT_EQ(lmr_date_get_hours(1, t), 23);
  EXPECT_EQ(lmr_date_get_minutes_utc(t), 59);
  EXPECT_EQ(lmr_date_get_seconds(1, t), 58);
  EXPECT_EQ(lmr_date_get_milliseconds(t), 765);
  // One millisecond before the epoch belongs to the previous day, so the day count must round
  // down: Thursday (4) becomes 3, not 4.
  EXPECT_EQ(lmr_date_get_day_utc(-1), 3);  // 1969-12-31 was a Wednesday
  for (double bad : {double(NAN), 8.64e15 + 1, double(-INFINITY)}) {
    EXPECT_TRUE(std::isnan(lmr_date_get_full_year(1, bad)));
    EXPECT_TRUE(std::isnan(lmr_date_get_hours_local(bad)));
    EXPECT_TRUE(std::isnan(lmr_date_get_timezone_offset(bad)));
    EXPECT_EQ(lmr_date_to_iso(bad), nullptr);
    EXPECT_EQ(thrown(), "RangeError||Invalid time value");
  }
  Zone kolkata("Asia/Kolkata");
  EXPECT_EQ(lmr_date_get_timezone_offset(t), -330);  // east of UTC: negative
  // 23:59 UTC plus 5:30 is 05:29 on the next day.
  EXPECT_EQ(lmr_date_get_hours(0, t), 5);
  EXPECT_EQ(lmr_date_get_minutes(0, t), 29);
  // Far outside the everyday range the fields still come.
  EXPECT_EQ(lmr_date_get_full_year(0, 8.64e15), 275760);
  EXPECT_EQ(lmr_date_get_full_year(0, -8.64e15), -271821);
}

}  // namespace
