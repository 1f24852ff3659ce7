/*
 * Implements zentravctl's commands. Run parses the arguments, answers --help, and sends audit and
 * log straight to the local log folder. For every other command it resolves the service address
 * from the license file and --server, then calls one command function. Reading commands fetch the
 * quota or environment table through ServiceTable, which opens a fresh AdminClient for each read
 * or write. Changing commands describe their edit as a TableChange (apply plus landed) and hand it
 * with a ServiceTable to UpdateTable, holding an InstallationTurn lock on the data folder.
 * Command-line text is UTF-8 and passes through ToTableText into the tables' EUC-JP; cells go back
 * through EucToUtf8 for output.
 */
#include "zentravctl/Commands.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <set>

#include "core/Environment.h"
#include "core/LicenseSettings.h"
#include "core/Peer.h"
#include "core/QuotaEntry.h"
#include "core/SizeUnit.h"
#include "core/TableFields.h"
#include "core/UniqueFd.h"
#include "core/WholeFile.h"
#include "core/WholeNumber.h"
#include "core/jcode.h"
#include "core/protection.h"
#include "core/records.h"
#include "measure/WriteRestriction.h"
#include "protocol/AdminClient.h"
#include "protocol/Protocol.h"
#include "protocol/ServerEntry.h"
#include "zentravctl/AuditLog.h"
#include "zentravctl/EntryJson.h"
#include "zentravctl/HistoryCommand.h"
#include "zentravctl/ServiceLogRead.h"
#include "zentravctl/SizeText.h"
#include "zentravctl/TableUpdate.h"

namespace zentrav::ctl {

namespace q = fields::quota;

namespace {

// ---- arguments -----------------------------------------------------------

struct Arguments {
    // The first argument that is not an option; every later non-option argument becomes an
    // operand.
    std::string command;
    std::vector<std::string> operands;
    // A repeated option keeps its last value, since each one overwrites the map entry.
    std::map<std::string, std::string> values;  // --option VALUE
    std::set<std::string> switches;             // --flag
};

// Options that take a value, given either as the next argument or after "=".
const std::set<std::string>& ValueOptions() {
    static const std::set<std::string> names = {
        "--server", "--user",        "--path",  "--max",           "--warn", "--unit", "--mail",
        "--alias",  "--message-set", "--since", "--password-file", "--code", "--limit"};
    return names;
}

// Options that stand alone; "--json=1" and the like are refused.
const std::set<std::string>& SwitchOptions() {
    static const std::set<std::string> names = {"--json",     "--jsonl",       "--over",
                                                "--warning",  "--owner-only",  "--no-owner-only",
                                                "--restrict", "--no-restrict", "--help"};
    return names;
}

// Options may come before or after the command, and "--max 2G" equals "--max=2G". "-h" is the only
// single-dash option; any other word is taken as the command or an operand, even "-5".
Result<Arguments> ParseArguments(const std::vector<std::string>& args) {
    Arguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inlineValue;
        if (arg.rfind("--", 0) == 0) {
            if (const auto eq = arg.find('='); eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg.resize(eq);
            }
            if (ValueOptions().count(arg)) {
                // A value option given as the last argument, without "=", has nothing to take.
                if (!inlineValue && i + 1 >= args.size()) return Failure(arg + " needs a value");
                // The next argument is taken as the value even if it starts with "--", so "--user
                // --json" sets the user to "--json".
                parsed.values[arg] = inlineValue ? *inlineValue : args[++i];
            } else if (SwitchOptions().count(arg) && !inlineValue) {
                parsed.switches.insert(arg);
            } else {
                // The message repeats the argument as given, "=value" included; a bare "--" also
                // ends here.
                return Failure("unknown option " + args[i]);
            }
        } else if (arg == "-h") {
            parsed.switches.insert("--help");
        } else if (parsed.command.empty()) {
            parsed.command = arg;
        } else {
            parsed.operands.push_back(arg);
        }
    }
    return parsed;
}

// ---- text at the edge ----------------------------------------------------

// UTF-8 from the command line as the tables' EUC-JP; refused (naming what)
// when EUC-JP cannot hold it or the protocol cannot carry it.
Result<std::string> ToTableText(std::string_view what, const std::string& utf8) {
    // A character EUC-JP cannot hold does not survive the round trip, so a changed result means
    // refusal.
    const std::string euc = Utf8ToEuc(utf8);
    if (EucToUtf8(euc) != utf8)
        return Failure(std::string(what) + ": \"" + utf8 + "\" has a character EUC-JP cannot hold");
    if (utf8.find('|') != std::string::npos)
        return Failure(std::string(what) + ": \"|\" cannot travel in the tables");
    // Refuses bytes below 0x20 and DEL, tab and newline included; bytes of 0x80 and above pass,
    // because they make up multibyte UTF-8.
    for (unsigned char c : utf8)
        if (c < 0x20 || c == 0x7f) return Failure(std::string(what) + ": control characters are not allowed");
    return euc;
}

// ---- the service ---------------------------------------------------------

struct Target {
    protocol::ClientOptions options;
    bool local = true;
};

Result<Target> ResolveTarget(const Arguments& args, const Environment& env) {
    const LicenseSettings license = ReadLicense(env.root + std::string(paths::License));
    if (!license.protectionKey.empty()) SetProtectionKey(license.protectionKey);
    Target target;
    std::string host = "127.0.0.1";
    std::string port = license.port.empty() ? "4006" : license.port;
    if (auto server = args.values.find("--server"); server != args.values.end()) {
        host = server->second;
        if (const auto colon = host.rfind(':'); colon != std::string::npos) {
            port = host.substr(colon + 1);
            host.resize(colon);
        }
        if (host.empty()) return Failure("--server: no host name");
        target.local = host == "127.0.0.1" || host == "localhost";
    }
    // A port outside 1 to 65535 is refused whether it came from the license or from --server; Run
    // reports this as a usage error.
    WholeNumberRule portRule;
    portRule.minimum = 1;
    portRule.maximum = 65535;
    const auto portNumber = ParseWholeNumber(port, portRule);
    if (!portNumber) return Failure("\"" + port + "\" is not a port number");
    // The service records the sender's name of every write; the user part
    // tells the audit trail who ran a local zentravctl.
    const std::string user = env.unixUser.empty() ? "local" : env.unixUser;
    // Not probed: no name and no version, so no Windows conversions.
    target.options = protocol::ConnectionTo({{}, host, {}}, static_cast<int>(*portNumber),
                                            user + "@" + OwnHostName(), std::chrono::seconds(3));
    return target;
}

// Gives each way an exchange can fail its own message; any status without a case of its own gets
// the generic "failed" text.
std::string ExchangeTrouble(const protocol::ExchangeResult& result, const std::string& server) {
    switch (result.status) {
        case protocol::ExchangeStatus::ConnectFailed:
            return "cannot reach the service at " + server +
                   (result.error.empty() ? "" : ": " + result.error);
        case protocol::ExchangeStatus::TimedOut:
            return "the service at " + server + " did not answer in time";
        case protocol::ExchangeStatus::Closed:
            return "the service at " + server + " closed the connection";
        default:
            return "the exchange with " + server + " failed" +
                   (result.error.empty() ? "" : ": " + result.error);
    }
}

// The table gets its protection setup and the quota field layout before the service fills it.
void PrepareQuota(RecordTable& table) {
    SetUpProtectedTable(table);
    DefineFields(table, QuotaFields);
}

// Also appends one empty row; every reader of the environment table here works on row 1.
void PrepareEnv(RecordTable& table) {
    SetUpProtectedTable(table);
    DefineFields(table, EnvFields);
    table.AppendRow();
}

// A TableStore backed by the service. Each Read and Write builds its own AdminClient from the
// stored options. When m_env is set, m_kind is never used and the single-row environment table is
// read or written instead.
class ServiceTable : public TableStore {
public:
    ServiceTable(const Target& target, protocol::TableKind kind, bool env)
        : m_target(target), m_kind(kind), m_env(env) {}

