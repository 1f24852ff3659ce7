// Time as the service sees it: a wall clock that tests replace, and the naive
// local date-time in which schedules are stored ("yyyy/mm/dd hh:mm:ss").
//
// Due times are kept and compared as local calendar values without a time
// zone, the way the environment table stores them: adding a day keeps the
// clock time across a daylight-saving change, and a stored due time means the
// same wall-clock moment after a restart.
#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

namespace zentrav::service {

using WallClock = std::function<std::chrono::system_clock::time_point()>;
using LocalDateTime = std::chrono::local_seconds;

inline WallClock SystemWallClock() {
    return [] { return std::chrono::system_clock::now(); };
}

// The local calendar value of an instant (seconds truncated).
inline LocalDateTime ToLocal(std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    std::time_t seconds = system_clock::to_time_t(time_point_cast<std::chrono::seconds>(instant));
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return local_days{year{parts.tm_year + 1900} / (parts.tm_mon + 1) / parts.tm_mday} +
           hours{parts.tm_hour} + minutes{parts.tm_min} + std::chrono::seconds{parts.tm_sec};
}

// The instant a local calendar value names (mktime decides daylight saving).
inline std::chrono::system_clock::time_point FromLocal(LocalDateTime local) {
    using namespace std::chrono;
    auto day = floor<days>(local);
    year_month_day date{day};
    hh_mm_ss time{local - day};
    std::tm parts{};
    parts.tm_year = static_cast<int>(date.year()) - 1900;
    parts.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    parts.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    parts.tm_hour = static_cast<int>(time.hours().count());
    parts.tm_min = static_cast<int>(time.minutes().count());
    parts.tm_sec = static_cast<int>(time.seconds().count());
    parts.tm_isdst = -1;
    return system_clock::from_time_t(std::mktime(&parts));
}

inline LocalDateTime MakeLocal(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    using namespace std::chrono;
    return local_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

// "yyyy/mm/dd hh:mm:ss"; with zeroSeconds the seconds are written as "00".
inline std::string FormatDateTime(LocalDateTime local, bool zeroSeconds = false) {
    using namespace std::chrono;
    auto day = floor<days>(local);
    year_month_day date{day};
    hh_mm_ss time{local - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d/%02u/%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  zeroSeconds ? 0 : static_cast<int>(time.seconds().count()));
    return text;
}

// "yyyymmdd", the name of a day's log file.
inline std::string FormatDay(LocalDateTime local) {
    using namespace std::chrono;
    year_month_day date{floor<days>(local)};
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

}  // namespace zentrav::service
