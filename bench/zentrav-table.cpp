// Converts a settings table (quota.csv, msg.csv, env.csv: protected cells)
// to and from a plain CSV with the same fields, so a script can write a
// scenario's tables and compare what a service saved:
//
//   zentrav-table decode TABLE          the table as plain CSV on stdout
//   zentrav-table encode PLAIN TABLE    writes TABLE (mode 0600) from PLAIN
//
// Cells keep their bytes (EUC-JP stays EUC-JP).
#include <sys/stat.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "core/RecordTable.h"
#include "core/records.h"

namespace {

int Convert(const std::string& from, bool fromProtected, const std::string& to) {
    zentrav::RecordTable in;
    fromProtected ? zentrav::SetUpProtectedTable(in) : zentrav::SetUpPlainCsvTable(in);
    if (const zentrav::Status loaded = in.LoadFromFile(from); !loaded) {
        std::cerr << from << ": " << loaded.error() << "\n";
        return 1;
    }
    zentrav::RecordTable out;
    fromProtected ? zentrav::SetUpPlainCsvTable(out) : zentrav::SetUpProtectedTable(out);
    for (int field = 1; field <= in.FieldCount(); ++field) (void)out.AddField(in.FieldName(field));
    for (int row = 1; row <= in.RowCount(); ++row) {
        (void)out.AppendRow();
        for (int field = 1; field <= in.FieldCount(); ++field)
            (void)out.SetValueAt(field, in.GetCell(field, row));
    }
    if (to.empty()) {
        std::cout << out.SaveToText();
        return 0;
    }
    if (const zentrav::Status saved = out.SaveToFile(to, S_IRUSR | S_IWUSR); !saved) {
        std::cerr << to << ": " << saved.error() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "decode" && argc == 3) return Convert(argv[2], true, "");
    if (mode == "encode" && argc == 4) return Convert(argv[2], false, argv[3]);
    std::cerr << "usage: zentrav-table decode TABLE | encode PLAIN TABLE\n";
    return 2;
}
