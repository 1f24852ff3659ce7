#include "console/LocalService.h"

namespace zentrav::console {
namespace {

// Stand-in until the service managers land: reports "not installed".
class NoLocalService final : public LocalService {
public:
    using LocalService::LocalService;
    LocalServiceState QueryState() const override { return {}; }
    bool IsBusy() const override { return false; }
    bool Start(QString* error) override {
        if (error) *error = QStringLiteral("not available");
        return false;
    }
    void Stop() override { emit stopFinished(false); }
    void Install() override { emit installFinished(false, QStringLiteral("not available")); }
    void Remove() override { emit removeFinished(false, QStringLiteral("not available")); }
};

}  // namespace

std::unique_ptr<LocalService> MakeLocalService(const QString&, QObject* parent) {
    return std::make_unique<NoLocalService>(parent);
}

}  // namespace zentrav::console
