// LogThrottle: lets one log entry of a recurring failure through per
// interval and counts the ones it holds back, so a fault that repeats in a
// server loop (a failing poll, a send that keeps failing) cannot flood the
// log while still leaving a trace every interval.
#pragma once

#include <chrono>

namespace zentrav::service {

class LogThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit LogThrottle(Clock::duration interval = std::chrono::minutes(1)) : m_interval(interval) {}

    // True when an entry may be written at now. Then heldBack (when given)
    // gets how many were held back since the last one written.
    bool Allow(Clock::time_point now, long* heldBack = nullptr) {
        if (m_logged && now - m_last < m_interval) {
            ++m_heldBack;
            return false;
        }
        if (heldBack != nullptr) *heldBack = m_heldBack;
        m_logged = true;
        m_last = now;
        m_heldBack = 0;
        return true;
    }

private:
    Clock::duration m_interval;
    Clock::time_point m_last{};
    bool m_logged = false;
    long m_heldBack = 0;
};

}  // namespace zentrav::service
