// Renders the updater's windows in their main states into PNG files, to look
// at fonts and layout on a real X server (scripts/screenshot-updater runs it
// under Xvfb). Usage: UpdaterScreenshots OUTDIR
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QIODevice>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "TempRoot.h"
#include "updater/DownloadDialog.h"
#include "updater/UpdateSession.h"
#include "updater/UpdateWindow.h"

using namespace zentrav::updater;

namespace {

// Serves latest.txt at once; program downloads report some progress and then
// stay open, so the download window can be seen mid-way.
class ScriptedFetcher final : public Fetcher {
public:
    // Text served as latest.txt; main sets it before each click on BtnCheck, so each check sees
    // the version row chosen for that state.
    QByteArray latest;
    void SetProxy(const ProxySetting&) override {}
    // Answers on the next turn of the event loop and ignores the size and the sink. latest.txt
    // completes at once with `latest` as its body. Any other path only reports progress and never
    // emits Finished, so a program download stays open.
    void Get(const QString& path, qint64, QIODevice*) override {
        QTimer::singleShot(0, this, [this, path] {
            if (path.endsWith(QLatin1String("latest.txt"))) {
                emit Finished(FetchStatus::Ok, latest, {});
                return;
            }
            // 614400 is a third of 1843200, the console size published in the offer row. The
            // download screenshot waits for this figure.
            emit Begin(1843200);
            emit Work(614400);
        });
    }
};

// Runs the event loop for up to 5 seconds, at most 50 ms per round, until the condition holds. It
// then processes events once more so pending paints land before a grab, and returns the
// condition's final value, which is false on timeout.
bool WaitFor(const std::function<bool()>& condition) {
    const QDeadlineTimer deadline(5000);
    while (!condition() && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 50);
    QApplication::processEvents();
    return condition();
}

bool Save(QWidget& window, const QString& path) {
    // The image format follows the file's suffix, here PNG. The outcome is printed for each file,
    // so a run lists what it wrote.
    const bool saved = window.grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: UpdaterScreenshots OUTDIR\n");
        // Exit code 2 marks wrong usage, distinct from the 1 returned when a screenshot fails.
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // Creates OUTDIR itself and any missing parents.
    out.mkpath(QStringLiteral("."));
    zentrav::testing::TempRoot root;
    const QByteArray header = "\"ZentravAS\",\"ZentravService\",\"size1\",\"size2\"\n";
    zentrav::testing::WriteFile(root.Path("./data/now.txt"),
                                (header + "\"3.02\",\"3.02\",\"1\",\"1\"\n").toStdString());

    ScriptedFetcher fetcher;
    UpdateSession session(root.Root(), fetcher);
    UpdateWindow window(session, QStringLiteral("http://www.example.jp"), [](QWidget*, const QString&) {});
    window.Download().SetTickInterval(50);
    window.show();
    auto* check = window.findChild<QPushButton*>(QStringLiteral("BtnCheck"));
    auto* cancel = window.findChild<QPushButton*>(QStringLiteral("BtnCancel"));

    bool ok = true;
    // The site row equals the installed 3.02/3.02, so the check ends in the up-to-date state. The
    // shot is taken once BtnCancel is enabled.
    fetcher.latest = header + "\"3.02\",\"3.02\",\"1843200\",\"921600\"\n";
    check->click();
    ok &= WaitFor([&] { return cancel->isEnabled(); }) &&
          Save(window, out.filePath(QStringLiteral("updater-current.png")));

    // Both programs are newer than the installed 3.02, so the window offers an update.
    fetcher.latest = header + "\"3.03\",\"3.03\",\"1843200\",\"921600\"\n";
    check->click();
    ok &= WaitFor([&] { return cancel->isEnabled(); }) &&
          Save(window, out.filePath(QStringLiteral("updater-offer.png")));

    // Starts the download, which the fetcher holds at 614400 bytes, so the download window is
    // captured mid-way.
    window.findChild<QPushButton*>(QStringLiteral("BtnUpdate"))->click();
    ok &= WaitFor([&] { return window.Download().ByteText().startsWith(QLatin1String("614400")); }) &&
          Save(window.Download(), out.filePath(QStringLiteral("updater-download.png")));
    // Each step chains WaitFor and Save with &&, so a timed-out wait skips its Save. Any failed
    // step turns `ok` false and the exit code into 1.
    return ok ? 0 : 1;
}
