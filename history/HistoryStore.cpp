/*
 * Keeps the usage history in a SQLite file. Record first checks that the path still names the file
 * it opened, opens on demand, and runs Write as one IMMEDIATE transaction that adds or extends
 * each entry's samples and, once the hour has turned, thins older ones by the retention rules. A
 * damaged file is deleted with its WAL and shared-memory files and recreated once per call.
 * Database holds the connection, the file's identity, the last failure and a cache of each entry's
 * two newest samples that Write keeps in step with the file. LastWeek reads through that
 * connection; ReadHistory opens its own read-only one.
 */
#include "history/HistoryStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <utility>

namespace zentrav::history {

namespace {

// Rows of the file; a reader written against it by hand (sqlite3) sees these
// names.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS entries(id INTEGER PRIMARY KEY, path TEXT NOT NULL, user TEXT NOT NULL,"
    " unit INTEGER NOT NULL, UNIQUE(path, user));"
    "CREATE TABLE IF NOT EXISTS samples(entry INTEGER NOT NULL, time INTEGER NOT NULL, bytes INTEGER NOT "
    "NULL,"
    " warning INTEGER NOT NULL, maximum INTEGER NOT NULL, state INTEGER NOT NULL,"
    " PRIMARY KEY(entry, time)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;";

struct DatabaseFailure {
    std::string text;
    bool damaged = false;  // the file is not a database any more: make it anew
};

bool IsDamage(int code) {
    // Extended result codes carry the primary code in the low byte; only a corrupt file or one
    // that is not a database counts as damage, which Record answers by deleting the file.
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// One prepared statement, reset after every use.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : m_db(db) {
        // A failed preparation leaves the statement null; callers check Prepared before using it.
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) m_stmt = nullptr;
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    [[nodiscard]] bool Prepared() const { return m_stmt != nullptr; }
    Statement& Bind(int index, std::int64_t value) {
        sqlite3_bind_int64(m_stmt, index, value);
        return *this;
    }
    Statement& Bind(int index, const std::string& value) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the string may end before the statement
        // runs.
        sqlite3_bind_text(m_stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() { return sqlite3_step(m_stmt); }
    [[nodiscard]] std::int64_t Column(int index) const { return sqlite3_column_int64(m_stmt, index); }
    void Reset() {
        sqlite3_reset(m_stmt);
        // Bindings are cleared as well, so a parameter left unbound on the next use reads as NULL
        // rather than the previous value.
        sqlite3_clear_bindings(m_stmt);
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// The columns must come in the order time, bytes, warning, maximum, state, as every SELECT here
// lists them.
Sample SampleFromColumns(const Statement& row, int first) {
    Sample sample;
    sample.time = row.Column(first);
    sample.bytes = row.Column(first + 1);
    sample.warningBytes = row.Column(first + 2);
    sample.maximumBytes = row.Column(first + 3);
    sample.state = static_cast<EntryState>(row.Column(first + 4));
    return sample;
}

std::string ErrorText(sqlite3* db, int code) {
    // Without a connection (a failed open) only the code's generic text is available.
    return db != nullptr ? std::string(sqlite3_errmsg(db)) : std::string(sqlite3_errstr(code));
}

}  // namespace

bool EqualReadings(const Sample& a, const Sample& b) {
    return a.bytes == b.bytes && a.warningBytes == b.warningBytes && a.maximumBytes == b.maximumBytes &&
           a.state == b.state;
}

struct HistoryStore::Database {
    sqlite3* db = nullptr;
    // Identity of the file when it was opened; Record compares it with the path's current file.
    // Left 0 when fstat failed.
    ino_t inode = 0;
    dev_t device = 0;
    std::optional<DatabaseFailure> failure;  // of the last call that failed

    struct Tail {
        std::int64_t id = 0;
        int unit = 1;
        std::vector<Sample> latest;  // at most the two newest, ascending
    };
    // Per path and user; refilled from the file after a thinning.
    std::map<std::pair<std::string, std::string>, Tail> tails;

    ~Database() { sqlite3_close_v2(db); }

    // Always returns false so callers can write "succeeded || Fail(code)".
    bool Fail(int code) {
        failure = DatabaseFailure{ErrorText(db, code), IsDamage(code)};
        return false;
    }
    bool Exec(const char* sql) {
        const int code = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        return code == SQLITE_OK || Fail(code);
    }
    bool Done(Statement& statement) {
        const int code = statement.Step();
        // Reset runs whatever the outcome, so the statement can be stepped again; a returned row
        // also counts as success.
        statement.Reset();
        return code == SQLITE_DONE || code == SQLITE_ROW || Fail(code);
    }
};

HistoryStore::HistoryStore(std::string path, LogSink log, RetentionRules rules)
    : m_path(std::move(path)), m_log(std::move(log)), m_rules(rules) {}

HistoryStore::~HistoryStore() = default;

void HistoryStore::Close() { m_db.reset(); }

Status HistoryStore::Open() {
    // Created with its final mode: SQLite gives its journal files the mode
    // of the database file.
    const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // O_NOFOLLOW refuses a symbolic link at the path; the descriptor is only used to learn the
    // file's identity.
    if (fd < 0) return Failure(m_path + ": cannot be opened");
    struct stat status {};
    const bool known = ::fstat(fd, &status) == 0;
    ::close(fd);
    auto db = std::make_unique<Database>();
    if (known) {
        db->inode = status.st_ino;
        db->device = status.st_dev;
    }
    const int code =
        sqlite3_open_v2(m_path.c_str(), &db->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) {
        // The failed Database is still kept so Record can read whether the failure was damage;
        // Record closes it.
        db->Fail(code);
        m_db = std::move(db);
        return Failure(m_db->failure->text);
    }
    // Waits up to 2000 ms for another connection's lock before failing busy.
    sqlite3_busy_timeout(db->db, 2000);
    // WAL: readers beside the check's write; NORMAL: a crash may lose the
    // last check's samples, never the file.
    if (!db->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;") || !db->Exec(kSchema)) {
        m_db = std::move(db);
        return Failure(m_db->failure->text);
    }
    m_db = std::move(db);
    return {};
}

Status HistoryStore::Record(std::span<const CheckedEntry> entries, std::int64_t now) {
    // A file removed or replaced under the open connection would take the
    // samples into nowhere.
    if (m_db) {
        struct stat status {};
        // A deleted file fails stat, a replaced one has another inode or device.
        if (::stat(m_path.c_str(), &status) != 0 || status.st_ino != m_db->inode ||
            status.st_dev != m_db->device) {
            if (!m_faultLogged) m_log(m_path + " is missing or was replaced: the history starts anew");
            m_faultLogged = true;
            // Dropping the connection makes the loop below open the file now at the path.
            Close();
        }
    }
    std::string problem;
    // A second attempt only follows a damaged file that was just removed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Status done = m_db ? Status{} : Open();
        if (done) done = Write(entries, now);
        if (done) {
            m_faultLogged = false;
            return {};
        }
        problem = done.error();
        // Read before Close, which destroys the Database and its failure.
        const bool damaged = m_db && m_db->failure && m_db->failure->damaged;
        Close();
        // Other failures (busy, full disk) are not retried; this pass's samples are dropped.
        if (!damaged) break;
        if (!m_faultLogged) m_log(m_path + " is damaged (" + problem + "): the history starts anew");
        m_faultLogged = true;
        // The WAL and shared-memory files go too, so the new database does not pick up the damaged
        // one's journal.
        for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((m_path + suffix).c_str());
    }
    // Logged once per run of failures; a later success clears the flag so the next fault is logged
    // again.
    if (!m_faultLogged) m_log(m_path + ": the samples of this check are not kept (" + problem + ")");
    m_faultLogged = true;
    return Failure(problem);
}

Status HistoryStore::Write(std::span<const CheckedEntry> entries, std::int64_t now) {
    Database& d = *m_db;
    // Rolls back so a failed pass leaves none of its rows; the rollback's own result is ignored.
    const auto failed = [&d]() -> Status {
        const std::string text = d.failure ? d.failure->text : std::string("unknown failure");
        (void)sqlite3_exec(d.db, "ROLLBACK", nullptr, nullptr, nullptr);
        return Failure(text);
    };
    // IMMEDIATE takes the write lock at the start, so a busy file fails here rather than midway
    // through the pass.
    if (!d.Exec("BEGIN IMMEDIATE")) return Failure(d.failure->text);

    Statement findEntry(d.db, "SELECT id, unit FROM entries WHERE path = ?1 AND user = ?2");
    Statement addEntry(d.db, "INSERT INTO entries(path, user, unit) VALUES(?1, ?2, ?3)");
    Statement setUnit(d.db, "UPDATE entries SET unit = ?2 WHERE id = ?1");
    Statement latest(d.db,
                     "SELECT time, bytes, warning, maximum, state FROM samples WHERE entry = ?1"
                     " ORDER BY time DESC LIMIT 2");
    // A sample at an existing entry and time replaces that row, as with two passes in the same
    // second.
    Statement insert(d.db, "INSERT OR REPLACE INTO samples VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    Statement move(d.db, "UPDATE samples SET time = ?3 WHERE entry = ?1 AND time = ?2");
    for (const Statement* s : {&findEntry, &addEntry, &setUnit, &latest, &insert, &move})
        if (!s->Prepared()) {
            d.Fail(sqlite3_errcode(d.db));
            return failed();
        }

    for (const CheckedEntry& entry : entries) {
        auto key = std::make_pair(entry.key.path, entry.key.user);
        auto found = d.tails.find(key);
        // First sight of this entry on this connection (or after a thinning): its id, unit and two
        // newest samples come from the file, adding the entry when it is unknown.
        if (found == d.tails.end()) {
            Database::Tail tail;
            findEntry.Bind(1, entry.key.path).Bind(2, entry.key.user);
            int code = findEntry.Step();
            if (code == SQLITE_ROW) {
                tail.id = findEntry.Column(0);
                tail.unit = static_cast<int>(findEntry.Column(1));
            }
            findEntry.Reset();
            if (code == SQLITE_DONE) {
                addEntry.Bind(1, entry.key.path).Bind(2, entry.key.user).Bind(3, entry.unit);
                if (!d.Done(addEntry)) return failed();
                // The new row's id, since the entry is added on this connection.
                tail.id = sqlite3_last_insert_rowid(d.db);
                tail.unit = entry.unit;
            } else if (code != SQLITE_ROW) {
                d.Fail(code);
                return failed();
            }
            latest.Bind(1, tail.id);
            while ((code = latest.Step()) == SQLITE_ROW)
                tail.latest.insert(tail.latest.begin(), SampleFromColumns(latest, 0));
            latest.Reset();
            if (code != SQLITE_DONE) {
                d.Fail(code);
                return failed();
            }
            found = d.tails.emplace(std::move(key), std::move(tail)).first;
        }
        Database::Tail& tail = found->second;
        if (tail.unit != entry.unit) {
            setUnit.Bind(1, tail.id).Bind(2, entry.unit);
            if (!d.Done(setUnit)) return failed();
            tail.unit = entry.unit;
        }
        const Sample& sample = entry.sample;
        std::vector<Sample>& last = tail.latest;
        // Example: cached samples at 100 and 200 with equal readings and a new equal one at 300
        // move row 200 to 300, leaving rows 100 and 300. The later-time test keeps a clock set
        // back from moving a row behind its predecessor.
        const bool flat = last.size() == 2 && EqualReadings(last[0], last[1]) &&
                          EqualReadings(last[1], sample) && sample.time > last[1].time;
        if (flat) {
            move.Bind(1, tail.id).Bind(2, last[1].time).Bind(3, sample.time);
            if (!d.Done(move)) return failed();
            last[1].time = sample.time;
            continue;
        }
        insert.Bind(1, tail.id)
            .Bind(2, sample.time)
            .Bind(3, sample.bytes)
            .Bind(4, sample.warningBytes)
            .Bind(5, sample.maximumBytes)
            .Bind(6, static_cast<std::int64_t>(sample.state));
        if (!d.Done(insert)) return failed();
        if (!last.empty() && last.back().time >= sample.time) {
            last.clear();  // a clock set back: the next samples start a new stretch
        }
        last.push_back(sample);
        // Only the two newest are kept, as the flat-stretch test needs.
        if (last.size() > 2) last.erase(last.begin());
    }

    // Thinning, once an hour, in the same transaction.
    Statement pruned(d.db, "SELECT value FROM meta WHERE name = 'pruned'");
    std::int64_t lastPruned = 0;
    if (!pruned.Prepared()) {
        d.Fail(sqlite3_errcode(d.db));
        return failed();
    }
    // No stored mark reads as 0, which PruneWindows treats as the first thinning.
    if (pruned.Step() == SQLITE_ROW) lastPruned = pruned.Column(0);
    pruned.Reset();
    if (PruneDue(lastPruned, now)) {
        Statement ids(d.db, "SELECT id FROM entries");
        Statement times(
            d.db, "SELECT time FROM samples WHERE entry = ?1 AND time >= ?2 AND time < ?3 ORDER BY time");
        Statement drop(d.db, "DELETE FROM samples WHERE entry = ?1 AND time = ?2");
        Statement mark(d.db, "INSERT OR REPLACE INTO meta VALUES('pruned', ?1)");
        for (const Statement* s : {&ids, &times, &drop, &mark})
            if (!s->Prepared()) {
                d.Fail(sqlite3_errcode(d.db));
                return failed();
            }
        std::vector<std::int64_t> entryIds;
        while (ids.Step() == SQLITE_ROW) entryIds.push_back(ids.Column(0));
        ids.Reset();
        const std::vector<TimeRange> windows = PruneWindows(lastPruned, now, m_rules);
        for (std::int64_t id : entryIds) {
            for (const TimeRange& window : windows) {
                std::vector<std::int64_t> found;
                times.Bind(1, id).Bind(2, window.from).Bind(3, window.to);
                int code;
                while ((code = times.Step()) == SQLITE_ROW) found.push_back(times.Column(0));
                times.Reset();
                if (code != SQLITE_DONE) {
                    d.Fail(code);
                    return failed();
                }
                for (std::size_t index : SamplesToDrop(found, now, m_rules)) {
                    drop.Bind(1, id).Bind(2, found[index]);
                    if (!d.Done(drop)) return failed();
                }
            }
        }
        mark.Bind(1, now);
        if (!d.Done(mark)) return failed();
        // Dropped rows may be cached ones, so every entry reloads on its next sample.
        d.tails.clear();
    }
    // A failed commit is rolled back too, so the pass is dropped whole.
    if (!d.Exec("COMMIT")) return failed();
    return {};
}

std::vector<Sample> HistoryStore::LastWeek(const EntryKey& key, std::int64_t now) {
    // Opens lazily like Record; a failed open is discarded so the next call tries again.
    if (!m_db && !Open()) {
        Close();
        return {};
    }
    Statement read(m_db->db,
                   "SELECT time, bytes, warning, maximum, state FROM samples WHERE entry = ("
                   "SELECT id FROM entries WHERE path = ?1 AND user = ?2) AND time >= ?3 ORDER BY time");
    std::vector<Sample> samples;
    // A read error ends the loop below quietly, returning the samples read before it.
    if (!read.Prepared()) return samples;
    // A day more than the span: the size each point starts from.
    read.Bind(1, key.path).Bind(2, key.user).Bind(3, now - 8 * kDay);
    while (read.Step() == SQLITE_ROW) samples.push_back(SampleFromColumns(read, 0));
    return samples;
}

Result<EntryHistory> ReadHistory(const std::string& path, const EntryKey& key, std::int64_t since) {
    // Closes the connection on every return path below.
    struct Connection {
        sqlite3* db = nullptr;
        ~Connection() { sqlite3_close_v2(db); }
    } connection;
    int code =
        sqlite3_open_v2(path.c_str(), &connection.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) return Failure(path + ": " + ErrorText(connection.db, code));
    sqlite3_busy_timeout(connection.db, 2000);
    EntryHistory history;
    Statement entry(connection.db, "SELECT id, unit FROM entries WHERE path = ?1 AND user = ?2");
    if (!entry.Prepared())
        return Failure(path + ": " + ErrorText(connection.db, sqlite3_errcode(connection.db)));
    entry.Bind(1, key.path).Bind(2, key.user);
    code = entry.Step();
    // An unknown entry is an empty history, not a failure.
    if (code == SQLITE_DONE) return history;
    if (code != SQLITE_ROW) return Failure(path + ": " + ErrorText(connection.db, code));
    const std::int64_t id = entry.Column(0);
    history.unit = static_cast<int>(entry.Column(1));
    Statement samples(
        connection.db,
        "SELECT time, bytes, warning, maximum, state FROM samples WHERE entry = ?1 AND time >= ("
        "SELECT coalesce(max(time), ?2) FROM samples WHERE entry = ?1 AND time < ?2) ORDER BY time");
    if (!samples.Prepared())
        return Failure(path + ": " + ErrorText(connection.db, sqlite3_errcode(connection.db)));
    samples.Bind(1, id).Bind(2, since);
    while ((code = samples.Step()) == SQLITE_ROW) history.samples.push_back(SampleFromColumns(samples, 0));
    if (code != SQLITE_DONE) return Failure(path + ": " + ErrorText(connection.db, code));
    return history;
}

}  // namespace zentrav::history
