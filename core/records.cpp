/*
 * Sets up RecordTable objects for three kinds of file and loads colon-separated account files by
 * putting a header line in front of the system file's text. Protected and plain CSV tables both
 * use commas and double quotes and differ only in whether field encryption is on. Account tables
 * use colons instead. Both loaders read the system file whole and add the header. One writes the
 * result atomically to a snapshot file and loads the table from that file; the other loads the
 * table straight from memory. LoadAccountFile returns false only when the system file cannot be
 * read.
 */
#include "core/records.h"

#include "core/WholeFile.h"

namespace zentrav {

// The seven field names of a passwd line, in file order, so each column of the loaded table gets a
// name.
const std::string_view PasswdHeaderLine = "UserName:Passwd:UserID:GroupID:Alias:HomeDir:LoginSh";
const std::string_view GroupHeaderLine = "GroupName:Passwd:GroupID:GroupUser";

void SetUpProtectedTable(RecordTable& table) {
    table.SetSeparator(',');
    table.SetQuoteChar('"');
    table.SetEncryptFields(true);
}

void SetUpPlainCsvTable(RecordTable& table) {
    table.SetSeparator(',');
    table.SetQuoteChar('"');
    table.SetEncryptFields(false);
}

void SetUpAccountTable(RecordTable& table) {
    table.SetSeparator(':');
    table.SetQuoteChar('"');
    table.SetEncryptFields(false);
}

// The table is set up only after the snapshot has been written, so a failed read or write returns
// false and leaves the table as it was.
bool LoadAccountSnapshot(RecordTable& table, const std::string& systemFile, const std::string& snapshotPath,
                         std::string_view headerLine) {
    const Result<std::string> system = ReadWholeFile(systemFile);
    if (!system.ok()) return false;
    std::string snapshot;
    // Header plus its newline plus the file body, so the text is built with a single allocation.
    snapshot.reserve(headerLine.size() + 1 + system.value().size());
    snapshot.append(headerLine).push_back('\n');
    snapshot += system.value();
    if (!WriteFileAtomically(snapshotPath, snapshot).ok()) return false;
    SetUpAccountTable(table);
    return table.LoadFromFile(snapshotPath).ok();
}

bool LoadAccountFile(RecordTable& table, const std::string& systemFile, std::string_view headerLine) {
    const Result<std::string> system = ReadWholeFile(systemFile);
    if (!system.ok()) return false;
    // The header goes in front in memory so that the first account of the
    // system file is a row like every other one.
    std::string bytes;
    bytes.reserve(headerLine.size() + 1 + system.value().size());
    bytes.append(headerLine).push_back('\n');
    bytes += system.value();
    SetUpAccountTable(table);
    table.LoadFromText(bytes);
    return true;
}

}  // namespace zentrav
