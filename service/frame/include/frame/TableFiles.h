// The service's three settings files (quota, env, msg): loading at start and
// after an interrupted client write, and saving whole (temp file + rename).
//
// It remembers what each table held when it was last loaded or saved, so a
// tick can write back only the tables it changed. Every call needs the table
// lock held by the caller.
#pragma once

#include <array>
#include <string>

#include "base/ServiceContext.h"
#include "core/Result.h"

namespace zentrav::service {

class TableFiles {
public:
    explicit TableFiles(ServiceContext& ctx) : m_ctx(ctx) {}

    // Loads all three tables and sorts msg by msg_no. A missing file gives an
    // empty table with the file's fields; a file that exists but cannot be
    // read is an error and leaves every table as it was, so the data on disk
    // is never replaced by an empty table later.
    [[nodiscard]] Status LoadAll();
    // Loads one table the same way, leaving the other two alone (a client's
    // cut-off rewrite of it is discarded while another client writes another).
    [[nodiscard]] Status Load(ServiceContext::Table table);

    // Saves quota, env and msg in that order; goes on after a failure and
    // reports the first one.
    [[nodiscard]] Status SaveAll();
    [[nodiscard]] Status SaveEnv();
    // Saves each table whose content differs from its last load or save.
    [[nodiscard]] Status SaveChanged();

private:
    enum Index { Quota, Env, Msg };
    Status Save(Index index);
    RecordTable& Table(Index index);
    std::string Path(Index index) const;

    ServiceContext& m_ctx;
    std::array<std::string, 3> m_saved;  // plain image of each table as on disk
};

// Field names and cell texts, unprotected: cheap to compare between ticks.
[[nodiscard]] std::string PlainImage(const RecordTable& table);

}  // namespace zentrav::service