    Result<RecordTable> Read() override {
        protocol::AdminClient client(m_target.options);
        RecordTable table;
        if (m_env) {
            PrepareEnv(table);
            const auto result = client.ReadEnv(table);
            if (!result.Complete()) return Failure(ExchangeTrouble(result, Server()));
            return table;
        }
        PrepareQuota(table);
        const auto result = client.ReadTable(m_kind, table);
        if (!result.Complete()) return Failure(ExchangeTrouble(result, Server()));
        // A table whose row count differs from the announced one is refused rather than used as if
        // complete.
        if (result.CountMismatch())
            return Failure("the service announced " + std::to_string(result.announced) + " rows and sent " +
                           std::to_string(result.received));
        return table;
    }

    Status Write(const RecordTable& table) override {
        protocol::AdminClient client(m_target.options);
        if (m_env) {
            const auto result = client.WriteEnv(table);
            if (!result.Complete()) return Failure(ExchangeTrouble(result, Server()));
            return {};
        }
        const auto result = client.WriteTable(m_kind, table);
        if (!result.Complete()) return Failure(ExchangeTrouble(result, Server()));
        // After a write, the service's reported row count must equal the rows sent, or the write
        // counts as failed.
        if (result.CountMismatch())
            return Failure("the service holds " + std::to_string(result.reported) + " rows after " +
                           std::to_string(result.sent) + " were sent");
        return {};
    }

private:
    // Host and port for the messages ExchangeTrouble builds.
    std::string Server() const {
        return m_target.options.server + ":" + std::to_string(m_target.options.port);
    }
    Target m_target;
    protocol::TableKind m_kind;
    bool m_env;
};

// zentravctl runs of one installation take turns on its data folder, so
// they never cross each other's writes; other writers are handled by
// UpdateTable's re-read and retry.
class InstallationTurn {
public:
    // root is joined to "data" without a separator, so it must end in "/". flock waits until no
    // other zentravctl of this installation holds the lock. If the folder cannot be opened, no
    // lock is taken and the command goes on anyway.
    explicit InstallationTurn(const std::string& root) {
        const std::string data = root + "data";
        m_fd = UniqueFd(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (m_fd.get() >= 0) (void)::flock(m_fd.get(), LOCK_EX);
    }

private:
    // The lock belongs to this descriptor and lasts as long as m_fd holds it.
    UniqueFd m_fd;
};

// ---- output --------------------------------------------------------------

struct Output {
    // Run refuses --json with --jsonl, so at most one of json and jsonl is set.
    bool json = false;
    bool jsonl = false;
    std::ostream& out;
};

// The stored number plus the row's unit name; a unit cell that is not a whole number is read as
// unit code 1.
std::string SizeColumn(const RecordTable& quota, std::string_view field, int row) {
    const std::string unit = quota.GetCell(quota.FieldNumber(q::Unit), row);
    return quota.GetCell(quota.FieldNumber(field), row) + " " + UnitName(WholeNumberOr(unit, 1));
}

// Lines up columns with at least two spaces between them and no padding after the last one. Width
// counts only UTF-8 lead bytes; leads of 0xE0 and above (three- and four-byte characters) count
// two, so "ユーザ" is six columns wide. Rows may have different lengths.
void PrintTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    auto width = [](const std::string& utf8) {
        std::size_t n = 0;
        for (unsigned char c : utf8)
            if ((c & 0xC0) != 0x80) n += c >= 0xE0 ? 2 : 1;  // CJK takes two columns
        return n;
    };
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (widths.size() <= i) widths.push_back(0);
            widths[i] = std::max(widths[i], width(row[i]));
        }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - width(row[i]) + 2, ' ');
        }
        out << line << "\n";
    }
}

