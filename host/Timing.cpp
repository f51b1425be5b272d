/*
 * Measures work with a Stopwatch and writes times, byte counts and rates for people and for the
 * report. Stopwatch keeps a wall-clock start for reporting and a steady-clock origin for
 * measuring, and Lap advances both by the same measured duration, so consecutive laps share their
 * boundary. IsoUtc and ParseIsoUtc write and read UTC text to the second, with an optional
 * fraction down to microseconds. The size and rate helpers scale by powers of 1024 and print about
 * three significant digits.
 */
#include "host/Timing.h"

#include <cstdio>
#include <ctime>

namespace host {

Timing Stopwatch::Elapsed() const {
  // The steady-clock difference is truncated to whole microseconds.
  return Timing{m_start, std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - m_steady)};
}

Timing Stopwatch::Lap() {
  Timing timing = Elapsed();
  // The next start is this start plus the measured duration, not WallClock::now(), so a wall clock
  // changed during the work opens no gap or overlap between laps.
  m_start = timing.start + std::chrono::duration_cast<WallClock::duration>(timing.duration);
  // Advancing by the truncated duration, not to now, carries the sub-microsecond remainder into
  // the next lap instead of dropping it.
  m_steady += timing.duration;
  return timing;
}

std::string IsoUtc(WallClock::time_point time, int fractionDigits) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  int64_t fraction = micros % 1000000;
  // Division truncates toward zero, so before the epoch the remainder is negative. For example,
  // -1.5 s gives seconds -1 and fraction -500000, corrected to -2 s and 500000.
  if (fraction < 0) {
    fraction += 1000000;
    --seconds;
  }
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  if (fractionDigits > 0) {
    // At most 6 digits, since the value holds microseconds. Fewer digits truncate, not round:
    // 815123 with 3 digits becomes 815.
    int digits = fractionDigits > 6 ? 6 : fractionDigits;
    int64_t scaled = fraction;
    for (int i = digits; i < 6; ++i) scaled /= 10;
    // %0*lld pads to the digit count, so 5000 µs with 3 digits scales to 5 and prints ".005".
    length += static_cast<size_t>(std::snprintf(text + length, sizeof text - length, ".%0*lld",
                                                digits, static_cast<long long>(scaled)));
  }
  return std::string(text, length) + "Z";
}

std::optional<WallClock::time_point> ParseIsoUtc(const std::string& text) {
  std::tm parts{};
  int consumed = 0;
  // %n records how many characters matched. 19 is the exact length of YYYY-MM-DDTHH:MM:SS, so
  // fields written with fewer digits are refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &parts.tm_year, &parts.tm_mon,
                  &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &consumed) != 6 ||
      consumed != 19)
    return std::nullopt;
  // Years a clock can show without overflowing the wall clock's nanoseconds.
  if (parts.tm_year < 1970 || parts.tm_year > 2200 || parts.tm_mon < 1 || parts.tm_mon > 12 ||
      parts.tm_mday < 1 || parts.tm_mday > 31 || parts.tm_hour > 23 || parts.tm_min > 59 ||
      parts.tm_sec > 60)
    return std::nullopt;
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  int64_t micros = 0;
  size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    // Each digit is worth a tenth of the one before: ".815" adds 800000 + 10000 + 5000 = 815000
    // µs. Past six digits the scale is 0, so further digits are read but add nothing.
    int64_t scale = 100000;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
      micros += (text[at] - '0') * scale;
  }
  // The text must end in exactly one Z right after the seconds or the fraction. A numeric offset
  // or any trailing text is refused.
  if (at + 1 != text.size() || text[at] != 'Z') return std::nullopt;
  // timegm reads the parts as UTC, unlike mktime, which uses local time.
  const std::time_t seconds = timegm(&parts);
  return WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(
      std::chrono::seconds(seconds) + std::chrono::microseconds(micros)));
}

namespace {

std::string Format(double value, int decimals, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f %s", decimals, value, unit);
  return text;
}

// Three significant digits, as people read times, sizes and rates.
int Decimals(double value) { return value < 10 ? 2 : value < 100 ? 1 : 0; }

std::string Scaled(double value, const char* const units[], size_t count) {
  size_t unit = 0;
  // Divides by 1024 until the value is below 1024 or the last unit is reached. Plain bytes print
  // without decimals: 1536 gives "1.50 KiB", and 2000000 gives "1.91 MiB".
  while (unit + 1 < count && value >= 1024.0) {
    value /= 1024.0;
    ++unit;
  }
  return Format(value, unit == 0 ? 0 : Decimals(value), units[unit]);
}

}  // namespace

std::string DurationText(double milliseconds) {
  // Below one millisecond, whole microseconds: 0.85 ms gives "850 us".
  if (milliseconds < 1) return Format(milliseconds * 1000, 0, "us");
  if (milliseconds < 1000) return Format(milliseconds, Decimals(milliseconds), "ms");
  const double seconds = milliseconds / 1000;
  if (seconds < 60) return Format(seconds, Decimals(seconds), "s");
  // From one minute up, whole seconds are truncated: 125.9 s gives "2 min 5 s".
  const long long whole = static_cast<long long>(seconds);
  return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
}

std::string ByteText(double bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  return Scaled(bytes, kUnits, 5);
}

std::string RateText(double bytesPerSecond) {
  static const char* const kUnits[] = {"B/s", "KiB/s", "MiB/s", "GiB/s", "TiB/s"};
  return Scaled(bytesPerSecond, kUnits, 5);
}

std::optional<double> BytesPerSecond(uint64_t bytes, std::chrono::microseconds duration) {
  // A zero or negative duration gives no rate instead of a division by zero.
  if (duration.count() <= 0) return std::nullopt;
  // For example, 1048576 bytes in 500000 µs give 2097152 B/s, which RateText writes as "2.00
  // MiB/s".
  return static_cast<double>(bytes) * 1e6 / static_cast<double>(duration.count());
}

double Milliseconds(std::chrono::microseconds duration) {
  return static_cast<double>(duration.count()) / 1000.0;
}

}  // namespace host
