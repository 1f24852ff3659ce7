// A Qt plugin for the programs' own tests: loaded into the real ZentravAS or
// Pelnor (QT_PLUGIN_PATH and QT_QPA_GENERIC_PLUGINS=zentravcatalogueprobe),
// it waits for the program's first turn of the event loop, when main has
// set the program up, writes what Qt's standard "Cancel" button says there
// on one line of standard output and ends the program. English means Qt's
// Japanese catalogue was not installed.
#include <QCoreApplication>
#include <QGenericPlugin>
#include <cstdio>
#include <cstdlib>

namespace {

class QtCatalogueProbe : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "QtCatalogueProbe.json")

public:
    QObject* create(const QString&, const QString&) override {
        // Plugins are created inside QApplication's constructor, before main
        // can install anything: the answer waits for the event loop.
        QMetaObject::invokeMethod(
            qApp,
            [] {
                const QByteArray cancel = QCoreApplication::translate("QPlatformTheme", "Cancel").toUtf8();
                std::printf("Cancel=%s\n", cancel.constData());
                std::fflush(stdout);
                // Nothing of the program runs further: no window, no file.
                std::_Exit(0);
            },
            Qt::QueuedConnection);
        return nullptr;
    }
};

}  // namespace

#include "QtCatalogueProbe.moc"