// ---- commands ------------------------------------------------------------

int Refuse(std::ostream& err, const std::string& why) {
    err << "zentravctl: " << why << "\n";
    return Refused;
}

// Returns the Usage status ("2 usage" in the help text) and adds the pointer to --help.
int UsageError(std::ostream& err, const std::string& why) {
    err << "zentravctl: " << why << "\nTry 'zentravctl --help'.\n";
    return Usage;
}

// Rows are numbered from 1, so 0 means no entry. The path must match the EUC-JP cell byte for
// byte, and the first matching row wins.
int FindPath(const RecordTable& quota, const std::string& euc) {
    const int field = quota.FieldNumber(q::Path);
    for (int row = 1; row <= quota.RowCount(); ++row)
        if (quota.GetCell(field, row) == euc) return row;
    return 0;
}

// The version is read first, so an unreachable service is reported before any table read. Over and
// warning counts come from EntryState for every row.
int Status_(const Target& target, const Output& o, std::ostream& err) {
    protocol::AdminClient client(target.options);
    const auto version = client.ReadVersion();
    const std::string server = target.options.server + ":" + std::to_string(target.options.port);
    if (!version.Complete()) return Refuse(err, ExchangeTrouble(version, server));
    ServiceTable store(target, protocol::TableKind::User, false);
    auto quota = store.Read();
    if (!quota) return Refuse(err, quota.error());
    int over = 0;
    int warning = 0;
    for (int row = 1; row <= quota.value().RowCount(); ++row) {
        const std::string state = EntryState(quota.value(), row);
        over += state == "over";
        warning += state == "warning";
    }
    // The service stores when its next check is due, not when the last ran.
    ServiceTable envStore(target, protocol::TableKind::User, true);
    auto env = envStore.Read();
    if (!env) return Refuse(err, env.error());
    const std::string nextCheck = EucToUtf8(EnvironmentFromRow(env.value(), 1).check.due);
    Json doc = Json::object();
    doc["server"] = target.options.server;
    doc["port"] = target.options.port;
    doc["version"] = EucToUtf8(version.versionText);
    doc["entries"] = quota.value().RowCount();
    doc["over"] = over;
    doc["warning"] = warning;
    doc["next_check"] = nextCheck;
    // --json and --jsonl both print the status as one single-line object.
    if (o.json || o.jsonl) {
        o.out << JsonText(doc, false) << "\n";
    } else {
        PrintTable(o.out, {{"server", server},
                           {"version", EucToUtf8(version.versionText)},
                           {"entries", std::to_string(quota.value().RowCount())},
                           {"over", std::to_string(over)},
                           {"warning", std::to_string(warning)},
                           {"next check", nextCheck}});
    }
    return Done;
}

