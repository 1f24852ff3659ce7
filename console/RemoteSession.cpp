/*
 * Moves the quota, message and environment tables between the console and the remote service and
 * turns the outcomes into texts for the user. Reads go user table, message table, then
 * environment. Writes first check every table and then send in the same order, each request on its
 * own AdminClient, stopping at the first failure. The file also fills in missing message sets,
 * positions table cursors and derives a warned flag from sizes.
 */
#include "console/RemoteSession.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "core/jcode.h"
#include "core/records.h"
#include "protocol/CommaText.h"
#include "protocol/Protocol.h"

namespace zentrav::console {
namespace {

using protocol::AdminClient;
using protocol::TableKind;

template <std::size_t N>
void AddFields(RecordTable& table, const std::array<std::string_view, N>& names) {
    // Adds only the fields the table lacks, so it can run again on a table that already has them.
    for (const std::string_view name : names)
        if (table.FieldNumber(name) == 0) table.AddField(std::string(name));
}

// The message fields a fresh set holds "0" in; the others start empty.
bool IsMessageFlag(std::string_view field) {
    namespace m = fields::msg;
    static const std::set<std::string_view> flags = {m::WarningCommandOnly, m::WarningWithoutDetails,
                                                     m::OverCommandOnly,    m::OverWithoutDetails,
                                                     m::ReleaseCommandOnly, m::WarningPopUp,
                                                     m::OverPopUp,          m::OverPopUpRepeats,
                                                     m::ReleasePopUp,       m::ReleaseMail};
    return flags.contains(field);
}

int MessageSetOf(const RecordTable& msg, int row) {
    const std::string text = TrimSpaces(msg.GetCell(msg.FieldNumber(fields::msg::MessageSet), row));
    // Only up to six digits after trimming are accepted, which keeps stoi from overflowing: " 12 "
    // gives 12, while "1a", "" and "1234567" give -1.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 6)
        return -1;
    return std::stoi(text);
}

std::optional<Refusal> CheckTable(const RecordTable& table, const char* name, std::string_view request,
                                  const std::string& ownHostName) {
    // Cells are checked row by row and field by field from 1, and the first problem found is
    // returned.
    for (int row = 1; row <= table.RowCount(); ++row) {
        for (int field = 1; field <= table.FieldCount(); ++field) {
            const std::string cell = table.GetCell(field, row);
            if (cell.find('|') != std::string::npos)
                return Refusal{name, row, table.FieldName(field), Refusal::Reason::Bar};
            // EUC-JP text survives the round trip; other bytes turn into "?".
            if (!IsTableText(cell))
                return Refusal{name, row, table.FieldName(field), Refusal::Reason::NotEucJp};
        }
        const std::vector<std::string> cells = protocol::RowCells(table, row);
        // The length test is on the whole line as it would be sent, host name, request and
        // encoding included, so a row can fail even when no single cell is long.
        const std::string line =
            protocol::ProtectLine(protocol::JoinLine(ownHostName, request, protocol::EncodeCommaText(cells)));
        if (line.size() > ServiceLineLimit) {
            // Name the longest cell: that is the one to shorten.
            int longest = 1;
            // The strict comparison keeps the earlier field when two cells are equally long.
            for (int field = 2; field <= table.FieldCount(); ++field)
                if (table.GetCell(field, row).size() > table.GetCell(longest, row).size()) longest = field;
            return Refusal{name, row, table.FieldName(longest), Refusal::Reason::LineTooLong};
        }
    }
    return std::nullopt;
}

}  // namespace

void PrepareTablesForRead(ServiceSlot& tables) {
    // Rows are cleared but existing fields are kept; env gets one blank row to hold the single
    // environment record.
    tables.quota.ClearRows();
    tables.msg.ClearRows();
    tables.env.ClearRows();
    tables.env.AppendRow();
    AddFields(tables.quota, QuotaFields);
    AddFields(tables.msg, MsgFields);
    AddFields(tables.env, EnvFields);
}

ReadAllResult ReadAllTables(const protocol::ClientOptions& options) {
    ReadAllResult result;
    PrepareTablesForRead(result.tables);
    const std::pair<TableKind, RecordTable*> tables[] = {{TableKind::User, &result.tables.quota},
                                                         {TableKind::Msg, &result.tables.msg}};
    for (const auto& [kind, table] : tables) {
        // failedRequest and the counts are set around each request, so on an early return they
        // describe the request that stopped the read.
        result.failedRequest = kind == TableKind::User ? protocol::req::ReadUser : protocol::req::ReadMsg;
        AdminClient client(options);
        const protocol::ReadResult read = client.ReadTable(kind, *table);
        result.status = read.status;
        result.announced = read.announced;
        result.received = read.received;
        // An incomplete read, or a count that differs from the one announced, stops before the
        // remaining tables are asked for.
        if (!read.Complete()) return result;
        if (read.CountMismatch()) {
            result.countMismatch = true;
            return result;
        }
    }
    result.failedRequest = protocol::req::ReadEnv;
    AdminClient client(options);
    // The environment read fills the single row prepared earlier, so the cursor is put on that row
    // first.
    result.tables.env.First();
    const protocol::ExchangeResult env = client.ReadEnv(result.tables.env);
    result.status = env.status;
    if (!env.Complete()) return result;
    // Only a full pass clears failedRequest and sets loaded.
    result.failedRequest.clear();
    result.loaded = true;
    return result;
}

std::optional<Refusal> CheckForSending(const ServiceSlot& tables, const std::string& ownHostName) {
    // Tables are checked in the order they are sent, and the first refusal wins.
    if (auto refused = CheckTable(tables.quota, "quota", protocol::req::WriteUser, ownHostName))
        return refused;
    if (auto refused = CheckTable(tables.msg, "msg", protocol::req::WriteMsg, ownHostName)) return refused;
    return CheckTable(tables.env, "env", protocol::req::WriteEnv, ownHostName);
}

WriteAllResult WriteAllTables(const protocol::ClientOptions& options, const ServiceSlot& tables) {
    WriteAllResult result;
    if ((result.refusal = CheckForSending(tables, options.ownHostName))) {
        result.failedAt = WriteStep::Refused;
        return result;
    }
    {
        // failedAt names each step before it runs, so an early return reports where it stopped;
        // each client is destroyed at the end of its block before the next one is made.
        result.failedAt = WriteStep::User;
        AdminClient client(options);
        const protocol::WriteResult users = client.WriteTable(TableKind::User, tables.quota);
        if (!users.Complete()) return result;
        // A count mismatch is recorded but does not stop the later writes.
        result.userCountMismatch = users.CountMismatch();
    }
    {
        result.failedAt = WriteStep::Msg;
        AdminClient client(options);
        const protocol::WriteResult messages = client.WriteTable(TableKind::Msg, tables.msg);
        if (!messages.Complete()) return result;
        result.msgCountMismatch = messages.CountMismatch();
    }
    result.failedAt = WriteStep::Env;
    AdminClient client(options);
    if (!client.WriteEnv(tables.env).Complete()) return result;
    result.failedAt = WriteStep::Done;
    return result;
}

protocol::VersionResult ProbeVersion(const protocol::ClientOptions& target) {
    AdminClient client(target);
    return client.ReadVersion();
}

bool CanSaveTo(std::string_view versionText) { return protocol::AcceptedVersion(versionText); }

void GoToMessageSet(RecordTable& msg, int set) {
    AddFields(msg, MsgFields);
    std::set<int> present;
    for (int row = 1; row <= msg.RowCount(); ++row) present.insert(MessageSetOf(msg, row));
    // Every set from 0 up to the one asked for gets a row if it is absent; appended rows hold "0"
    // in the flag fields, empty text elsewhere, and their set number. Rows whose number reads as
    // -1 fill no gap.
    for (int missing = 0; missing <= set; ++missing) {
        if (present.contains(missing)) continue;
        msg.AppendRow();
        for (int field = 1; field <= msg.FieldCount(); ++field)
            msg.SetValueAt(field, IsMessageFlag(msg.FieldName(field)) ? "0" : "");
        msg.SetValue(fields::msg::MessageSet, std::to_string(missing));
    }
    (void)msg.SortBy(fields::msg::MessageSet, true);
    // After sorting, the first row with the set becomes current; a negative set adds nothing and
    // leaves the cursor where it was.
    for (int row = 1; row <= msg.RowCount(); ++row) {
        if (MessageSetOf(msg, row) == set) {
            msg.GoToRow(row);
            return;
        }
    }
}

void GoToEnvironmentRow(RecordTable& env) {
    AddFields(env, EnvFields);
    if (env.RowCount() == 0) env.AppendRow();
    env.First();
}

std::string WarnedFlag(const std::string& dirName, long long warningSize, long long usage, bool remote) {
    std::error_code error;
    // The error-code overload does not throw, and a path that cannot be checked counts as not a
    // directory; remote entries always take the directory rule.
    const bool directory = remote || std::filesystem::is_directory(dirName, error);
    // The comparison flips with the kind: for warningSize 100 and usage 150, a directory gives "1"
    // and anything else gives "0".
    if (directory) return warningSize < usage ? "1" : "0";
    return warningSize > usage ? "1" : "0";
}

QString ReadFailureText(const ReadAllResult& result) {
    // A count mismatch reports the received and announced counts; any other failure gets the
    // connection text.
    if (result.countMismatch)
        return QStringLiteral(
                   "リモートデータの受信に失敗しました。\r\n受信件数 = %1　要受信件数 = %2\r\n"
                   "設定フォームが開いた場合はデータを保存せずにフォームを閉じ再度やり直してください。")
            .arg(result.received)
            .arg(result.announced);
    return QStringLiteral(
        "リモートサーバとの接続に失敗しました。\r\n"
        "サービスが起動されているかどうか確認してからリトライしてみてください。");
}

QString RefusalText(const Refusal& refusal) {
    QString why;
    switch (refusal.reason) {
        case Refusal::Reason::Bar:
            why = QStringLiteral("「|」は保存できません。");
            break;
        case Refusal::Reason::NotEucJp:
            why = QStringLiteral("EUC-JPで表せない文字は保存できません。");
            break;
        case Refusal::Reason::LineTooLong:
            why = QStringLiteral("1行が長すぎるため保存できません。");
            break;
    }
    return QStringLiteral("保存を中止しました。\r\n%1 の %2 行目 %3: %4")
        .arg(QString::fromStdString(refusal.table))
        .arg(refusal.row)
        .arg(QString::fromStdString(refusal.field))
        .arg(why);
}

QString WriteOutcomeText(const WriteAllResult& result) {
    const QString failed = QStringLiteral(
        "リモートサーバへの保存に失敗しました。\r\n"
        "サービスが起動されているかどうか確認してからリトライしてみてください。");
    switch (result.failedAt) {
        case WriteStep::Refused:
            return RefusalText(*result.refusal);
        case WriteStep::User:
            return failed;
        case WriteStep::Msg:
        // A failure after the user table was written adds a note that the server now holds old and
        // new settings together.
        case WriteStep::Env:
            return failed + QStringLiteral(
                                "\r\nユーザ設定は保存済みのため、サーバの設定は新旧が混在しています。"
                                "もう一度保存してください。");
        case WriteStep::Done:
            break;
    }
    // After a full write the text is empty unless a count mismatched; when both mismatched, the
    // two texts are joined by CRLF.
    QString text;
    if (result.userCountMismatch)
        text = QStringLiteral(
            "リモートデータへの保存に失敗しました。\r\nしばらく時間をおいて、再度保存し直してください。");
    if (result.msgCountMismatch) {
        if (!text.isEmpty()) text += QStringLiteral("\r\n");
        text += QStringLiteral(
            "リモートデータ（メッセージ情報）の保存に失敗しました。\r\nしばらく時間をおいて、再度保存し直して"
            "ください。");
    }
    return text;
}

}  // namespace zentrav::console
