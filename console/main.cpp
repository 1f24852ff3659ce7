// ZentravAS: wires the console's state, the local service and the windows
// together and runs them.
#include <QApplication>
#include <QTimer>
#include <csignal>

#include "console/ConsoleState.h"
#include "console/LocalService.h"
#include "console/LocalServicePanel.h"
#include "console/MainWindow.h"
#include "console/ProductWindows.h"
#include "console/Prompter.h"
#include "console/QtTranslations.h"
#include "core/InstallationRoot.h"

using namespace zentrav::console;

int main(int argc, char** argv) {
    // The LDAP client writes to its sockets with write(): a directory
    // server that drops the connection must fail the search, not end the
    // console with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    // Without the catalogue Qt's dialogs speak English; the console still works.
    (void)InstallQtTranslations(app);
    QApplication::setApplicationName(QStringLiteral("ZentravAS"));
    // Message boxes of the service panel take their caption from here.
    QApplication::setApplicationDisplayName(ApplicationTitle());

    SplashWindow splash;
    splash.show();
    splash.repaint();

    const std::string root = zentrav::InstallationRoot();
    ConsoleState state(root);
    const std::unique_ptr<LocalService> service = MakeLocalService(QString::fromStdString(root));
    MessageBoxPrompter prompter;
    MainWindow window(state, *service, prompter, &splash);
    auto* servicePanel = new LocalServicePanel(*service);
    window.InsertServicePanel(servicePanel);
    QObject::connect(servicePanel, &LocalServicePanel::startServiceRequested, &window,
                     &MainWindow::RequestStartService);
    QObject::connect(
        &window, &MainWindow::endRequested, &app, [](int exitCode) { QCoreApplication::exit(exitCode); },
        Qt::QueuedConnection);
    window.show();
    QTimer::singleShot(0, &window, &MainWindow::Start);
    return QApplication::exec();
}