// Filters combine, so a row must pass every one that is given; --over with --warning matches
// nothing, since each row has one state. --user must match the name exactly. --path is a byte
// prefix of the EUC-JP path, so "/data" also matches "/database".
int List(const Arguments& args, const Target& target, const Output& o, std::ostream& err) {
    ServiceTable store(target, protocol::TableKind::User, false);
    auto read = store.Read();
    if (!read) return Refuse(err, read.error());
    const RecordTable& quota = read.value();
    std::optional<std::string> user;
    std::optional<std::string> prefix;
    if (auto v = args.values.find("--user"); v != args.values.end()) {
        auto euc = ToTableText("--user", v->second);
        if (!euc) return Refuse(err, euc.error());
        user = euc.value();
    }
    if (auto v = args.values.find("--path"); v != args.values.end()) {
        auto euc = ToTableText("--path", v->second);
        if (!euc) return Refuse(err, euc.error());
        prefix = euc.value();
    }
    std::vector<int> rows;
    for (int row = 1; row <= quota.RowCount(); ++row) {
        const std::string state = EntryState(quota, row);
        if (args.switches.count("--over") && state != "over") continue;
        if (args.switches.count("--warning") && state != "warning") continue;
        if (user && quota.GetCell(quota.FieldNumber(q::UserName), row) != *user) continue;
        if (prefix && quota.GetCell(quota.FieldNumber(q::Path), row).rfind(*prefix, 0) != 0) continue;
        rows.push_back(row);
    }
    if (o.jsonl) {
        // --jsonl writes one object per entry; --json writes a single document with an "entries"
        // array.
        for (int row : rows) o.out << JsonText(EntryJson(quota, row), false) << "\n";
    } else if (o.json) {
        Json doc = Json::object();
        doc["entries"] = Json::array();
        for (int row : rows) doc["entries"].push_back(EntryJson(quota, row));
        o.out << JsonText(doc, false) << "\n";
    } else {
        std::vector<std::vector<std::string>> table = {
            {"PATH", "USER", "MAXIMUM", "WARNING", "CURRENT", "STATE"}};
        for (int row : rows) {
            table.push_back({EucToUtf8(quota.GetCell(quota.FieldNumber(q::Path), row)),
                             EucToUtf8(quota.GetCell(quota.FieldNumber(q::UserName), row)),
                             SizeColumn(quota, q::Maximum, row), SizeColumn(quota, q::WarningSize, row),
                             SizeColumn(quota, q::CurrentSize, row), EntryState(quota, row)});
        }
        PrintTable(o.out, table);
    }
    return Done;
}

// --json or --jsonl prints the EntryJson object as it is. The text form lists every stored field,
// then the derived state and whether writes are restricted.
int Show(const Arguments& args, const Target& target, const Output& o, std::ostream& err) {
    if (args.operands.size() != 1) return UsageError(err, "show takes one PATH");
    auto path = ToTableText("PATH", args.operands[0]);
    if (!path) return Refuse(err, path.error());
    ServiceTable store(target, protocol::TableKind::User, false);
    auto read = store.Read();
    if (!read) return Refuse(err, read.error());
    const int row = FindPath(read.value(), path.value());
    if (row == 0) return Refuse(err, "no entry for " + args.operands[0]);
    const Json entry = EntryJson(read.value(), row);
    if (o.json || o.jsonl) {
        o.out << JsonText(entry, false) << "\n";
        return Done;
    }
    std::vector<std::vector<std::string>> lines;
    for (const auto& [name, value] : entry["stored"].items())
        lines.push_back({name, value.get<std::string>()});
    lines.push_back({"state", entry["state"].get<std::string>()});
    lines.push_back({"restricted", entry["restricted"].get<bool>() ? "yes" : "no"});
    PrintTable(o.out, lines);
    return Done;
}

// The cells an add or set asks for, in EUC-JP, validated against each
// other; sizes are converted once the unit is known (the entry's own for set).
struct EntryEdit {
    std::map<std::string_view, std::string> cells;
    std::optional<TypedSize> maximum;
    std::optional<TypedSize> warning;
    std::optional<int> unit;
};

// Reads nothing from the table. Each text option must pass ToTableText, sizes must parse, and
// --unit must be one of G, M, K or B. The message set must be 0 to 9 without a sign, and is stored
// as std::to_string of the parsed number.
Result<EntryEdit> ReadEdit(const Arguments& args) {
    EntryEdit edit;
    auto text = [&](const char* option, std::string_view field) -> Status {
        auto v = args.values.find(option);
        if (v == args.values.end()) return {};
        auto euc = ToTableText(option, v->second);
        if (!euc) return Failure(euc.error());
        edit.cells[field] = euc.value();
        return {};
    };
    for (auto [option, field] : {std::pair{"--user", q::UserName}, std::pair{"--mail", q::MailAddress},
                                 std::pair{"--alias", q::UserAlias}}) {
        if (Status s = text(option, field); !s) return Failure(s.error());
    }
    if (auto v = args.values.find("--max"); v != args.values.end()) {
        auto size = ParseSize(v->second);
        if (!size) return Failure("--max: " + size.error());
        edit.maximum = size.value();
    }
    if (auto v = args.values.find("--warn"); v != args.values.end()) {
        auto size = ParseSize(v->second);
        if (!size) return Failure("--warn: " + size.error());
        edit.warning = size.value();
    }
    if (auto v = args.values.find("--unit"); v != args.values.end()) {
        edit.unit = ParseUnitLetter(v->second);
        if (!edit.unit) return Failure("--unit: \"" + v->second + "\" is not G, M, K or B");
    }
    if (auto v = args.values.find("--message-set"); v != args.values.end()) {
        WholeNumberRule rule;
        rule.signAllowed = false;
        rule.minimum = 0;
        rule.maximum = 9;
        const auto set = ParseWholeNumber(v->second, rule);
        if (!set) return Failure("--message-set: \"" + v->second + "\" is not a message set from 0 to 9");
        edit.cells[q::MessageSet] = std::to_string(*set);
    }
    // Naming both the on and the off switch is refused. Naming neither leaves the cell out of the
    // edit, so set keeps the stored flag.
    auto flag = [&](const char* on, const char* off, std::string_view field) -> Status {
        const bool isOn = args.switches.count(on) > 0;
        const bool isOff = args.switches.count(off) > 0;
        if (isOn && isOff) return Failure(std::string(on) + " and " + off + " contradict each other");
        if (isOn || isOff) edit.cells[field] = isOn ? "1" : "0";
        return {};
    };
    if (Status s = flag("--owner-only", "--no-owner-only", q::OwnerBased); !s) return Failure(s.error());
    if (Status s = flag("--restrict", "--no-restrict", q::RestrictWrites); !s) return Failure(s.error());
    return edit;
}

