/*
 * Turns the quota table and the measurements reported through ServiceCounters into immutable
 * MetricsSnapshot objects that scrapes read without touching the table. Publish first takes the
 * entries measured since the last call and merges them into m_known, keyed by user name and path.
 * It then walks the quota rows to build a fresh list of samples and swaps it in under m_swapLock,
 * which Current also takes. TickFinished and LastTick keep the end time of the last tick in an
 * atomic, so a health check needs no lock. The constructor turns the counters' journal on and the
 * destructor turns it off, so measurements are recorded only while a publisher exists.
 */
#include "metrics/MetricsSnapshot.h"

#include <unordered_set>

#include "core/QuotaEntry.h"
#include "core/WholeNumber.h"
#include "core/jcode.h"

namespace zentrav::metrics {
namespace {

// Cells are read as the check cycle reads them: blanks around the digits
// allowed.
constexpr WholeNumberRule kCellNumber{WholeNumberRule::Blanks::Around};

// Scale factor for a unit code: 0 gives 2^30, 1 gives 2^20, 2 gives 2^10, and every other code,
// negatives included, gives 1.
double UnitBytes(std::int64_t code) {
    switch (code) {
        case 0:
            return 1073741824.0;
        case 1:
            return 1048576.0;
        case 2:
            return 1024.0;
        default:
            return 1.0;  // Byte, and any other code, as the measurement counts it
    }
}

// Empty when the cell does not parse under kCellNumber or the unit cell did not; for example a
// cell of " 5 " with unit 2 gives 5 × 1024 = 5120.
std::optional<double> Bytes(const StoredNumber& cell, std::optional<std::int64_t> unit) {
    const auto value = cell.Value(kCellNumber);
    if (!value || !unit) return std::nullopt;
    return static_cast<double>(*value) * UnitBytes(*unit);
}

// Fractional seconds since the system clock's epoch, the form the timestamp samples carry.
double UnixSeconds(std::chrono::system_clock::time_point at) {
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}

}  // namespace

// Converts the stored EUC-JP bytes to UTF-8 first, then escapes them, so the escapes apply to the
// converted text.
std::string LabelValue(std::string_view euc) { return EscapeLabel(EucToUtf8(euc)); }

// Only backslash, double quote and line feed are escaped; every other byte, including each byte of
// a multibyte UTF-8 character, is copied unchanged.
std::string EscapeLabel(std::string_view utf8) {
    std::string escaped;
    escaped.reserve(utf8.size() + 8);
    for (const char c : utf8) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '"':
                escaped += "\\\"";
                break;
            case '\n':
                escaped += "\\n";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// m_lastTick starts at construction time, so LastTick has a value before any tick finishes.
SnapshotPublisher::SnapshotPublisher(ServiceCounters& counters)
    : m_counters(counters),
      m_current(std::make_shared<MetricsSnapshot>()),
      m_lastTick(SteadyClock::now().time_since_epoch().count()) {
    m_counters.KeepJournal(true);
}

SnapshotPublisher::~SnapshotPublisher() { m_counters.KeepJournal(false); }

void SnapshotPublisher::Publish(const RecordTable& quota, std::chrono::system_clock::time_point now) {
    const double nowSeconds = UnixSeconds(now);
    for (MeasuredEntry& measured : m_counters.TakeMeasured()) {
        // The NUL between the two parts keeps user "ab" with path "c" apart from user "a" with
        // path "bc".
        std::string key = measured.userName + '\0' + measured.path;
        auto it = m_known.find(key);
        if (it == m_known.end()) {
            // Labels are converted and escaped once, when a user and path are first measured;
            // later measurements only update kind and time.
            Known fresh{LabelValue(measured.userName), LabelValue(measured.path), false, 0};
            it = m_known.emplace(std::move(key), std::move(fresh)).first;
        }
        it->second.directory = measured.directory;
        it->second.lastMeasured = nowSeconds;
    }

    auto snapshot = std::make_shared<MetricsSnapshot>();
    snapshot->entries.reserve(static_cast<std::size_t>(quota.RowCount()));
    std::unordered_map<std::string, Known> stillListed;
    std::unordered_set<std::string> labelSets;
    // Rows are numbered from 1.
    for (int row = 1; row <= quota.RowCount(); ++row) {
        const QuotaEntry entry = QuotaEntryFromRow(quota, row);
        std::string key = entry.userName + '\0' + entry.path;
        auto known = m_known.find(key);
        if (known == m_known.end()) {
            // Listed again further down the table, or never measured.
            known = stillListed.find(key);
            // A row with no measurement on record yields no sample.
            if (known == stillListed.end()) continue;
        } else {
            // If the key is already in stillListed, emplace leaves it there and returns the
            // existing element.
            known = stillListed.emplace(std::move(key), std::move(known->second)).first;
        }
        const Known& k = known->second;

        EntrySample sample;
        sample.labels.reserve(k.user.size() + k.path.size() + 64);
        sample.labels += "user=\"";
        sample.labels += k.user;
        sample.labels += "\",path=\"";
        sample.labels += k.path;
        sample.labels += k.directory ? "\",kind=\"directory\"" : "\",kind=\"file\"";
        sample.labels += entry.ownerBased.IsOn() ? ",owner_based=\"true\"" : ",owner_based=\"false\"";
        // A label set already emitted in this snapshot is skipped, so each series appears once.
        if (!labelSets.insert(sample.labels).second) continue;

        const auto unit = entry.unit.Value(kCellNumber);
        sample.usedBytes = Bytes(entry.currentSize, unit);
        sample.warningBytes = Bytes(entry.warningSize, unit);
        sample.limitBytes = Bytes(entry.maximum, unit);
        // Over wins over Warning, and Warning over Normal, when both flags are on.
        sample.state = entry.over.IsOn()     ? EntryState::Over
                       : entry.warned.IsOn() ? EntryState::Warning
                                             : EntryState::Normal;
        // The check cycle keeps an over directory restricted while
        // security_flg asks for it; file entries are never over.
        sample.writeRestricted = k.directory && entry.over.IsOn() && entry.restrictWrites.IsOn();
        sample.lastMeasured = k.lastMeasured;
        snapshot->entries.push_back(std::move(sample));
    }
    // Keys that matched no row are dropped here, so an entry removed from the table also leaves
    // the next snapshots.
    m_known = std::move(stillListed);  // forget the rows no longer listed

    // previous takes the new snapshot and, after the swap, holds the old one; scrapes that already
    // hold the old one keep it alive.
    std::shared_ptr<const MetricsSnapshot> previous = std::move(snapshot);
    {
        std::lock_guard guard(m_swapLock);
        m_current.swap(previous);
    }
    // previous is freed here, outside the lock a scrape takes.
}

void SnapshotPublisher::TickFinished(SteadyClock::time_point at) {
    // Stored as a raw count of steady-clock ticks so the atomic holds a plain integer.
    m_lastTick.store(at.time_since_epoch().count());
}

// The copy of the shared pointer is taken under the lock; the caller can then read the snapshot
// for as long as it likes.
std::shared_ptr<const MetricsSnapshot> SnapshotPublisher::Current() const {
    std::lock_guard guard(m_swapLock);
    return m_current;
}

SnapshotPublisher::SteadyClock::time_point SnapshotPublisher::LastTick() const {
    return SteadyClock::time_point(SteadyClock::duration(m_lastTick.load()));
}

}  // namespace zentrav::metrics
