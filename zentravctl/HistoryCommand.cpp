/*
 * Runs the history subcommand. It turns a --since argument into a Unix time, reads the whole user
 * table to find the quota entry for a path, and asks the service for that entry's size samples
 * since then. It prints them either as one JSON line or as plain text. HistoryJson builds the one
 * document that both outputs are drawn from, so the text lines reuse its formatted times and state
 * names.
 */
#include "zentravctl/HistoryCommand.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <ostream>

#include "core/QuotaEntry.h"
#include "core/SizeUnit.h"
#include "core/TableFields.h"
#include "core/WholeNumber.h"
#include "core/jcode.h"
#include "core/records.h"

namespace zentrav::ctl {

namespace {

// Formats in UTC whatever the local zone is; the 32-byte buffer holds the 20 characters plus the
// terminator.
std::string Rfc3339(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Sample states: 2 is over, 1 is warning, and any other value is normal.
const char* StateName(int state) { return state == 2 ? "over" : state == 1 ? "warning" : "normal"; }

}  // namespace

// Three forms are accepted. An age with suffix m, h or d counts back from now, so 24h gives now
// minus 86400. A bare number is taken as Unix seconds. Anything holding a dash is read as a local
// date.
Result<std::int64_t> HistorySince(std::string_view text, std::int64_t now) {
    if (text.empty()) return Failure("no time given");
    const char last = text.back();
    if (last == 'h' || last == 'd' || last == 'm') {
        const auto amount = ParseWholeNumber(text.substr(0, text.size() - 1), {});
        if (!amount || *amount < 0)
            return Failure("\"" + std::string(text) + "\" is not an age such as 24h or 30d");
        const std::int64_t unit = last == 'd' ? 86400 : last == 'h' ? 3600 : 60;
        return now - *amount * unit;
    }
    if (text.find('-') == std::string_view::npos) {
        const auto seconds = ParseWholeNumber(text, {});
        if (!seconds) return Failure("\"" + std::string(text) + "\" is not a time");
        return *seconds;
    }
    std::tm parts{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    const std::string copy(text);
    const int read =
        std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second);
    // sscanf returns how many fields it filled: 3 is a date alone, 5 adds hours and minutes, and 6
    // adds seconds. A count of 4 (an hour with no minutes) or fewer than 3 is refused, and fields
    // left unread stay 0.
    if (read != 3 && read < 5) return Failure("\"" + copy + "\" is not YYYY-MM-DD[THH:MM[:SS]]");
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // -1 lets mktime decide whether daylight saving applies, so the text is read as local
    // wall-clock time.
    parts.tm_isdst = -1;
    const std::time_t local = std::mktime(&parts);
    if (local == static_cast<std::time_t>(-1)) return Failure("\"" + copy + "\" is not a time");
    return static_cast<std::int64_t>(local);
}

Json HistoryJson(const std::string& pathEuc, const std::string& userEuc, int unit,
                 const std::vector<protocol::HistoryPoint>& points) {
    Json doc = Json::object();
    doc["path"] = EucToUtf8(pathEuc);
    doc["user"] = EucToUtf8(userEuc);
    doc["unit"] = UnitName(unit);
    doc["samples"] = Json::array();
    for (const protocol::HistoryPoint& p : points)
        doc["samples"].push_back(Json{{"time", Rfc3339(p.time)},
                                      {"unix", p.time},
                                      {"bytes", p.bytes},
                                      {"warning_bytes", p.warningBytes},
                                      {"maximum_bytes", p.maximumBytes},
                                      {"state", StateName(p.state)}});
    return doc;
}

int RunHistory(const std::string& pathUtf8, const std::string* since, bool json,
               const protocol::ClientOptions& options, std::ostream& out, std::ostream& err) {
    // A failure reaching the service or finding the entry exits with status 1; a bad --since exits
    // with 2 after pointing at the help.
    const auto refuse = [&err](const std::string& why) {
        err << "zentravctl: " << why << "\n";
        return 1;
    };
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Without --since, the history covers the last 24 hours.
    std::int64_t from = now - 86400;
    if (since) {
        const Result<std::int64_t> parsed = HistorySince(*since, now);
        if (!parsed) {
            err << "zentravctl: --since: " << parsed.error() << "\nTry 'zentravctl --help'.\n";
            return 2;
        }
        from = parsed.value();
    }
    // Table paths are held in EUC, so the argument is converted before the comparison below.
    const std::string path = Utf8ToEuc(pathUtf8);
    const std::string server = options.server + ":" + std::to_string(options.port);
    protocol::AdminClient client(options);
    RecordTable quota;
    SetUpProtectedTable(quota);
    DefineFields(quota, QuotaFields);
    const protocol::ReadResult table = client.ReadTable(protocol::TableKind::User, quota);
    if (!table.Complete()) return refuse("cannot read the entries of the service at " + server);
    std::optional<QuotaEntry> entry;
    // Rows are numbered from 1, and the scan stops at the first row whose path matches exactly.
    for (int row = 1; row <= quota.RowCount() && !entry; ++row)
        if (QuotaEntry e = QuotaEntryFromRow(quota, row); e.path == path) entry = std::move(e);
    if (!entry) return refuse("no entry for " + pathUtf8);
    const protocol::HistoryResult read = client.ReadHistory(entry->path, entry->userName, from);
    // A service that times out on this request is taken as one that keeps no history, and it gets
    // its own message.
    if (read.status == protocol::ExchangeStatus::TimedOut)
        return refuse("the service at " + server + " keeps no history (it did not answer \"read history\")");
    if (!read.Complete()) return refuse("the history could not be read from the service at " + server);
    // An entry whose unit holds no value is reported in unit 1.
    const int unit = static_cast<int>(entry->unit.Value().value_or(1));
    const Json doc = HistoryJson(entry->path, entry->userName, unit, read.points);
    if (json) {
        out << JsonText(doc, false) << "\n";
        return 0;
    }
    for (const Json& sample : doc["samples"])
        out << sample["time"].get<std::string>() << "  " << sample["bytes"].get<std::int64_t>() << "  "
            << sample["state"].get<std::string>() << "\n";
    return 0;
}

}  // namespace zentrav::ctl
