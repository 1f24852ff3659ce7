// The updater's main window under the control of UpdateWindowAccessibilityTest:
// it reads one command a line from standard input ("current", "failed",
// "finished", "downloading", "quit"), brings the window into that state with
// a scripted download site and answers "done COMMAND" once the status line
// shows it ("downloading": a third of a 30000-byte program has arrived, and
// the download window stays open).
// The test then reads the window through the accessibility bus, as a screen
// reader would. Not a test by itself.
#include <unistd.h>

#include <QApplication>
#include <QIODevice>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "TempRoot.h"
#include "updater/DownloadDialog.h"
#include "updater/UpdateSession.h"
#include "updater/UpdateWindow.h"

using namespace zentrav::updater;

namespace {

const QByteArray Header = "\"ZentravAS\",\"ZentravService\",\"size1\",\"size2\"\n";
const QByteArray Program = "#!/bin/sh\n";

// Answers every Get on the next turn of the event loop: latest.txt from a
// text the command sets, a program with its bytes, or a failure.
class ScriptedFetcher final : public Fetcher {
public:
    QByteArray latest;
    bool fail = false;
    // A program's download, from a site that does not announce its length,
    // stops at a third of its 30000 published bytes and stays there.
    bool hold = false;
    std::function<void()> held;
    void SetProxy(const ProxySetting&) override {}
    void Get(const QString& path, qint64, QIODevice* sink) override {
        QTimer::singleShot(0, this, [this, path, sink] {
            if (hold && !path.contains(QLatin1String("latest.txt"))) {
                emit Begin(0);
                emit Work(10000);
                if (held) held();
                return;
            }
            if (fail) {
                emit Finished(FetchStatus::Failed, {}, QStringLiteral("connection refused"));
                return;
            }
            const QByteArray body = path.endsWith(QLatin1String("latest.txt")) ? latest : Program;
            emit Begin(body.size());
            emit Work(body.size());
            if (sink != nullptr) sink->write(body);
            emit Finished(FetchStatus::Ok, sink != nullptr ? QByteArray() : body, {});
        });
    }
};

void Answer(const QByteArray& line) {
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    zentrav::testing::TempRoot root;
    zentrav::testing::WriteFile(root.Path("./data/now.txt"),
                                (Header + "\"3.02\",\"3.02\",\"10\",\"10\"\n").toStdString());

    ScriptedFetcher fetcher;
    UpdateSession session(root.Root(), fetcher);
    UpdateWindow window(session, QStringLiteral("http://127.0.0.1"), [](QWidget*, const QString&) {});
    window.Download().SetTickInterval(20);
    auto* check = window.findChild<QPushButton*>(QStringLiteral("BtnCheck"));
    auto* update = window.findChild<QPushButton*>(QStringLiteral("BtnUpdate"));

    QByteArray pending;
    fetcher.held = [&] { QTimer::singleShot(200, [&] { Answer("done " + pending); }); };
    auto afterCheck = [&](const CheckResult&, const QString&) {
        if (pending == "finished" || pending == "downloading") {
            // Reported when the run has ended and the download window closed.
            QTimer::singleShot(0, update, &QPushButton::click);
            return;
        }
        QTimer::singleShot(0, [&] { Answer("done " + pending); });
    };
    QObject::connect(&session, &UpdateSession::CheckFinished, &window, afterCheck);
    QObject::connect(&session, &UpdateSession::UpdateFinished, &window,
                     [&](const RunResult&) { QTimer::singleShot(200, [&] { Answer("done " + pending); }); });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QApplication::quit();
            return;
        }
        for (const QByteArray& command : QByteArray(buffer, static_cast<int>(n)).split('\n')) {
            const QByteArray word = command.trimmed();
            if (word.isEmpty()) continue;
            if (word == "quit") {
                QApplication::quit();
                return;
            }
            pending = word;
            fetcher.fail = word == "failed";
            fetcher.hold = word == "downloading";
            // After "finished" the installed version is 3.03.
            fetcher.latest = Header + (word == "current"       ? "\"3.02\",\"3.02\",\"10\",\"10\"\n"
                                       : word == "downloading" ? "\"3.04\",\"3.02\",\"30000\",\"10\"\n"
                                                               : "\"3.03\",\"3.02\",\"10\",\"10\"\n");
            check->click();
        }
    });

    window.show();
    QTimer::singleShot(0, [] { Answer("ready"); });
    return app.exec();
}
