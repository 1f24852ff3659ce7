// Which program shows the log, and where the tools look.
#include <gtest/gtest.h>

#include "console/ConsoleTools.h"

using namespace zentrav::console;

namespace {

// The cases are checked in table order. The fake path lookup returns "/usr/bin/<name>" for the
// names a case lists and an empty string for any other. Expected order: a non-blank setting wins
// and is split into program and arguments, with quotes keeping a path with spaces whole. A blank
// setting counts as none. Then emacs is tried, then xdg-open, and otherwise there is no viewer.
TEST(ConsoleTools, LogViewerFromTheSettingElseEmacsElseXdgOpen) {
    struct Case {
        const char* name;
        std::optional<std::string> setting;
        QStringList onPath;
        std::optional<QString> program;
        QStringList arguments;
    };
    const Case cases[] = {
        {"setting with arguments",
         "gedit --new-window",
         {"emacs"},
         QStringLiteral("gedit"),
         {"--new-window"}},
        {"quoted program path", "\"/opt/my viewer/view\"", {}, QStringLiteral("/opt/my viewer/view"), {}},
        {"blank setting falls back", "  ", {"emacs", "xdg-open"}, QStringLiteral("/usr/bin/emacs"), {}},
        {"emacs first", std::nullopt, {"emacs", "xdg-open"}, QStringLiteral("/usr/bin/emacs"), {}},
        {"xdg-open without emacs", std::nullopt, {"xdg-open"}, QStringLiteral("/usr/bin/xdg-open"), {}},
        {"nothing", std::nullopt, {}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        const auto find = [&](const QString& name) {
            return c.onPath.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
        };
        const std::optional<ViewerCommand> viewer = ChooseLogViewer(c.setting, find);
        ASSERT_EQ(viewer.has_value(), c.program.has_value()) << c.name;
        if (!viewer) continue;
        EXPECT_EQ(viewer->program, *c.program) << c.name;
        EXPECT_EQ(viewer->arguments, c.arguments) << c.name;
    }
}

TEST(ConsoleTools, PathsUnderTheRoot) {
    // The root is joined as given, so it is passed with its trailing slash. The date becomes
    // yyyyMMdd: 2024-01-31 gives log/20240131.log.
    EXPECT_EQ(LogFileOf("/opt/z/", QDate(2024, 1, 31)), QStringLiteral("/opt/z/log/20240131.log"));
    EXPECT_EQ(PelnorProgram("/opt/z/"), QStringLiteral("/opt/z/bin/Pelnor"));
}

}  // namespace