// Applies edit to the current row (stored as it is): converts the sizes into
// the unit and refuses a warning size above the maximum, as the editor does.
Status ApplyEdit(RecordTable& quota, const EntryEdit& edit) {
    const int row = quota.CurrentRowNumber();
    const auto cell = [&](std::string_view field) { return quota.GetCell(quota.FieldNumber(field), row); };
    const std::string oldUnitText = cell(q::Unit);
    int unit = edit.unit ? *edit.unit : static_cast<int>(WholeNumberOr(oldUnitText, 1));
    if (!IsUnitCode(unit)) unit = 1;
    auto bytesOf = [&](const std::optional<TypedSize>& given,
                       std::string_view field) -> Result<std::uint64_t> {
        if (given) return given->bytes;
        const auto stored = StoredSizeBytes(cell(field), oldUnitText);
        if (!stored)
            return Failure(std::string(field) + " holds \"" + EucToUtf8(cell(field)) + "\", not a size");
        return *stored;
    };
    auto maxBytes = bytesOf(edit.maximum, q::Maximum);
    if (!maxBytes) return Failure(maxBytes.error());
    auto warnBytes = bytesOf(edit.warning, q::WarningSize);
    if (!warnBytes) return Failure(warnBytes.error());
    if (warnBytes.value() > maxBytes.value()) return Failure("the warning size is above the maximum");
    auto maxUnits = SizeInUnit(maxBytes.value(), unit);
    if (!maxUnits) return Failure("--max: " + maxUnits.error());
    auto warnUnits = SizeInUnit(warnBytes.value(), unit);
    if (!warnUnits) return Failure("--warn: " + warnUnits.error());
    for (const auto& [field, value] : edit.cells) quota.SetValue(field, value);
    // The unit is compared as text, so a stored "01" counts as changed and the sizes are
    // rewritten.
    const bool unitChanged = std::to_string(unit) != oldUnitText;
    // Untouched sizes keep their stored text (even "007") unless the unit moved.
    if (edit.maximum || unitChanged) quota.SetValue(q::Maximum, std::to_string(maxUnits.value()));
    if (edit.warning || unitChanged) quota.SetValue(q::WarningSize, std::to_string(warnUnits.value()));
    // The current size moves into the new unit too; a current cell that cannot be read as a size
    // becomes 0.
    if (unitChanged) {
        const auto now = StoredSizeBytes(cell(q::CurrentSize), oldUnitText);
        quota.SetValue(q::Unit, std::to_string(unit));
        quota.SetValue(q::CurrentSize, std::to_string(now ? BytesToUnits(*now, unit) : 0));
    }
    return {};
}

// The cells of row that the update must find again to count as landed.
std::vector<std::string> RowOf(const RecordTable& table, int row) {
    std::vector<std::string> cells;
    for (int f = 1; f <= table.FieldCount(); ++f) cells.push_back(table.GetCell(f, row));
    return cells;
}

