// Pelnor: brings the console and the service to the versions published on
// the download site, then starts the console again.
#include <QApplication>
#include <QMessageBox>
#include <exception>
#include <memory>

#include "core/records.h"
#include "updater/HttpFetcher.h"
#include "updater/UpdateSession.h"
#include "updater/UpdateWindow.h"
#include "updater/Widgets.h"

int main(int argc, char* argv[]) {
    using namespace zentrav::updater;
    QApplication app(argc, argv);
    (void)InstallQtTranslations(app);
    // Declared outside the try so the objects outlive it; they are destroyed in reverse order,
    // window, then session, then fetcher, which the references between them need.
    std::unique_ptr<HttpFetcher> fetcher;
    std::unique_ptr<UpdateSession> session;
    std::unique_ptr<UpdateWindow> window;
    try {
        const std::string root = zentrav::InstallationRoot();
        const zentrav::LicenseSettings license =
            zentrav::ReadLicense(root + std::string(zentrav::paths::License));
        fetcher = std::make_unique<HttpFetcher>(QString::fromStdString(license.pelnorSite));
        session = std::make_unique<UpdateSession>(root, *fetcher);
        window = std::make_unique<UpdateWindow>(*session, fetcher->Site());
    } catch (const std::exception&) {
        // Any std::exception while reading the root or the license, or while building the objects,
        // shows a message box and ends the program with exit code 0.
        QMessageBox::critical(nullptr, ToQString(AppTitle),
                              QStringLiteral("システムエラーが発生いたしました。"));
        return 0;
    }
    window->show();
    // Runs until the last window is closed.
    return app.exec();
}
