/*
 * Keeps the service's counters in one CounterValues under a single mutex; each recorder locks,
 * updates and returns, and Read hands out a copy. Alongside the counters, a journal of measured
 * entries fills only while KeepJournal(true) is in force, and TakeMeasured drains it whole.
 */
#include "metrics/ServiceCounters.h"

namespace zentrav::metrics {

// Command, and any value outside the listed ones, is named "command".
std::string_view ChannelName(Channel channel) {
    switch (channel) {
        case Channel::Mail:
            return "mail";
        case Channel::Popup:
            return "popup";
        case Channel::Command:
            break;
    }
    return "command";
}

// Report, and any value outside the listed ones, is named "report".
std::string_view NoticeKindName(NoticeKind kind) {
    switch (kind) {
        case NoticeKind::Warning:
            return "warning";
        case NoticeKind::Over:
            return "over";
        case NoticeKind::Release:
            return "release";
        case NoticeKind::Repeat:
            return "repeat";
        case NoticeKind::Report:
            break;
    }
    return "report";
}

void ServiceCounters::TickDone(double seconds, bool failed) {
    std::lock_guard guard(m_lock);
    ++m_values.ticks;
    if (failed) ++m_values.tickErrors;
    m_values.tickSecondsSum += seconds;
    // Buckets are not cumulative. Only the first bound the duration does not exceed is counted, so
    // a duration equal to a bound counts in that bucket, and one beyond every bound goes to
    // tickOverflow.
    for (std::size_t i = 0; i < TickBuckets.size(); ++i) {
        if (seconds <= TickBuckets[i]) {
            ++m_values.tickBucketCounts[i];
            return;
        }
    }
    ++m_values.tickOverflow;
}

void ServiceCounters::Notice(Channel channel, NoticeKind kind, NoticeResult result) {
    std::lock_guard guard(m_lock);
    // Indexed by channel, then kind, then 0 for Ok and 1 for any other result.
    ++m_values.notices[static_cast<std::size_t>(channel)][static_cast<std::size_t>(kind)]
                      [result == NoticeResult::Ok ? 0 : 1];
}

void ServiceCounters::SetAdminConnections(std::int64_t open) {
    std::lock_guard guard(m_lock);
    m_values.adminConnections = open;
}

void ServiceCounters::AdminRequest(std::string_view request) {
    std::lock_guard guard(m_lock);
    auto it = m_values.adminRequests.find(request);
    // A request name seen for the first time starts at 0 and is then raised to 1.
    if (it == m_values.adminRequests.end()) it = m_values.adminRequests.emplace(request, 0).first;
    ++it->second;
}

void ServiceCounters::EntryMeasured(std::string_view userName, std::string_view path, bool directory) {
    std::lock_guard guard(m_lock);
    ++m_values.measuredEntries;
    // The count always rises; the journal copy is kept only while a publisher has asked for it.
    if (m_keepJournal) m_measured.push_back({std::string(userName), std::string(path), directory});
}

void ServiceCounters::KeepJournal(bool keep) {
    std::lock_guard guard(m_lock);
    m_keepJournal = keep;
    if (!keep) m_measured.clear();
}

CounterValues ServiceCounters::Read() const {
    std::lock_guard guard(m_lock);
    return m_values;
}

std::vector<MeasuredEntry> ServiceCounters::TakeMeasured() {
    std::lock_guard guard(m_lock);
    std::vector<MeasuredEntry> taken;
    // Swapping hands over the whole journal and leaves an empty one, so each measurement is taken
    // once.
    taken.swap(m_measured);
    return taken;
}

ServiceCounters& Counters() {
    // A function-local static, built on the first call and shared by every caller.
    static ServiceCounters counters;
    return counters;
}

}  // namespace zentrav::metrics
