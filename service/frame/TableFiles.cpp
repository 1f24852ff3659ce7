/*
 * Reads and writes the quota, env and msg tables of the shared context, one file each. LoadInto
 * turns a missing file into an empty table with the listed fields, and a non-regular or unreadable
 * file into an error. LoadAll and Load fill fresh tables and move them into the context only after
 * every read succeeds. Each load or save stores a PlainImage of the table in m_saved, which
 * SaveChanged compares against to choose the files it rewrites.
 */
#include "frame/TableFiles.h"

#include <filesystem>

#include "core/TableFields.h"
#include "core/records.h"

namespace zentrav::service {
namespace {

// A table file that is missing is no error: the table is then empty.
enum class LoadOutcome { Loaded, Missing };

// Only a not_found status counts as Missing. Any other status error, and any directory or other
// non-regular entry, is a Failure, so a path that cannot be inspected never leaves the table
// silently empty.
Result<LoadOutcome> LoadTable(RecordTable& table, const std::string& path) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (status.type() == std::filesystem::file_type::not_found) return LoadOutcome::Missing;
    if (ec || status.type() != std::filesystem::file_type::regular)
        return Failure("Cannot read " + path + ": not a regular file");
    if (!table.LoadFromFile(path)) return Failure("Cannot read " + path);
    return LoadOutcome::Loaded;
}

template <std::size_t N>
Status LoadInto(RecordTable& table, const std::string& path, const std::array<std::string_view, N>& fields) {
    // The table is set up before the file is read into it. On Missing the fields come from the
    // given list instead of the file.
    SetUpProtectedTable(table);
    const Result<LoadOutcome> loaded = LoadTable(table, path);
    if (!loaded) return Failure(loaded.error());
    if (loaded.value() == LoadOutcome::Missing) {
        // A reload must not keep the rows of a discarded client write.
        table.Clear();
        DefineFields(table, fields);
    }
    return {};
}

}  // namespace

// Field names end with 0x1f, and the header and each row end with 0x1e. Each cell is written as
// its length, a colon and its text, so cells "ab","c" give "2:ab1:c" while "a","bc" give
// "1:a2:bc", and the two tables never compare equal.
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

// Tables are read into locals and moved into the context only after all three loads succeed, so a
// failure on env leaves every table as it was. Images are taken after the sort, so the sort alone
// never counts as a change.
Status TableFiles::LoadAll() {
    // A process killed in the middle of a save leaves its temp file behind;
    // over years of such stops they would pile up beside the tables.
    for (Index index : {Quota, Env, Msg}) (void)RemoveStaleTempFiles(Path(index));
    RecordTable quota, env, msg;
    if (Status loaded = LoadInto(quota, Path(Quota), QuotaFields); !loaded) return loaded;
    if (Status loaded = LoadInto(env, Path(Env), EnvFields); !loaded) return loaded;
    if (Status loaded = LoadInto(msg, Path(Msg), MsgFields); !loaded) return loaded;
    msg.SortBy(fields::msg::MessageSet, true);
    m_ctx.quota = std::move(quota);
    m_ctx.env = std::move(env);
    m_ctx.msg = std::move(msg);
    for (Index index : {Quota, Env, Msg}) m_saved[index] = PlainImage(Table(index));
    return {};
}

Status TableFiles::Load(ServiceContext::Table table) {
    const Index index = table == ServiceContext::Table::Quota ? Quota
                        : table == ServiceContext::Table::Env ? Env
                                                              : Msg;
    (void)RemoveStaleTempFiles(Path(index));
    RecordTable loaded;
    const Status read = index == Quota ? LoadInto(loaded, Path(index), QuotaFields)
                        : index == Env ? LoadInto(loaded, Path(index), EnvFields)
                                       : LoadInto(loaded, Path(index), MsgFields);
    if (!read) return read;
    if (index == Msg) loaded.SortBy(fields::msg::MessageSet, true);
    Table(index) = std::move(loaded);
    m_saved[index] = PlainImage(Table(index));
    return {};
}

Status TableFiles::Save(Index index) {
    RecordTable& table = Table(index);
    // The environment table holds the mail account's password.
    if (const Status saved = table.SaveToFile(Path(index), PrivateFileMode); !saved)
        return Failure("Cannot write " + Path(index) + ": " + saved.error());
    // After a failed write the old image stays, so SaveChanged tries that table again on its next
    // call.
    m_saved[index] = PlainImage(table);
    return {};
}

Status TableFiles::SaveAll() {
    Status first;
    for (Index index : {Quota, Env, Msg}) {
        Status saved = Save(index);
        // first starts as success and only the first failure replaces it; later tables still get
        // their save.
        if (!saved && first) first = std::move(saved);
    }
    return first;
}

Status TableFiles::SaveEnv() { return Save(Env); }

Status TableFiles::SaveChanged() {
    Status first;
    for (Index index : {Quota, Env, Msg}) {
        if (PlainImage(Table(index)) == m_saved[index]) continue;
        Status saved = Save(index);
        if (!saved && first) first = std::move(saved);
    }
    return first;
}

}  // namespace zentrav::service
