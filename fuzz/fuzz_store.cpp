// Table files: any bytes load without fault, and what the store saves loads
// back to the same fields and cells (plain and protected, with the three
// separators the system uses).
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "core/RecordTable.h"

using zentrav::RecordTable;
using zentrav::fuzz::Show;

namespace {

struct Image {
    std::vector<std::string> fields;
    std::vector<std::vector<std::string>> rows;
    bool operator==(const Image&) const = default;
};

Image Snapshot(const RecordTable& table) {
    Image image;
    for (int f = 1; f <= table.FieldCount(); ++f) image.fields.push_back(table.FieldName(f));
    for (int r = 1; r <= table.RowCount(); ++r) {
        std::vector<std::string> row;
        for (int f = 1; f <= table.FieldCount(); ++f) row.push_back(table.GetCell(f, r));
        image.rows.push_back(std::move(row));
    }
    return image;
}

std::string Describe(const Image& a, const Image& b, const std::string& saved) {
    std::string text = "fields " + std::to_string(a.fields.size()) + " vs " +
                       std::to_string(b.fields.size()) + ", rows " + std::to_string(a.rows.size()) + " vs " +
                       std::to_string(b.rows.size()) + "\nsaved: " + Show(saved);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    const auto mode = provider.ConsumeIntegral<uint8_t>();
    const std::string bytes = provider.ConsumeRemainingBytesAsString();

    static const char separators[] = {',', ';', ':'};
    RecordTable first;
    first.SetSeparator(separators[mode % 3]);
    first.SetEncryptFields((mode & 0x4) != 0);
    first.LoadFromText(bytes);

    // Every row has exactly one cell per field.
    const Image loaded = Snapshot(first);
    for (const auto& row : loaded.rows) FUZZ_CHECK(row.size() == loaded.fields.size(), "ragged row");

    const std::string saved = first.SaveToText();
    RecordTable second;
    second.SetSeparator(first.Separator());
    second.SetEncryptFields(first.EncryptFields());
    second.LoadFromText(saved);
    const Image reloaded = Snapshot(second);
    // Rows of a table without fields hold no cells; their number is not kept
    // (the first empty line reads as the header).
    if (loaded.fields.empty()) {
        FUZZ_CHECK(reloaded.fields.empty(), Describe(loaded, reloaded, saved));
    } else {
        FUZZ_CHECK(reloaded == loaded, Describe(loaded, reloaded, saved));
    }

    // A second cycle keeps the content too. (The bytes may differ: the type
    // of field 1 follows the quoting of the last row's first value, so an
    // empty unquoted cell turns a FLOAT field back into STRING.)
    if (!loaded.fields.empty()) {
        const std::string again = second.SaveToText();
        RecordTable third;
        third.SetSeparator(first.Separator());
        third.SetEncryptFields(first.EncryptFields());
        third.LoadFromText(again);
        FUZZ_CHECK(Snapshot(third) == loaded, Describe(loaded, Snapshot(third), again));
    }

    // The cursor loop visits every row once.
    int visited = 0;
    for (second.First(); !second.Eof(); second.Next()) ++visited;
    FUZZ_CHECK(visited == second.RowCount(), "cursor loop");
    return 0;
}