// add, set and remove all come here. Every check on the arguments runs before the lock is taken
// and the table is read. add requires --user, --max and --warn, which keeps edit.maximum and
// edit.warning set on the add path.
int Change(const std::string& command, const Arguments& args, const Target& target, const Environment& env,
           const Output& o, std::ostream& err) {
    if (args.operands.size() != 1) return UsageError(err, command + " takes one PATH");
    auto path = ToTableText("PATH", args.operands[0]);
    if (!path) return Refuse(err, path.error());
    if (path.value().empty()) return Refuse(err, "PATH is empty");
    EntryEdit edit;
    if (command != "remove") {
        auto read = ReadEdit(args);
        if (!read) return Refuse(err, read.error());
        edit = read.value();
        if (command == "add") {
            for (const char* needed : {"--user", "--max", "--warn"})
                if (!args.values.count(needed)) return UsageError(err, std::string("add needs ") + needed);
            // A new entry takes the unit its maximum was typed in, or the
            // next finer one in which both sizes are whole ("2G" and "1536M":
            // MByte), as an administrator would pick it in the editor.
            if (!edit.unit) {
                int unit = edit.maximum->unit.value_or(static_cast<int>(SizeUnit::Byte));
                // Byte is the finest unit and the loop stops there, so it always ends. At Byte
                // both sizes are whole numbers of bytes, so the edit can still be refused only by
                // a range limit inside SizeInUnit.
                while (unit < static_cast<int>(SizeUnit::Byte) &&
                       (!SizeInUnit(edit.maximum->bytes, unit).ok() ||
                        !SizeInUnit(edit.warning->bytes, unit).ok()))
                    ++unit;
                edit.unit = unit;
            }
        }
    }
    const std::string euc = path.value();
    // Shared by the two lambdas: apply records the row it produced and landed checks the re-read
    // table against it.
    auto wanted = std::make_shared<std::vector<std::string>>();
    TableChange change;
    // UpdateTable may re-read the table and call apply again, so apply finds the row by path each
    // time instead of keeping a row number. Both lambdas capture locals by reference; they run
    // only inside UpdateTable, before Change returns.
    change.apply = [&, wanted](RecordTable& quota) -> Status {
        const int row = FindPath(quota, euc);
        if (command == "remove") {
            if (row == 0) return Failure("no entry for " + args.operands[0]);
            quota.DeleteRow(row);
            return {};
        }
        if (command == "add") {
            if (row != 0) return Failure("an entry for " + args.operands[0] + " exists already");
            QuotaEntry fresh;
            fresh.path = euc;
            // The new row starts with zero sizes, the chosen unit, all flags off and message set
            // 0; ApplyEdit then writes the sizes and the requested cells.
            fresh.maximum = fresh.warningSize = fresh.currentSize = StoredNumber::Of(0);
            fresh.unit = StoredNumber::Of(*edit.unit);
            fresh.restrictWrites = fresh.warned = fresh.over = fresh.ownerBased = StoredFlag::Of(false);
            fresh.messageSet = StoredNumber::Of(0);
            AppendQuotaRow(quota, fresh);
        } else {
            if (row == 0) return Failure("no entry for " + args.operands[0]);
            quota.GoToRow(row);
        }
        if (Status applied = ApplyEdit(quota, edit); !applied) return applied;
        *wanted = RowOf(quota, quota.CurrentRowNumber());
        return {};
    };
    // A remove has landed once the path is gone; add and set land when the path's row equals the
    // recorded cells one by one.
    change.landed = [&, wanted](const RecordTable& quota) {
        const int row = FindPath(quota, euc);
        if (command == "remove") return row == 0;
        return row != 0 && RowOf(quota, row) == *wanted;
    };
    // Taken before the table is read and held until Change returns.
    InstallationTurn turn(env.root);
    ServiceTable store(target, protocol::TableKind::User, false);
    auto outcome = UpdateTable(store, change);
    if (!outcome) return Refuse(err, outcome.error());
    if (o.json || o.jsonl) {
        Json doc = Json::object();
        // written is false when the table already held the wanted row, so no write was needed.
        doc["changed"] = outcome.value().written;
        doc["attempts"] = outcome.value().attempts;
        o.out << JsonText(doc, false) << "\n";
    } else if (!outcome.value().written) {
        o.out << "unchanged: the entry already reads so\n";
    }
    return Done;
}

// The console's release button: the user's write bits on the path come
// back now, on this host. The service restricts again at its next check if
// the entry is still over its maximum.
int Release(const Arguments& args, const Target& target, const Output& o, std::ostream& err) {
    if (args.operands.size() != 1) return UsageError(err, "release takes one PATH");
    if (!target.local) return Refuse(err, "release works on this host's service only (no --server)");
    auto path = ToTableText("PATH", args.operands[0]);
    if (!path) return Refuse(err, path.error());
    ServiceTable store(target, protocol::TableKind::User, false);
    auto read = store.Read();
    if (!read) return Refuse(err, read.error());
    const int row = FindPath(read.value(), path.value());
    if (row == 0) return Refuse(err, "no entry for " + args.operands[0]);
    const std::string user = read.value().GetCell(read.value().FieldNumber(q::UserName), row);
    const measure::WriteRestriction restriction;
    const bool wasRestricted = restriction.IsRestricted(user, path.value());
    if (wasRestricted) {
        if (const Status released = restriction.Release(user, path.value()); !released.ok())
            return Refuse(err, "cannot give write permission back on " + args.operands[0] + ": " +
                                   EucToUtf8(released.error()));
    }
    if (o.json || o.jsonl)
        o.out << JsonText(Json{{"changed", wasRestricted}}, false) << "\n";
    else if (!wasRestricted)
        o.out << "unchanged: " << EucToUtf8(user) << " has not lost write permission on " << args.operands[0]
              << "\n";
    return Done;
}

