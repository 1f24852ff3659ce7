/*
 * Checks ParseArguments against a table of argument lists, and IsValidOutputFileName against real
 * files and directories in a temporary root. It also checks relative names resolved from a changed
 * working directory. Each case is traced by its name, so a failure names the case.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "TempRoot.h"
#include "dalvek/Arguments.h"

namespace zentrav::utility {
namespace {

struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;
    bool accepted;
    const char* server;
    bool localMode;
    Job job;
    const char* fileName;
};

TEST(ArgumentsTest, ParsesCountsAndOptions) {
    // A rejected case is checked only for rejection; its other fields are not compared.
    const ArgumentCase cases[] = {
        {"none", {}, false, "", true, Job::Export, ""},
        {"one", {"-e"}, false, "", true, Job::Export, ""},
        {"four", {"host", "-e", "a.csv", "extra"}, false, "", true, Job::Export, ""},
        {"unknown option", {"-x", "a.csv"}, false, "", true, Job::Export, ""},
        {"option is case-sensitive", {"-E", "a.csv"}, false, "", true, Job::Export, ""},
        {"long option is exact", {"--Export", "a.csv"}, false, "", true, Job::Export, ""},
        {"local export", {"-e", "a.csv"}, true, "localhost", true, Job::Export, "a.csv"},
        {"local long export", {"--export", "a.csv"}, true, "localhost", true, Job::Export, "a.csv"},
        {"local import", {"-i", "in.csv"}, true, "localhost", true, Job::Import, "in.csv"},
        {"local long import", {"--import", "in.csv"}, true, "localhost", true, Job::Import, "in.csv"},
        {"remote report", {"10.0.0.5", "-r", "r.csv"}, true, "10.0.0.5", false, Job::Report, "r.csv"},
        {"remote long report", {"fs1", "--report", "r.csv"}, true, "fs1", false, Job::Report, "r.csv"},
        {"server named localhost is still remote",
         {"localhost", "-e", "a.csv"},
         true,
         "localhost",
         false,
         Job::Export,
         "a.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = ParseArguments(c.args);
        // ASSERT_EQ ends the whole test at the first acceptance mismatch, so later cases go
        // unchecked.
        ASSERT_EQ(parsed.has_value(), c.accepted);
        if (!parsed) continue;
        EXPECT_EQ(parsed->server, c.server);
        EXPECT_EQ(parsed->localMode, c.localMode);
        EXPECT_EQ(parsed->job, c.job);
        EXPECT_EQ(parsed->fileName, c.fileName);
    }
}

TEST(ArgumentsTest, OutputFileNameChecks) {
    testing::TempRoot root;
    // Gives the cases an existing file in the data directory; "out dir" adds a directory whose
    // name has a space.
    testing::WriteFile(root.Path("data/existing.csv"), "x");
    std::filesystem::create_directories(root.Path("out dir"));
    struct Case {
        const char* name;
        std::string fileName;
        bool valid;
    };
    // The dot-segment case passes even if no log directory exists, because normalisation is
    // lexical: log/../data/x.csv becomes data/x.csv.
    const Case cases[] = {
        {"new file in existing directory", root.Path("data/new.csv"), true},
        {"existing file is overwritten", root.Path("data/existing.csv"), true},
        {"space in directory", root.Path("out dir/r.csv"), true},
        {"dot segments are expanded", root.Path("log/../data/x.csv"), true},
        {"existing directory", root.Path("data"), false},
        {"existing directory with slash", root.Path("data/"), false},
        {"missing directory", root.Path("nowhere/x.csv"), false},
        {"question mark", root.Path("data/a?.csv"), false},
        {"asterisk", root.Path("data/a*.csv"), false},
        {"less than", root.Path("data/a<b.csv"), false},
        {"greater than", root.Path("data/a>b.csv"), false},
        {"pipe", root.Path("data/a|b.csv"), false},
        {"double quote", root.Path("data/a\"b.csv"), false},
        {"empty name", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsValidOutputFileName(c.fileName), c.valid);
    }
}

TEST(ArgumentsTest, RelativeOutputNameResolvesAgainstWorkingDirectory) {
    testing::TempRoot root;
    const auto previous = std::filesystem::current_path();
    // The working directory is process-wide, so the test puts it back; the EXPECT checks never
    // return early, so the restore line runs after them.
    std::filesystem::current_path(root.Path("data"));
    // "plain.csv" resolves inside data, which exists, while "missing/plain.csv" names a directory
    // that does not.
    EXPECT_TRUE(IsValidOutputFileName("plain.csv"));
    EXPECT_FALSE(IsValidOutputFileName("missing/plain.csv"));
    std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace zentrav::utility
