#pragma once
// The toast: a small notice that slides up into the bottom right corner of the
// screen under the mouse, counts down, fades during its last second and closes.
// One instance for the process, used from the GUI thread only.
#include <QDialog>
#include <QMargins>
#include <QRect>

class QPropertyAnimation;
class QTimer;

namespace Ui {
class ktclientmsgpopup;
}

class ktclientmsgpopup final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ktclientmsgpopup)

public:
    // Created without parent on the first call and kept for the whole run.
    static ktclientmsgpopup* GetInstance();

    explicit ktclientmsgpopup(QWidget* parent = nullptr);
    ~ktclientmsgpopup() override;

    // Shows text (as plain text) for `seconds` whole seconds, replacing a
    // notice already on screen. 0 or 1 keeps it open until closed; values
    // outside 0..255 are clamped. An empty text does nothing.
    void showMessage(const QString& text, int seconds);

    // The shown text, the display time and the count-down state.
    QString text() const;
    int seconds() const { return m_seconds; }
    int tickCount() const { return m_tickCount; }
    bool isCountingDown() const;
    bool isFading() const;

    // The available area of the screen holding the mouse cursor (the first
    // whose available area holds it), else of the primary screen.
    static QRect cursorScreenArea();
    // Where the notice comes to rest: the bottom right corner of the area,
    // wholly inside it (its top left corner when it is larger than the area).
    static QRect cornerGeometry(const QRect& area, const QSize& size);
    // Where the slide to end starts: just below the area's bottom edge.
    static QRect slideStartGeometry(const QRect& area, const QRect& end);

public Q_SLOTS:
    // One second of the count-down (the timer's timeout).
    void countdownTick();
    // The close button: closes at once.
    void closeNow();

protected:
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void stopCountdown();

    Ui::ktclientmsgpopup* m_ui = nullptr;
    quint8 m_tickCount = 0;
    quint8 m_seconds = 6;
    QTimer* m_timer = nullptr;
    QPropertyAnimation* m_slideAnimation = nullptr;
    QPropertyAnimation* m_fadeAnimation = nullptr;
    QMargins m_shadowMargins{8, 8, 0, 0};
    double m_cornerRadius = 8.0;
    bool m_drawShadow = true;
};