bool IsPasswordField(std::string_view field) { return field == fields::env::PopPassword; }

// get reads row 1 of the environment table. With no keys it shows every field in EnvFields; an
// unknown key is refused before anything is printed. set checks and converts every KEY=VALUE
// before the lock and the update.
int EnvCommand(const Arguments& args, const Target& target, const Environment& env, const Output& o,
               std::ostream& err) {
    if (args.operands.empty() || (args.operands[0] != "get" && args.operands[0] != "set"))
        return UsageError(err, "env takes get or set");
    const bool set = args.operands[0] == "set";
    ServiceTable store(target, protocol::TableKind::User, true);
    if (!set) {
        auto read = store.Read();
        if (!read) return Refuse(err, read.error());
        RecordTable& table = read.value();
        // GetValue reads the current row, and the settings live in row 1.
        table.First();
        std::vector<std::string> keys(args.operands.begin() + 1, args.operands.end());
        if (keys.empty())
            for (auto f : EnvFields) keys.emplace_back(f);
        Json doc = Json::object();
        std::vector<std::vector<std::string>> lines;
        for (const auto& key : keys) {
            if (table.FieldNumber(key) == 0) return Refuse(err, "no setting named " + key);
            std::string value = EucToUtf8(table.GetValue(key));
            if (IsPasswordField(key)) value = value.empty() ? "" : "(set)";
            doc[key] = value;
            lines.push_back({key, value});
        }
        if (o.json || o.jsonl)
            o.out << JsonText(doc, false) << "\n";
        else
            PrintTable(o.out, lines);
        return Done;
    }
    std::vector<std::pair<std::string, std::string>> assignments;
    for (std::size_t i = 1; i < args.operands.size(); ++i) {
        const std::string& op = args.operands[i];
        const auto eq = op.find('=');
        // Without "=", the whole operand is the key.
        const std::string key = op.substr(0, eq);
        if (std::find(EnvFields.begin(), EnvFields.end(), key) == EnvFields.end())
            return Refuse(err, "no setting named " + key);
        std::string value;
        // The password comes from --password-file, else from one line of standard input; with
        // neither, the value stays empty.
        if (IsPasswordField(key)) {
            // Passwords never appear in the process list or shell history.
            if (eq != std::string::npos)
                return Refuse(err, key + ": give passwords on standard input or with --password-file");
            if (auto file = args.values.find("--password-file"); file != args.values.end()) {
                auto text = ReadWholeFile(file->second);
                if (!text) return Refuse(err, text.error());
                value = text.value();
            } else if (env.in) {
                std::getline(*env.in, value);
            }
            while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
        } else {
            if (eq == std::string::npos) return UsageError(err, "env set takes KEY=VALUE");
            value = op.substr(eq + 1);
        }
        // The password passes the same checks as any other setting, so control characters in it
        // are refused too.
        auto euc = ToTableText(key, value);
        if (!euc) return Refuse(err, euc.error());
        assignments.emplace_back(key, euc.value());
    }
    // "env set" with no operands is a usage error rather than an empty update.
    if (assignments.empty()) return UsageError(err, "env set takes KEY=VALUE");
    TableChange change;
    change.apply = [&](RecordTable& table) -> Status {
        table.First();
        for (const auto& [key, value] : assignments) table.SetValue(key, value);
        return {};
    };
    // The update has landed once every assigned value reads back from row 1.
    change.landed = [&](const RecordTable& table) {
        return std::all_of(assignments.begin(), assignments.end(), [&](const auto& a) {
            return table.GetCell(table.FieldNumber(a.first), 1) == a.second;
        });
    };
    InstallationTurn turn(env.root);
    auto outcome = UpdateTable(store, change);
    if (!outcome) return Refuse(err, outcome.error());
    // In text mode a successful set prints nothing.
    if (o.json || o.jsonl) o.out << JsonText(Json{{"changed", outcome.value().written}}, false) << "\n";
    return Done;
}

// Reads only the local log folder and never contacts the service; --since is first put in the
// log's timestamp form. Without --json or --jsonl, the same document is still printed, with
// JsonText's second argument set to true.
int Audit(const Arguments& args, const Environment& env, const Output& o, std::ostream& err) {
    std::string since;
    if (auto v = args.values.find("--since"); v != args.values.end()) {
        auto normal = NormalAuditTime(v->second);
        if (!normal) return UsageError(err, "--since: " + normal.error());
        since = normal.value();
    }
    const auto records = ReadAuditRecords(env.root + "log/", since);
    if (o.jsonl) {
        for (const auto& record : records) o.out << JsonText(record, false) << "\n";
    } else {
        Json doc = Json::object();
        doc["audit"] = Json::array();
        for (const auto& record : records) doc["audit"].push_back(record);
        o.out << JsonText(doc, !o.json) << "\n";
    }
    return Done;
}

