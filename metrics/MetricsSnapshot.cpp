/*
 * Turns each tick's quota rows into an immutable snapshot that scrape threads read. Publish first
 * drains the measurement journal of ServiceCounters into m_known and stamps the rows measured. It
 * then walks the table, probes rows no pass measured, and builds cached label text and one
 * EntrySample per distinct label set. Finally it drops m_known entries for rows no longer listed
 * and swaps the new snapshot in under m_swapLock. Current and LastTick serve other threads, and
 * TickFinished records the tick loop's progress.
 */
#include "metrics/MetricsSnapshot.h"

#include <unordered_set>

#include "core/QuotaEntry.h"
#include "core/jcode.h"
#include "measure/MonitoredEntry.h"

namespace zentrav::metrics {
namespace {

// Bytes per unit code: 0 scales by 2^30, 1 by 2^20 and 2 by 2^10, so a cell of 5 with unit code 2
// comes out as 5120 bytes.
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

std::optional<double> Bytes(const StoredNumber& cell, std::optional<std::int64_t> unit) {
    const auto value = cell.Value(CellNumber);
    // Empty when either the size cell or the unit cell holds no whole number.
    if (!value || !unit) return std::nullopt;
    return static_cast<double>(*value) * UnitBytes(*unit);
}

double UnixSeconds(std::chrono::system_clock::time_point at) {
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}

// Missing has no kind of its own and renders as "unknown"; Publish prefers the kind the path last
// had.
std::string_view KindLabel(PathState state) {
    switch (state) {
        case PathState::Directory:
            return "directory";
        case PathState::NotDirectory:
            return "file";
        case PathState::Missing:
            break;
    }
    return "unknown";
}

}  // namespace

// Missing only when the entry does not exist; anything that exists but is not a plain directory
// counts as NotDirectory.
PathState ProbePath(const std::string& path) {
    const measure::MonitoredEntry entry(path);
    if (!entry.Exists()) return PathState::Missing;
    return entry.IsPlainDirectory() ? PathState::Directory : PathState::NotDirectory;
}

std::string LabelValue(std::string_view euc) { return EscapeLabel(EucToUtf8(euc)); }

// Each backslash, quote or line feed grows by one byte, so a"b becomes a\"b; the reserve leaves
// room for eight such escapes before a reallocation.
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

// An empty probe falls back to ProbePath. m_lastTick starts at construction so LastTick reads as
// recent before any tick ends, and the journal is switched on so the first Publish sees the
// measurements made since.
SnapshotPublisher::SnapshotPublisher(ServiceCounters& counters, PathProbe probe)
    : m_counters(counters),
      m_probe(probe ? std::move(probe) : PathProbe(ProbePath)),
      m_current(std::make_shared<MetricsSnapshot>()),
      m_lastTick(SteadyClock::now().time_since_epoch().count()) {
    m_counters.KeepJournal(true);
}

// Switching the journal off also clears it, so the counters stop collecting entries nobody takes.
SnapshotPublisher::~SnapshotPublisher() { m_counters.KeepJournal(false); }

void SnapshotPublisher::Publish(const RecordTable& quota, std::chrono::system_clock::time_point now) {
    const double nowSeconds = UnixSeconds(now);
    // Each publish gets a new generation; comparing Known::measured and Known::listed against it
    // tells whether this call saw a row.
    ++m_generation;
    for (MeasuredEntry& measured : m_counters.TakeMeasured()) {
        // The NUL separator keeps user "ab" with path "c" apart from user "a" with path "bc".
        std::string key = measured.userName + '\0' + measured.path;
        auto it = m_known.find(key);
        if (it == m_known.end()) {
            Known fresh;
            fresh.user = LabelValue(measured.userName);
            fresh.path = LabelValue(measured.path);
            it = m_known.emplace(std::move(key), std::move(fresh)).first;
        }
        Known& k = it->second;
        k.state = measured.directory ? PathState::Directory : PathState::NotDirectory;
        k.lastMeasured = nowSeconds;
        k.measured = m_generation;
    }

    const QuotaRowReader rows(quota);
    auto snapshot = std::make_shared<MetricsSnapshot>();
    snapshot->entries.reserve(static_cast<std::size_t>(quota.RowCount()));
    std::unordered_set<std::string_view> labelSets;
    labelSets.reserve(m_known.size());
    std::string key;
    // Table rows are numbered from 1 to RowCount inclusive.
    for (int row = 1; row <= quota.RowCount(); ++row) {
        const QuotaEntry entry = rows.Row(row);
        key = entry.userName;
        key += '\0';
        key += entry.path;
        auto known = m_known.find(key);
        if (known == m_known.end()) {
            Known fresh;
            fresh.user = LabelValue(entry.userName);
            fresh.path = LabelValue(entry.path);
            known = m_known.emplace(key, std::move(fresh)).first;
        }
        Known& k = known->second;
        // A row this tick did not measure (skipped as missing, or no pass
        // ran) is looked at once per publish.
        if (k.measured != m_generation && k.listed != m_generation) k.state = m_probe(entry.path);
        // Marking the row listed after the probe means a repeated row with the same key is not
        // probed twice, and it survives the erase below.
        k.listed = m_generation;

        // The kind a missing path had when it last existed in this run.
        const std::string_view kind =
            k.state == PathState::Missing && !k.kind.empty() ? k.kind : KindLabel(k.state);
        const bool ownerBased = entry.ownerBased.IsOn();
        // The label text is rebuilt only when it is first needed or when owner_based or the kind
        // changed, so an unchanged row reuses the cached string.
        if (k.labels.empty() || k.ownerBased != ownerBased || kind != k.kind) {
            k.ownerBased = ownerBased;
            k.kind = kind;
            k.labels = "user=\"" + k.user + "\",path=\"" + k.path + "\",kind=\"" + std::string(kind) + '"' +
                       (ownerBased ? ",owner_based=\"true\"" : ",owner_based=\"false\"");
        }
        // Node-based map: the labels stay where they are while this runs.
        if (!labelSets.insert(k.labels).second) continue;

        // A later row with the same labels was skipped above, so only the first in table order
        // gets a sample.
        EntrySample sample;
        sample.labels = k.labels;
        // One unit cell scales all three sizes of the row.
        const auto unit = entry.unit.Value(CellNumber);
        sample.usedBytes = Bytes(entry.currentSize, unit);
        sample.warningBytes = Bytes(entry.warningSize, unit);
        sample.limitBytes = Bytes(entry.maximum, unit);
        const bool over = entry.over.IsOn();
        // Over takes precedence over warned: a row flagged both reports Over.
        sample.state = over                  ? EntryState::Over
                       : entry.warned.IsOn() ? EntryState::Warning
                                             : EntryState::Normal;
        // The check cycle keeps an over directory restricted while
        // security_flg asks for it; file entries are never over.
        sample.writeRestricted = k.kind == "directory" && over && entry.restrictWrites.IsOn();
        sample.path = k.state;
        sample.lastMeasured = k.lastMeasured;
        // Without a forecast source, daysUntilFull stays empty.
        if (m_forecasts) sample.daysUntilFull = m_forecasts(entry.userName, entry.path);
        snapshot->entries.push_back(std::move(sample));
    }
    // Forget the rows no longer listed: a row written again later has no
    // measurement time until it is measured anew.
    std::erase_if(m_known, [this](const auto& item) { return item.second.listed != m_generation; });

    // Swapping moves the old snapshot into previous; a scrape still holding it keeps it alive
    // through its own shared_ptr.
    std::shared_ptr<const MetricsSnapshot> previous = std::move(snapshot);
    {
        std::lock_guard guard(m_swapLock);
        m_current.swap(previous);
    }
    // previous is freed here, outside the lock a scrape takes.
}

void SnapshotPublisher::TickFinished(SteadyClock::time_point at) {
    // The raw tick count is stored so an atomic can carry it; LastTick rebuilds the time point
    // from the same count.
    m_lastTick.store(at.time_since_epoch().count());
}

// Copies the pointer under the lock, so the caller keeps that snapshot even after later publishes
// swap it out.
std::shared_ptr<const MetricsSnapshot> SnapshotPublisher::Current() const {
    std::lock_guard guard(m_swapLock);
    return m_current;
}

SnapshotPublisher::SteadyClock::time_point SnapshotPublisher::LastTick() const {
    return SteadyClock::time_point(SteadyClock::duration(m_lastTick.load()));
}

}  // namespace zentrav::metrics
