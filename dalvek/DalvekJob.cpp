/*
 * Runs one dalvek job. It reads the license for the port, opens the daily log, parses and checks
 * the command line, probes the service for its version, refreshes the account and group tables,
 * then exports, imports or reports the quota table through a TableExchange. Each step reports
 * through Status. Run turns any failure, or any std::exception, into the general failure line plus
 * the step's EUC-JP detail, and closes the log without a summary. CheckParameters must succeed
 * before a job step, since it makes the exchange and sets the Windows-peer flag the jobs pass on.
 */
#include "dalvek/DalvekJob.h"

#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "core/InstallationRoot.h"
#include "core/LicenseSettings.h"
#include "core/Peer.h"
#include "core/QuotaEntry.h"
#include "core/SizeUnit.h"
#include "core/TableFields.h"
#include "core/WholeFile.h"
#include "core/WholeNumber.h"
#include "core/jcode.h"
#include "core/protection.h"
#include "core/records.h"
#include "csv/UserCsv.h"
#include "dalvek/LocalDirSize.h"
#include "dalvek/ProtocolExchange.h"

namespace zentrav::utility {

namespace {

// These lines are printed through RunOutput::Line, which converts them; the probe and exchange
// texts become failure details instead, so callers convert them with Utf8ToEuc because FailRun
// prints details unconverted.
constexpr std::string_view GeneralFailureLine = "接続先のWin/ZentravServiceが起動していません。";
constexpr std::string_view ProbeFailed = "サーバとの接続に失敗しました。";
constexpr std::string_view ExchangeFailed = "リモートサーバとの接続に失敗しました。";
constexpr std::string_view WorkingText = "処理中";
constexpr std::string_view CountLine = "全レコード件数\t\t";

// A dot for the 1st, 21st, 41st ... row shows progress without flooding.
bool IsDotRow(std::int64_t zeroBasedIndex) { return zeroBasedIndex % 20 == 0; }

// localtime_r fills a local std::tm without shared static storage. The 32-byte buffer fits the
// formats used here, e.g. "%Y/%m/%d %H:%M:%S" gives 19 characters; strftime returns 0 when the
// text does not fit, giving an empty string.
std::string LocalTimeText(std::chrono::system_clock::time_point when, const char* format) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

}  // namespace

// Fills in any hook the settings leave empty, so tests can replace just the clock, the exchange or
// the measurement and keep the rest.
DalvekJob::DalvekJob(RunSettings settings, std::ostream& out) : m_settings(std::move(settings)), m_out(out) {
    if (!m_settings.clock) m_settings.clock = [] { return std::chrono::system_clock::now(); };
    if (!m_settings.exchangeFactory) {
        m_settings.exchangeFactory = [](const std::string& server, const std::string& port,
                                        const std::string& ownHostName) -> std::unique_ptr<TableExchange> {
            return std::make_unique<ProtocolExchange>(server, port, ownHostName);
        };
    }
    if (!m_settings.dirSizeFactory) m_settings.dirSizeFactory = MakeLocalDirSize;
}

DalvekJob::~DalvekJob() = default;

bool DalvekJob::Run() {
    try {
        const LicenseSettings license = ReadLicense(m_settings.root + std::string(paths::License));
        // The port must be known before CheckParameters, which hands it to the exchange factory;
        // an empty Port setting falls back to "4006".
        m_port = license.port.empty() ? "4006" : license.port;
        if (!license.protectionKey.empty()) SetProtectionKey(license.protectionKey);
        // A log that cannot be opened must not stop the job.
        (void)m_log.Open(m_settings.root, LocalTimeText(m_settings.clock(), "%Y%m%d"));

        // The detail may be empty, e.g. after the usage text was printed, and then only the
        // general line and an empty line follow.
        if (const Status checked = CheckParameters(); !checked.ok()) {
            FailRun(checked.error());
            return false;
        }
        RefreshAccountTables();
        PrepareUserTable();
        // Made after the tables are refreshed, so local sizing sees this run's accounts and
        // groups; in remote mode m_dirSize stays empty.
        if (m_arguments.localMode) m_dirSize = m_settings.dirSizeFactory(m_accounts, m_groups);
        m_out.Line();

        Status done = Failure({});  // every job sets it
        switch (m_arguments.job) {
            case Job::Import:
                done = ImportUsers(m_arguments.fileName);
                break;
            case Job::Report:
                done = ReportUsage(m_arguments.fileName);
                break;
            case Job::Export:
                done = ExportUsers(m_arguments.fileName);
                break;
        }
        // A failed job leaves the log without a summary and returns false, which RunDalvek turns
        // into exit status 1.
        if (!done.ok()) {
            FailRun(done.error());
            return false;
        }
        m_out.Line();
        m_log.Close();
        return true;
    } catch (const std::exception&) {
        FailRun({});
        return false;
    }
}

// Only after this succeeds are m_exchange set and m_windowsPeer meaningful.
Status DalvekJob::CheckParameters() {
    const auto parsed = ParseArguments(m_settings.args);
    if (!parsed) {
        m_out.Text(UsageText());
        return Failure({});
    }
    m_arguments = *parsed;
    const std::string& fileName = m_arguments.fileName;
    // Import needs an existing source, and a file-system error while checking counts as missing;
    // export and report need a valid output name instead.
    if (m_arguments.job == Job::Import) {
        std::error_code error;
        if (!std::filesystem::exists(fileName, error)) {
            return Failure(fileName + Utf8ToEuc(" 指定されたファイルが存在しません。"));
        }
    } else if (!IsValidOutputFileName(fileName)) {
        return Failure(fileName + Utf8ToEuc(" 指定されたファイル名が不正です。"));
    }
    m_ownHostName = m_settings.ownHostName.empty() ? OwnHostName("localhost") : m_settings.ownHostName;

    m_server = {{}, m_arguments.server, {}};
    m_exchange = m_settings.exchangeFactory(m_server.address, m_port, m_ownHostName);
    const auto version = m_exchange->ReadVersion();
    if (!version.ok()) return Failure(Utf8ToEuc(ProbeFailed));
    m_server.versionText = version.value();
    // Decided once from the version text, then passed to every later table exchange.
    m_windowsPeer = IsWindowsPeer(m_server.versionText);
    return {};
}

void DalvekJob::RefreshAccountTables() {
    // A snapshot that cannot be rewritten keeps its old content; the run
    // goes on with whatever it holds.
    const std::string passwdSnapshot = m_settings.root + std::string(paths::Passwd);
    const std::string groupSnapshot = m_settings.root + std::string(paths::Group);
    // Both tables are set up before loading, so the fallback load of the older snapshot uses the
    // same layout.
    SetUpAccountTable(m_accounts);
    SetUpAccountTable(m_groups);
    if (!LoadAccountSnapshot(m_accounts, m_settings.passwdFile, passwdSnapshot, PasswdHeaderLine)) {
        (void)m_accounts.LoadFromFile(passwdSnapshot);
    }
    if (!LoadAccountSnapshot(m_groups, m_settings.groupFile, groupSnapshot, GroupHeaderLine)) {
        (void)m_groups.LoadFromFile(groupSnapshot);
    }
}

// Clears earlier rows, so each caller starts from an empty table with the quota fields defined.
void DalvekJob::PrepareUserTable() {
    SetUpPlainCsvTable(m_users);
    m_users.ClearRows();
    DefineFields(m_users, QuotaFields);
}

Status DalvekJob::ReadUserTable() {
    PrepareUserTable();
    // The user sees one wording for every way the exchange fails.
    const Result<std::int64_t> expectedCount = m_exchange->ReadUsers(m_users, m_windowsPeer);
    if (!expectedCount.ok()) return Failure(Utf8ToEuc(ExchangeFailed));
    // A count mismatch only warns: the job carries on with the rows received, e.g. 5 received of 7
    // announced exports 5 rows.
    if (m_users.RowCount() != expectedCount.value()) {
        m_out.Line(
            "リモートデータの受信に失敗しました。\r\n受信件数 = " + std::to_string(m_users.RowCount()) +
            "　要受信件数 = " + std::to_string(expectedCount.value()) + "\r\n" +
            "設定フォームが開いた場合はデータを保存せずにフォームを閉じ再度やり直してください。");
    }
    return {};
}

Status DalvekJob::ExportUsers(const std::string& fileName) {
    if (Status read = ReadUserTable(); !read.ok()) return read;

    RecordTable output;
    SetUpPlainCsvTable(output);
    DefineFields(output, UserCsvColumns);
    m_out.Text(WorkingText);
    std::int64_t written = 0;
    // Rows are 1-based while the counter starts at 0, so dots appear for rows 1, 21, 41 and so on.
    for (int row = 1; row <= m_users.RowCount(); ++row) {
        AppendUserCsvRow(output, QuotaEntryFromRow(m_users, row));
        if (IsDotRow(written)) m_out.Dot();
        ++written;
    }
    // The file is written only after every row is built; a write failure's text becomes the detail
    // line. The summary below uses the row counter, since this Status lives only in the if.
    if (Status written = WriteOutput(fileName, output); !written.ok()) return written;

    m_out.Text("\n\n");
    PrintSummary(
        {DateTimeText(), "Export処理が、終了しました。", std::string(CountLine) + std::to_string(written)});
    return {};
}

Status DalvekJob::ReportUsage(const std::string& fileName) {
    if (Status read = ReadUserTable(); !read.ok()) return read;

    RecordTable output;
    SetUpPlainCsvTable(output);
    for (auto header : ReportColumns) output.AddField(Utf8ToEuc(header));
    m_out.Text(WorkingText);
    std::int64_t written = 0;
    for (int row = 1; row <= m_users.RowCount(); ++row) {
        const QuotaEntry entry = QuotaEntryFromRow(m_users, row);
        const auto unit = entry.unit.Value();
        // A row without a readable unit ends the whole report with no detail, and rows already
        // built are not written.
        if (!unit) return Failure({});
        const bool ownerBased = !entry.ownerBased.IsOff();
        // Units beyond int measure in bytes, like any unknown unit.
        const int unitCode = IsUnitCode(*unit) ? static_cast<int>(*unit) : 4;
        // Local mode measures the path now, remote mode uses the size the service stored; measured
        // text that is not a whole number fails the report.
        const auto current =
            m_arguments.localMode
                ? ParseWholeNumber(MeasuredSize(entry.path, ownerBased, unitCode, entry.userName))
                : entry.currentSize.Value();
        if (!current) return Failure({});
        const auto maximum = entry.maximum.Value();
        if (!maximum) return Failure({});
        const std::string unitName = UnitName(unitCode);

        output.AppendRow();
        // Fields are 1-based; maximum and warning keep their stored text with the unit name
        // appended.
        output.SetValueAt(1, entry.userName);
        output.SetValueAt(2, entry.userAlias);
        output.SetValueAt(3, entry.path);
        output.SetValueAt(4, std::to_string(*current) + unitName);
        output.SetValueAt(5, entry.maximum.text + unitName);
        output.SetValueAt(6, entry.warningSize.text + unitName);
        output.SetValueAt(7, FormatUsagePercentage(*current, *maximum));
        if (IsDotRow(written)) m_out.Dot();
        ++written;
    }
    if (Status written = WriteOutput(fileName, output); !written.ok()) return written;

    m_out.Text("\n\n");
    PrintSummary(
        {DateTimeText(), "Report処理が、終了しました。", std::string(CountLine) + std::to_string(written)});
    return {};
}

Status DalvekJob::ImportUsers(const std::string& fileName) {
    // Emptying the user table first means the service's entries are replaced by the accepted CSV
    // rows alone, as the usage text warns.
    PrepareUserTable();
    RecordTable input;
    SetUpPlainCsvTable(input);
    // An unreadable file reads as no rows; the summary then says 0.
    (void)input.LoadFromFile(fileName);
    m_out.Text(WorkingText);
    const std::int64_t total = input.RowCount();
    std::int64_t imported = 0;
    std::int64_t errors = 0;
    std::int64_t lastErrorRow = 0;
    int lastErrorCode = 0;

    // Counts data rows from 1; only the last faulty row and its code are kept for the summary.
    int rowNumber = 0;
    for (input.First(); !input.Eof(); input.Next()) {
        ++rowNumber;
        // The entry's unit text also drives local measuring below, which falls back to unit code 3
        // when it is not a whole number.
        QuotaEntry entry = QuotaEntryFromCurrentUserCsvRow(input);

        // A faulty row is counted and skipped; the rest of the file still imports.
        const CsvRowCheck check = CheckCsvRow(entry, m_arguments.localMode);
        if (!check.ok()) {
            ++errors;
            lastErrorRow = rowNumber;
            lastErrorCode = ImportErrorCode(check.fault);
            continue;
        }
        // The file carries no state: a new entry is neither warned nor over.
        entry.currentSize.text =
            m_arguments.localMode
                ? MeasuredSize(entry.path, !entry.ownerBased.IsOff(),
                               static_cast<int>(WholeNumberOr(entry.unit.text, 3)), entry.userName)
                : "0";
        entry.warned = StoredFlag::Of(false);
        entry.over = StoredFlag::Of(false);
        AppendQuotaRow(m_users, entry);
        if (IsDotRow(imported)) m_out.Dot();
        ++imported;
    }

    // With nothing accepted the service keeps its entries: no write at all.
    if (imported > 0) {
        // The service's reported count is checked against the rows sent; a mismatch only warns and
        // the import still counts as done.
        const Result<std::int64_t> serviceCount = m_exchange->WriteUsers(m_users, m_windowsPeer);
        if (!serviceCount.ok()) return Failure(Utf8ToEuc(ExchangeFailed));
        if (serviceCount.value() != m_users.RowCount()) {
            m_out.Line(
                "リモートデータへの保存に失敗しました。\r\nしばらく時間をおいて、再度保存し直してください。");
        }
    }

    m_out.Text("\n\n");
    // The last error row and code both stay 0 when no row failed.
    PrintSummary({DateTimeText(), "インポート処理が、終了しました。",
                  std::string(CountLine) + std::to_string(total),
                  "インポート件数\t\t" + std::to_string(imported), "エラー件数\t\t" + std::to_string(errors),
                  "エラーレコードNo\t" + std::to_string(lastErrorRow),
                  "エラーコード\t\t" + std::to_string(lastErrorCode)});
    return {};
}

// Details are already EUC-JP or empty, so they go out unconverted, and the log is closed without
// an entry.
void DalvekJob::FailRun(std::string_view detail) {
    m_out.Line(GeneralFailureLine);
    m_out.RawLine(detail);
    m_log.Close();
}

// Each line goes to standard output converted; the log receives the same lines as EUC-JP plus a
// blank line in a single Append.
void DalvekJob::PrintSummary(const std::vector<std::string>& lines) {
    std::string logText;
    for (const auto& line : lines) {
        m_out.Line(line);
        logText += Utf8ToEuc(line) + "\n";
    }
    m_out.Line();
    logText += "\n";
    m_log.Append(logText);
}

Status DalvekJob::WriteOutput(const std::string& fileName, const RecordTable& output) {
    return WriteFileAtomically(fileName, output.SaveToText());
}

std::string DalvekJob::DateTimeText() const { return LocalTimeText(m_settings.clock(), "%Y/%m/%d %H:%M:%S"); }

// Answers "0" when no measurement function was made, as in remote mode.
std::string DalvekJob::MeasuredSize(const std::string& path, bool ownerBased, int unitCode,
                                    const std::string& userName) {
    return m_dirSize ? m_dirSize(path, ownerBased, unitCode, userName) : "0";
}

// argv[0] is skipped, so args holds only the user's arguments; success exits 0, any failure 1.
int RunDalvek(int argc, char** argv) {
    RunSettings settings;
    settings.root = InstallationRoot();
    for (int i = 1; i < argc; ++i) settings.args.emplace_back(argv[i]);
    DalvekJob job(std::move(settings), std::cout);
    return job.Run() ? 0 : 1;
}

}  // namespace zentrav::utility