// --since is normalized like audit's. --code and --limit must be whole numbers no greater than
// 999999; their other bounds are WholeNumberRule's defaults.
int LogCommand(const Arguments& args, const Environment& env, const Output& o, std::ostream& err) {
    LogQuery query;
    if (auto v = args.values.find("--since"); v != args.values.end()) {
        auto normal = NormalAuditTime(v->second);
        if (!normal) return UsageError(err, "--since: " + normal.error());
        query.since = normal.value();
    }
    WholeNumberRule rule;
    rule.maximum = 999999;
    if (auto v = args.values.find("--code"); v != args.values.end()) {
        const auto code = ParseWholeNumber(v->second, rule);
        if (!code) return UsageError(err, "--code: \"" + v->second + "\" is not a log code");
        query.code = static_cast<int>(*code);
    }
    if (auto v = args.values.find("--limit"); v != args.values.end()) {
        const auto limit = ParseWholeNumber(v->second, rule);
        if (!limit) return UsageError(err, "--limit: \"" + v->second + "\" is not a count");
        query.limit = static_cast<std::size_t>(*limit);
    }
    PrintServiceLog(ReadServiceLog(env.root + "log/", query), o.json, o.jsonl, o.out);
    return Done;
}

}  // namespace

std::string HelpText() {
    return "Usage: zentravctl [--server HOST[:PORT]] [--json|--jsonl] COMMAND [ARGUMENTS]\n"
           "\n"
           "Commands:\n"
           "  status                      service version, entries, over and warning counts\n"
           "  list [--over|--warning] [--user NAME] [--path PREFIX]\n"
           "  show PATH                   one entry, every field\n"
           "  add PATH --user NAME --max SIZE --warn SIZE [--unit G|M|K|B] [--owner-only]\n"
           "      [--restrict] [--mail ADDR] [--alias TEXT] [--message-set N]\n"
           "  set PATH [--max SIZE] [--warn SIZE] [--unit G|M|K|B] [--[no-]owner-only]\n"
           "      [--[no-]restrict] [--user NAME] [--mail ADDR] [--alias TEXT] [--message-set N]\n"
           "  remove PATH\n"
           "  release PATH                give the entry's user write permission back now (this host only)\n"
           "  env get [KEY...]            environment settings (passwords shown as \"(set)\")\n"
           "  env set KEY=VALUE...        pop_passwd only from standard input or --password-file FILE\n"
           "  audit [--since TIME]        the service's audit records of table changes (local log)\n"
           "  log [--since TIME] [--code N] [--limit N]\n"
           "                              the service log, newest first, in UTF-8 (local log)\n"
           "  history PATH [--since TIME] the entry's usage over time (TIME: 24h, 30d, YYYY-MM-DD, Unix "
           "seconds)\n"
           "\n"
           "SIZE is 500M, 2G, 750K or a number of bytes. Texts are UTF-8.\n"
           "Exit status: 0 done, 1 refused (reason on standard error), 2 usage.\n";
}

// The checks run in a set order. A parse error comes first, then --help, which wins even over an
// unknown or missing command. Then a command must be present, --json and --jsonl exclude each
// other, and the command must be known. audit and log return before ResolveTarget, so they never
// read the license or build a connection. A failing ResolveTarget is a usage error. history gets
// the raw --since text or nullptr. add, set and remove fall through to Change.
int Run(const std::vector<std::string>& argv, const Environment& env, std::ostream& out, std::ostream& err) {
    auto parsed = ParseArguments(argv);
    if (!parsed) return UsageError(err, parsed.error());
    const Arguments& args = parsed.value();
    if (args.switches.count("--help")) {
        out << HelpText();
        return Done;
    }
    if (args.command.empty()) return UsageError(err, "no command");
    if (args.switches.count("--json") && args.switches.count("--jsonl"))
        return UsageError(err, "--json and --jsonl exclude each other");
    const Output o{args.switches.count("--json") > 0, args.switches.count("--jsonl") > 0, out};
    static const std::set<std::string> commands = {"status",  "list", "show",  "add", "set",    "remove",
                                                   "release", "env",  "audit", "log", "history"};
    if (!commands.count(args.command)) return UsageError(err, "unknown command " + args.command);
    if (args.command == "audit") return Audit(args, env, o, err);
    if (args.command == "log") return LogCommand(args, env, o, err);
    auto target = ResolveTarget(args, env);
    if (!target) return UsageError(err, target.error());
    if (args.command == "status") return Status_(target.value(), o, err);
    if (args.command == "list") return List(args, target.value(), o, err);
    if (args.command == "show") return Show(args, target.value(), o, err);
    if (args.command == "env") return EnvCommand(args, target.value(), env, o, err);
    if (args.command == "release") return Release(args, target.value(), o, err);
    if (args.command == "history") {
        if (args.operands.size() != 1) return UsageError(err, "history takes one PATH");
        const auto since = args.values.find("--since");
        return RunHistory(args.operands[0], since == args.values.end() ? nullptr : &since->second,
                          o.json || o.jsonl, target.value().options, o.out, err);
    }
    return Change(args.command, args, target.value(), env, o, err);
}

}  // namespace zentrav::ctl
