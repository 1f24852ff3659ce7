// Renders the console's windows into PNG files, to look at fonts and layout
// on a real X server (scripts/screenshot-console runs it under Xvfb).
// Usage: ConsoleScreenshots OUTDIR
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMenu>
#include <QTabWidget>
#include <cstdio>
#include <functional>

#include "ConsoleFakes.h"
#include "TempRoot.h"
#include "console/LocalServicePanel.h"
#include "console/MainWindow.h"
#include "console/ProductWindows.h"

using namespace zentrav::console;

namespace {

bool WaitFor(const std::function<bool()>& condition) {
    const QDeadlineTimer deadline(5000);
    while (!condition() && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 50);
    QApplication::processEvents();
    return condition();
}

bool Save(QWidget& window, const QString& path) {
    const bool saved = window.grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: ConsoleScreenshots OUTDIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    bool ok = true;

    const zentrav::testing::TempRoot root;
    ConsoleState state(root.Root());
    testing::FakeLocalService service;
    testing::ScriptedPrompter prompter;
    MainWindow window(state, service, prompter);
    // The screenshots never call the network: the search stays on loopback.
    window.SetDiscovery("127.255.255.255", std::chrono::milliseconds(300));
    window.InsertServicePanel(new LocalServicePanel(service));
    window.show();
    window.Start();
    ok &= WaitFor([&] { return window.IsStarted(); });
    ok &= Save(window, out + QStringLiteral("/main-window.png"));

    auto* pages = window.findChild<QTabWidget*>(QStringLiteral("PagQuota"));
    pages->setCurrentIndex(5);
    QApplication::processEvents();
    ok &= Save(window, out + QStringLiteral("/main-window-env.png"));

    for (const char* name : {"MnuFile", "MnuEdit", "MnuOption", "MnuHelp"}) {
        auto* menu = window.findChild<QMenu*>(QString::fromLatin1(name));
        menu->popup(window.mapToGlobal(QPoint(10, 30)));
        QApplication::processEvents();
        ok &=
            Save(*menu, out + QStringLiteral("/menu-") + QString::fromLatin1(name) + QStringLiteral(".png"));
        menu->hide();
    }

    VersionWindow version(&window);
    version.show();
    QApplication::processEvents();
    ok &= Save(version, out + QStringLiteral("/version-window.png"));

    SplashWindow splash;
    splash.show();
    QApplication::processEvents();
    ok &= Save(splash, out + QStringLiteral("/splash-window.png"));
    return ok ? 0 : 1;
}
