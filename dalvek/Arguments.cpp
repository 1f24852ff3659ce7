/*
 * Turns dalvek's argument list into an Arguments value, gives the usage text printed when that
 * fails, and checks that an export or report target is a file name inside an existing directory.
 * ParseArguments fixes the mode from the argument count before it looks at the option. The file
 * check resolves relative names against the working directory.
 */
#include "dalvek/Arguments.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace zentrav::utility {

std::optional<Arguments> ParseArguments(const std::vector<std::string>& args) {
    Arguments parsed;
    // The mode comes from the count alone: {"-e","a.csv"} is local, while
    // {"localhost","-e","a.csv"} is remote even though it names this host.
    if (args.size() == 2) {
        parsed.server = "localhost";
        parsed.localMode = true;
        parsed.option = args[0];
        parsed.fileName = args[1];
    } else if (args.size() == 3) {
        parsed.server = args[0];
        parsed.localMode = false;
        parsed.option = args[1];
        parsed.fileName = args[2];
    } else {
        return std::nullopt;
    }
    // The option is checked only after the count, so any other count fails before the option is
    // looked at.
    const std::string& o = parsed.option;
    if (o == "-e" || o == "--export") {
        parsed.job = Job::Export;
    } else if (o == "-i" || o == "--import") {
        parsed.job = Job::Import;
    } else if (o == "-r" || o == "--report") {
        parsed.job = Job::Report;
    } else {
        return std::nullopt;
    }
    return parsed;
}

std::string UsageText() {
    return "ZentravAS コマンドラインユーティリティ\n"
           "ユーザ設定情報のエクスポート/インポート、およびディスク使用状況をレポートします。\n"
           "インポートする場合は、既存の設定情報は消去されます。\n"
           "\n"
           "dalvek [サーバ名] [OPTION] [ﾊﾟｽ]ﾌｧｲﾙ名\n"
           "\n"
           "  [OPTION]\n"
           "\t-r, --report ディスク使用状況を指定ファイルへ出力します。\n"
           "\n"
           "\t-i, --import CSVファイル形式からユーザ設定情報をインポートします。\n"
           "\n"
           "\t-e, --export ユーザ設定情報をCSVファイル形式へエクスポートします。\n"
           "\n"
           "  [ﾊﾟｽ]ﾌｧｲﾙ名\n"
           "\tエクスポート/インポート、およびディスク使用状況のCSVファイル名を指定します。\n";
}

bool IsValidOutputFileName(const std::string& fileName) {
    std::error_code error;
    const fs::path absolute = fs::absolute(fileName, error);
    if (error) return false;
    // Lexical normalisation turns "/r/log/../data/x.csv" into "/r/data/x.csv", so the dot segments
    // need not exist on disk.
    const std::string expanded = absolute.lexically_normal().string();
    if (fs::is_directory(expanded, error)) return false;
    const auto slash = expanded.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string directory = expanded.substr(0, slash + 1);
    const std::string name = expanded.substr(slash + 1);
    // The directory part keeps its trailing slash, e.g. "/r/data/" for "/r/data/x.csv", and must
    // already exist.
    if (!fs::is_directory(directory, error)) return false;
    if (name.empty()) return false;
    return name.find_first_of("\"*/<>?|") == std::string::npos;
}

}  // namespace zentrav::utility
