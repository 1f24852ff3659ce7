/*
 * Loads the quota, environment and message tables from their data files into the shared service
 * context and writes them back. Each load or save records a PlainImage snapshot of the table.
 * SaveChanged compares the current image with that snapshot and writes only the tables that
 * differ. A missing file gives an empty table with the expected fields rather than an error.
 */
#include "service/TableFiles.h"

#include <filesystem>

#include "core/TableFields.h"
#include "core/records.h"

namespace zentrav::service {
namespace {

enum class LoadOutcome { Loaded, Missing, Failed };

// A path that does not exist is reported as Missing. A path that exists but is not a regular file,
// or whose status cannot be read, fails with a message.
LoadOutcome LoadTable(RecordTable& table, const std::string& path, std::string& error) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return LoadOutcome::Missing;
    if (ec || status.type() != std::filesystem::file_type::regular) {
        error = "Cannot read " + path + ": not a regular file";
        return LoadOutcome::Failed;
    }
    if (!table.LoadFromFile(path)) {
        error = "Cannot read " + path;
        if (!table.LastErrorText().empty()) error += ": " + table.LastErrorText();
        return LoadOutcome::Failed;
    }
    return LoadOutcome::Loaded;
}

template <std::size_t N>
bool LoadInto(RecordTable& table, const std::string& path, const std::array<std::string_view, N>& fields,
              std::string& error) {
    SetUpProtectedTable(table);
    switch (LoadTable(table, path, error)) {
        case LoadOutcome::Failed:
            return false;
        case LoadOutcome::Missing:
            // A reload must not keep the rows of a discarded client write.
            table.Clear();
            DefineFields(table, fields);
            return true;
        case LoadOutcome::Loaded:
            return true;
    }
    return false;
}

}  // namespace

// Each field name ends with 0x1F, and the header ends with 0x1E. Each cell is written as its
// length, a colon and its bytes, and each row ends with 0x1E. The length prefix keeps cells that
// contain colons apart: "a:" and "b" give "2:a:1:b".
std::string PlainImage(const RecordTable& table) {
    std::string image;
    for (int field = 1; field <= table.FieldCount(); ++field) {
        image += table.FieldName(field);
        image += '\x1f';
    }
    image += '\x1e';
    for (int row = 1; row <= table.RowCount(); ++row) {
        for (int field = 1; field <= table.FieldCount(); ++field) {
            std::string cell = table.GetCell(field, row);
            image += std::to_string(cell.size());
            image += ':';
            image += cell;
        }
        image += '\x1e';
    }
    return image;
}

// Any index other than Quota or Env selects the message table, and Path uses the same mapping.
RecordTable& TableFiles::Table(Index index) {
    switch (index) {
        case Quota:
            return m_ctx.quota;
        case Env:
            return m_ctx.env;
        case Msg:
            break;
    }
    return m_ctx.msg;
}

std::string TableFiles::Path(Index index) const {
    switch (index) {
        case Quota:
            return m_ctx.DataPath(paths::Quota);
        case Env:
            return m_ctx.DataPath(paths::Env);
        case Msg:
            break;
    }
    return m_ctx.DataPath(paths::Msg);
}

bool TableFiles::LoadAll(std::string& error) {
    // A process killed in the middle of a save leaves its temp file behind;
    // over years of such stops they would pile up beside the tables.
    for (Index index : {Quota, Env, Msg}) (void)RemoveStaleTempFiles(Path(index));
    // Loads into locals and replaces the context's tables only when all three loads succeed, so a
    // failure leaves the previous tables in place.
    RecordTable quota, env, msg;
    if (!LoadInto(quota, Path(Quota), QuotaFields, error) || !LoadInto(env, Path(Env), EnvFields, error) ||
        !LoadInto(msg, Path(Msg), MsgFields, error))
        return false;
    msg.SortBy(fields::msg::MessageSet, true);
    m_ctx.quota = std::move(quota);
    m_ctx.env = std::move(env);
    m_ctx.msg = std::move(msg);
    // Snapshots are taken after the message sort, so the sort alone does not count as a change for
    // SaveChanged.
    for (Index index : {Quota, Env, Msg}) m_saved[index] = PlainImage(Table(index));
    return true;
}

bool TableFiles::Load(ServiceContext::Table table, std::string& error) {
    const Index index = table == ServiceContext::Table::Quota ? Quota
                        : table == ServiceContext::Table::Env ? Env
                                                              : Msg;
    (void)RemoveStaleTempFiles(Path(index));
    RecordTable loaded;
    const bool ok = index == Quota ? LoadInto(loaded, Path(index), QuotaFields, error)
                    : index == Env ? LoadInto(loaded, Path(index), EnvFields, error)
                                   : LoadInto(loaded, Path(index), MsgFields, error);
    if (!ok) return false;
    if (index == Msg) loaded.SortBy(fields::msg::MessageSet, true);
    Table(index) = std::move(loaded);
    m_saved[index] = PlainImage(Table(index));
    return true;
}

// The snapshot is updated only after a successful write, so a table that failed to save still
// counts as changed in SaveChanged.
bool TableFiles::Save(Index index, std::string& error) {
    RecordTable& table = Table(index);
    // The environment table holds the mail account's password.
    if (!table.SaveToFile(Path(index), PrivateFileMode)) {
        error = "Cannot write " + Path(index) + ": " + table.LastErrorText();
        return false;
    }
    m_saved[index] = PlainImage(table);
    return true;
}

// Tries every table even after a failure, and error keeps the first failure's message.
bool TableFiles::SaveAll(std::string& error) {
    bool ok = true;
    for (Index index : {Quota, Env, Msg}) {
        std::string failure;
        if (!Save(index, failure) && ok) {
            ok = false;
            error = failure;
        }
    }
    return ok;
}

bool TableFiles::SaveEnv(std::string& error) { return Save(Env, error); }

bool TableFiles::SaveChanged(std::string& error) {
    bool ok = true;
    for (Index index : {Quota, Env, Msg}) {
        if (PlainImage(Table(index)) == m_saved[index]) continue;
        std::string failure;
        if (!Save(index, failure) && ok) {
            ok = false;
            error = failure;
        }
    }
    return ok;
}

}  // namespace zentrav::service
