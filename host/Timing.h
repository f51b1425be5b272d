// When a piece of work started and how long it took, and how people read times, sizes and rates.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace host {

using WallClock = std::chrono::system_clock;

struct Timing {
  WallClock::time_point start{};
  std::chrono::microseconds duration{0};
};

// The start from the wall clock, the duration from a steady clock, so a clock set back during
// the work cannot make a duration negative.
class Stopwatch {
 public:
  Stopwatch() : m_start(WallClock::now()), m_steady(std::chrono::steady_clock::now()) {}
  Timing Elapsed() const;
  // Ends one piece of work and starts the next at the same instant, so consecutive work leaves
  // no gap.
  Timing Lap();

 private:
  WallClock::time_point m_start;
  std::chrono::steady_clock::time_point m_steady;
};

// ISO-8601 UTC: "2026-12-13T15:08:18.815123Z" with 6 fraction digits, "...18.815Z" with 3.
std::string IsoUtc(WallClock::time_point time, int fractionDigits = 6);
// Reads what IsoUtc writes (any number of fraction digits); nothing when it is not that form.
std::optional<WallClock::time_point> ParseIsoUtc(const std::string& text);

// "850 us", "12.3 ms", "4.51 s", "2 min 5 s".
std::string DurationText(double milliseconds);
// "512 B", "48.0 KiB", "1.25 GiB".
std::string ByteText(double bytes);
// "15.2 MiB/s".
std::string RateText(double bytesPerSecond);
// Bytes per second, nothing when no time was measured.
std::optional<double> BytesPerSecond(uint64_t bytes, std::chrono::microseconds duration);
// The duration in milliseconds with microsecond resolution, as the report holds it.
double Milliseconds(std::chrono::microseconds duration);

}  // namespace host
