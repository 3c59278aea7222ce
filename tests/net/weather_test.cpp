// The weather: the generator's draws from its seed, the first target
// selections, forced rain, the report thresholds and wind normalisation.
#include "net/world_time/weather.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/log.hpp"

namespace orvel::net {
namespace {

// NaN and infinity test the day and step guards and wind normalisation.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Captures the log lines written while it lives.
class LogCapture {
 public:
  // The sink is installed for this object's lifetime, and the destructor replaces it with an empty
  // one.
  LogCapture() {
    log::set_sink([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~LogCapture() { log::set_sink({}); }
  std::vector<std::string> lines;
};

// These are the first four draws from the seed, advancing `state` in place. Every selection value
// in the tests below follows from this sequence.
TEST(WeatherRng, FirstDrawsFromTheSeed) {
  std::uint64_t state = weather_seed;
  EXPECT_EQ(weather_seed, 0x4F5256454C574554ULL);
  const float expected[] = {0.06362324953079224f, 0.37829601764678955f, 0.036709606647491455f, 0.394386887550354f};
  for (const float u : expected) {
    EXPECT_EQ(weather_rng_next(state), u);
  }
}

// A zero step draws new targets once `now` reaches next_target_day but moves no current value.
// Each expected next_target_day is the `now` of the next step.
TEST(Weather, FirstSelectionsFromTheSeed) {
  struct Selection {
    float now;
    float target_rain;
    float target_cloudiness;
    float wind_x, wind_z;
    float target_wind_speed;
    float next_target_day;
    bool forced;
  };
  // Each step falls on the day the previous selection set; the fourth comes
  // more than three days after the last rain (none since day 0) and is
  // forced although its first draw alone would give light rain.
  const Selection selections[] = {
      {0.08f, 0.0f, 0.2334887981414795f, 0.9735172561307274f, 0.2286135429402637f, 2.016986131668091f,
       1.1928876638412476f, false},
      {1.1928876638412476f, 0.0f, 0.199596107006073f, 0.4171996022906208f, -0.908814883157482f, 2.754751443862915f,
       2.872408390045166f, false},
      {2.872408390045166f, 0.0f, 0.1940600425004959f, -0.7354151581827818f, -0.6776168128927986f,
       3.8513762950897217f, 4.785360336303711f, false},
      {4.785360336303711f, 0.47937852144241333f, 0.8854632377624512f, 0.56147806085526f, -0.8274916236302438f,
       3.989635467529297f, 5.824028968811035f, true},
      {5.824028968811035f, 0.06278043985366821f, 0.6523855328559875f, -0.9582236606578206f, 0.28601995761751636f,
       2.3903098106384277f, 6.337478160858154f, false},
  };
  // One instance for all steps, so the generator state and last_rain_day carry from one selection
  // to the next.
  WorldWeather weather;
  for (const auto& s : selections) {
    // A fresh capture per step, so each selection must log exactly one line.
    LogCapture capture;
    weather.tick(s.now, 0.0f);
    EXPECT_EQ(weather.target_rain_intensity, s.target_rain) << s.now;
    EXPECT_EQ(weather.target_cloudiness, s.target_cloudiness) << s.now;
    EXPECT_NEAR(weather.target_wind_x, s.wind_x, 1e-6f) << s.now;
    EXPECT_NEAR(weather.target_wind_z, s.wind_z, 1e-6f) << s.now;
    EXPECT_EQ(weather.target_wind_speed, s.target_wind_speed) << s.now;
    EXPECT_EQ(weather.next_target_day, s.next_target_day) << s.now;
    // last_rain_day moves to `now` only when the target rain is at least 0.35; otherwise it must
    // equal its own value, so it stays unchanged.
    EXPECT_EQ(weather.last_rain_day, s.target_rain >= 0.35f ? s.now : weather.last_rain_day);
    ASSERT_EQ(capture.lines.size(), 1U);
    const std::string& line = capture.lines[0];
    EXPECT_NE(line.find(" INFO orvel_net: world weather target changed target_cloudiness="), std::string::npos) << line;
    EXPECT_NE(line.find(s.forced ? " forced_rain=true" : " forced_rain=false"), std::string::npos) << line;
  }
}

// Floats print in a shortest round-trip form, zero prints as "0.0", and the line ends with a
// newline.
TEST(Weather, TargetChangeLogLine) {
  LogCapture capture;
  WorldWeather weather;
  weather.tick(0.08f, 0.0f);
  ASSERT_EQ(capture.lines.size(), 1U);
  const std::string& line = capture.lines[0];
  const auto message = line.find(" INFO orvel_net: ");
  ASSERT_NE(message, std::string::npos);
  EXPECT_EQ(line.substr(message),
            " INFO orvel_net: world weather target changed target_cloudiness=0.2334888 target_rain_intensity=0.0 "
            "target_wind_x=0.97351724 target_wind_z=0.22861354 target_wind_speed=2.0169861 "
            "next_target_day=1.1928877 forced_rain=false\n");
}

// 3000 steps of 0.01 day cover 30 days of drift and draws. Two instances fed the same days must
// agree on every report, on the generator state and on the snapshot.
TEST(Weather, StepsAreReproducible) {
  WorldWeather a;
  WorldWeather b;
  LogCapture quiet;
  for (int i = 1; i <= 3000; ++i) {
    const float now = static_cast<float>(i) * 0.01f;
    const auto ra = a.tick(now, 0.01f);
    const auto rb = b.tick(now, 0.01f);
    ASSERT_EQ(ra, rb) << i;
  }
  EXPECT_EQ(a.rng_state, b.rng_state);
  EXPECT_EQ(a.snapshot(), b.snapshot());
}

// Each iteration ticks exactly at the next draw day. A selection counts as rain when last_rain_day
// became `now`, as clear when rain is 0 and cloudiness is below 0.45, and as light otherwise.
TEST(Weather, SelectionsStayInTheirRangesAndRainComesWithinThreeDays) {
  WorldWeather weather;
  LogCapture quiet;
  float previous_rain = 0.0f;
  int rain = 0, clear = 0, light = 0;
  for (int i = 0; i < 4000; ++i) {
    const float now = weather.next_target_day;
    const float last_rain = weather.last_rain_day;
    weather.tick(now, 0.0f);
    const float r = weather.target_rain_intensity;
    const float c = weather.target_cloudiness;
    if (weather.last_rain_day == now) {
      ++rain;
      EXPECT_GE(r, 0.35f);
      EXPECT_LE(r, 1.0f);
      EXPECT_GE(c, 0.857f);
      EXPECT_LE(c, 1.0f);
      // Rain is forced after 3 dry days, but forcing can only happen at a draw, and draws are up
      // to 2 days apart, so the gap stays under 5.
      EXPECT_LT(now - previous_rain, 3.0f + 2.0f);
      previous_rain = now;
    } else if (r == 0.0f && c < 0.45f) {
      ++clear;
      EXPECT_GE(c, 0.12f);
      EXPECT_LT(c, 0.42f);
    } else {
      ++light;
      EXPECT_GE(r, 0.0f);
      EXPECT_LT(r, 0.24f);
      EXPECT_GE(c, 0.45f);
      EXPECT_LT(c, 0.82f);
    }
    EXPECT_LT(now - last_rain, 3.0f + 2.0f);
    EXPECT_GE(weather.target_wind_speed, 0.4f);
    EXPECT_LT(weather.target_wind_speed, 4.5f);
    EXPECT_NEAR(std::hypot(weather.target_wind_x, weather.target_wind_z), 1.0f, 1e-6f);
    // The gap to the next draw is between a quarter of a day and 2 days, with slack for float
    // error.
    const float gap = weather.next_target_day - now;
    EXPECT_GE(gap, 0.2499f);
    EXPECT_LE(gap, 2.0001f);
  }
  EXPECT_GT(rain, 0);
  EXPECT_GT(clear, 0);
  EXPECT_GT(light, 0);
}

// Two seconds as a fraction of an 1800 s day. The first tick reports the initial wind (1, 0.25)
// divided by its length of about 1.0308, giving (0.970, 0.243).
TEST(Weather, FirstStepReportsTheNormalisedWind) {
  WorldWeather weather;
  const float two_seconds = 2.0f / 1800.0f;
  const auto first = weather.tick(two_seconds, two_seconds);
  ASSERT_TRUE(first.has_value());
  EXPECT_NEAR(first->wind_direction[0], 0.970f, 0.001f);
  EXPECT_NEAR(first->wind_direction[1], 0.243f, 0.001f);
  EXPECT_EQ(first->cloudiness, 0.46f);
  EXPECT_EQ(first->wind_speed, 1.0f);
  // Nothing else moves until the first draw at day 0.08.
  EXPECT_FALSE(weather.tick(2.0f * two_seconds, two_seconds).has_value());
}

// Reports need movement, and a zero step moves nothing, so the draw at 0.08 changes only the
// targets.
TEST(Weather, ZeroStepMovesNothingEvenWhenTargetsAreDrawn) {
  WorldWeather weather;
  LogCapture quiet;
  ASSERT_TRUE(weather.tick(0.0f, 0.0f).has_value());  // the wind's first normalisation
  const auto before = weather.snapshot();
  EXPECT_FALSE(weather.tick(0.08f, 0.0f).has_value());
  EXPECT_EQ(quiet.lines.size(), 1U);  // the draw happened
  EXPECT_EQ(weather.snapshot(), before);
}

// A NaN day never reaches the draw day, so the generator state stays at the seed and nothing is
// logged.
TEST(Weather, NotANumberDayNeverSelects) {
  WorldWeather weather;
  LogCapture quiet;
  weather.tick(nan, 0.0f);
  EXPECT_EQ(weather.rng_state, weather_seed);
  EXPECT_TRUE(quiet.lines.empty());
  // A not-a-number step weighs nothing.
  weather.target_cloudiness = 0.9f;
  weather.tick(0.0f, nan);
  // 0.46 is the initial cloudiness, so the NaN step moved it by nothing toward the 0.9 target.
  EXPECT_EQ(weather.cloudiness, 0.46f);
}

TEST(Weather, ReportThresholds) {
  enum class Value { cloudiness, rain, wind_speed, wind_turn };
  struct Case {
    Value value;
    float change;
    bool reported;
  };
  const Case cases[] = {
      {Value::cloudiness, 0.0015f, false}, {Value::cloudiness, 0.0025f, true}, {Value::cloudiness, -0.0025f, true},
      {Value::rain, 0.0015f, false},       {Value::rain, 0.0025f, true},       {Value::wind_speed, 0.015f, false},
      {Value::wind_speed, 0.025f, true},   {Value::wind_speed, -0.025f, true}, {Value::wind_turn, 0.0015f, false},
      {Value::wind_turn, 0.003f, true},
  };
  for (const auto& c : cases) {
    WorldWeather weather;
    // A draw during the tick at day 1 would replace the targets set below.
    weather.next_target_day = 100.0f;  // no draw
    // Direction and rain start at their targets, so only the value under test can change.
    weather.wind_x = weather.target_wind_x = 1.0f;
    weather.wind_z = weather.target_wind_z = 0.0f;
    weather.rain_intensity = weather.target_rain_intensity = 0.5f;
    switch (c.value) {
      case Value::cloudiness:
        weather.target_cloudiness = weather.cloudiness + c.change;
        break;
      case Value::rain:
        weather.target_rain_intensity = weather.rain_intensity + c.change;
        break;
      case Value::wind_speed:
        weather.target_wind_speed = weather.wind_speed + c.change;
        break;
      case Value::wind_turn:
        weather.target_wind_x = std::cos(c.change);
        weather.target_wind_z = std::sin(c.change);
        break;
    }
    // One world day: every weight is 1, each value reaches its target.
    EXPECT_EQ(weather.tick(1.0f, 1.0f).has_value(), c.reported) << static_cast<int>(c.value) << " " << c.change;
  }
}

// Each value moves toward its target by step × rate of the remaining gap. At 0.125 day: rain 4 ×
// 0.125 = 0.5 of the gap, cloudiness 0.125 / 0.35 of its gap of 0.54, and wind speed 2 × 0.125 =
// 0.25 of the gap from 1 to 3.
TEST(Weather, DriftRates) {
  WorldWeather weather;
  weather.next_target_day = 100.0f;
  weather.target_rain_intensity = 1.0f;
  weather.target_cloudiness = 1.0f;
  weather.target_wind_speed = 3.0f;
  weather.tick(1.0f, 0.125f);
  EXPECT_EQ(weather.rain_intensity, 0.5f);  // 4 per day
  EXPECT_NEAR(weather.cloudiness, 0.46f + 0.54f * 0.125f / 0.35f, 1e-6f);  // 1/0.35 per day
  EXPECT_EQ(weather.wind_speed, 1.5f);  // 2 per day: a quarter of the way from 1 to 3
}

// The direction is divided by its length. A length at or below about 1.2e-7 is refused:
// 1.1920929e-7 and the vector (1e-30, 1e-30) are refused, while 2.4e-7 is accepted. A NaN or
// infinite component gives the finite-numbers error.
TEST(Weather, NormalizeWindDirection) {
  struct Case {
    float x, z;
    float ux, uz;
    const char* error;
  };
  const Case cases[] = {
      {3.0f, 4.0f, 0.6f, 0.8f, nullptr},
      {0.0f, -2.0f, 0.0f, -1.0f, nullptr},
      {0.0f, 0.0f, 0, 0, "wind direction cannot be zero"},
      {1.1920929e-7f, 0.0f, 0, 0, "wind direction cannot be zero"},
      {1e-30f, 1e-30f, 0, 0, "wind direction cannot be zero"},
      {nan, 1.0f, 0, 0, "wind direction must contain finite numbers"},
      {1.0f, -inf, 0, 0, "wind direction must contain finite numbers"},
  };
  for (const auto& c : cases) {
    const auto result = normalize_wind_direction(c.x, c.z);
    if (c.error != nullptr) {
      ASSERT_FALSE(result.has_value()) << c.x << " " << c.z;
      EXPECT_EQ(result.error(), c.error);
    } else {
      ASSERT_TRUE(result.has_value()) << c.x << " " << c.z;
      EXPECT_EQ((*result)[0], c.ux);
      EXPECT_EQ((*result)[1], c.uz);
    }
  }
  // Just above the zero limit.
  EXPECT_TRUE(normalize_wind_direction(2.4e-7f, 0.0f).has_value());
}

}  // namespace
}  // namespace orvel::net
