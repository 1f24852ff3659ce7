// The two small windows that show the product's picture: the splash shown
// while the console starts, and the version window (TFrmVersion), which a
// click on the picture closes. Both are borderless, 480 by 270, centred.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QWidget>
#include <memory>

namespace Ui {
class SplashWindow;
class VersionWindow;
}  // namespace Ui

namespace zentrav::console {

// The product picture: name, version and a line of text under them.
[[nodiscard]] QPixmap ProductPicture(const QSize& size, const QString& note);

class SplashWindow : public QWidget {
    Q_OBJECT

public:
    explicit SplashWindow(QWidget* parent = nullptr);
    ~SplashWindow() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::unique_ptr<Ui::SplashWindow> m_ui;
    bool m_cursorSet = false;
};

class VersionWindow : public QDialog {
    Q_OBJECT

public:
    explicit VersionWindow(QWidget* parent = nullptr);
    ~VersionWindow() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui::VersionWindow> m_ui;
};

}  // namespace zentrav::console
