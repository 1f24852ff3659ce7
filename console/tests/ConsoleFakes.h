// Stand-ins the window tests give the main window: a local service whose
// state and stop outcome the test sets, and a prompter that answers from a
// script and records what was asked and told.
#pragma once

#include <QString>
#include <QTimer>
#include <deque>
#include <optional>
#include <vector>

#include "console/LocalService.h"
#include "console/Prompter.h"

namespace zentrav::console::testing {

class FakeLocalService final : public LocalService {
public:
    LocalServiceState state;
    bool stopWorks = true;
    QString stopFailure =
        QStringLiteral("the service (pid 4242, /srv/zentrav/bin/ZentravService) still runs after 20 s");
    bool startWorks = true;
    int stopCalls = 0;
    int startCalls = 0;
    bool busy = false;

    LocalServiceState QueryState() const override { return state; }
    bool IsBusy() const override { return busy; }
    bool Start(QString* error) override {
        ++startCalls;
        if (!startWorks && error != nullptr) *error = QStringLiteral("init script failed");
        return startWorks;
    }
    // Finishes later, through the event loop, as the real stop does.
    void Stop() override {
        ++stopCalls;
        busy = true;
        emit busyChanged(true);
        QTimer::singleShot(50, this, [this] {
            if (stopWorks) state = LocalServiceState{LocalServiceState::kStopped};
            busy = false;
            emit busyChanged(false);
            emit stopFinished(stopWorks, stopWorks ? QString() : stopFailure);
        });
    }
    void Install() override { emit installFinished(false, QStringLiteral("not in tests")); }
    void Remove() override { emit removeFinished(false, QStringLiteral("not in tests")); }
};

struct AskedQuestion {
    QString text;
    bool withCancel = false;
    std::optional<Answer> defaultAnswer;
};

class ScriptedPrompter final : public Prompter {
public:
    std::deque<Answer> answers;  // a question without a scripted answer gets Cancel/No
    std::vector<AskedQuestion> asked;
    std::vector<QString> told;

    Answer Ask(QWidget*, const QString& text, bool withCancel, std::optional<Answer> defaultAnswer) override {
        asked.push_back({text, withCancel, defaultAnswer});
        if (answers.empty()) return withCancel ? Answer::Cancel : Answer::No;
        const Answer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void Tell(QWidget*, const QString& text) override { told.push_back(text); }
};

}  // namespace zentrav::console::testing
