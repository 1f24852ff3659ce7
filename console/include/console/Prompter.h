// How the console's windows ask and tell: modal message boxes with the
// application title, object name "MsgBox" and "\r\n" shown as line breaks.
// Windows take a Prompter so that tests can answer the questions themselves.
#pragma once

#include <QString>
#include <optional>

#include "console/ConsoleRules.h"

class QMessageBox;
class QWidget;

namespace zentrav::console {

// "Zentrav Advanced Server 3.02": caption of every window and message box.
[[nodiscard]] QString ApplicationTitle();

class Prompter {
public:
    virtual ~Prompter() = default;
    // A confirmation with Yes and No (and Cancel when withCancel); the
    // answer Cancel also stands for a box closed by Escape.
    [[nodiscard]] virtual Answer Ask(QWidget* parent, const QString& text, bool withCancel,
                                     std::optional<Answer> defaultAnswer) = 0;
    // A message with an OK button.
    virtual void Tell(QWidget* parent, const QString& text) = 0;
};

// The message boxes themselves.
class MessageBoxPrompter final : public Prompter {
public:
    Answer Ask(QWidget* parent, const QString& text, bool withCancel,
               std::optional<Answer> defaultAnswer) override;
    void Tell(QWidget* parent, const QString& text) override;
};

// A box set up as every box of the console is (not shown yet).
[[nodiscard]] QMessageBox* MakeMessageBox(QWidget* parent, const QString& text, bool question);

}  // namespace zentrav::console
