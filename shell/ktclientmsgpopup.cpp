/*
 * Runs one reusable notice window through its cycle of slide-in, count-down, fade and close.
 * showMessage stores the text and time, starts the one-second timer and shows the window, and
 * showEvent then starts the slide. Each timeout goes to countdownTick, which starts the fade one
 * tick before the end and closes on the last tick. The mouse interrupts this cycle: entering stops
 * timer and fade, leaving starts the full time again from the stored m_seconds.
 */
#include "shell/ktclientmsgpopup.h"

#include "ui_ktclientmsgpopup.h"

#include "app/LanguageTable.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QPropertyAnimation>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr int TitleText = 110;
constexpr int TickMs = 1000;
constexpr int SlideMs = 200;
// As long as one tick, so a fade started on the last tick but one ends about when the last tick
// closes the window.
constexpr int FadeMs = 1000;
constexpr int ShadowRings = 8;
const QColor ShadowColor(150, 150, 150);

ktclientmsgpopup* g_popup = nullptr;

} // namespace

// Nothing here resets g_popup, so the instance must not be deleted while callers can still ask for
// it. Closing is harmless to it, because close() only hides a widget without WA_DeleteOnClose.
ktclientmsgpopup* ktclientmsgpopup::GetInstance()
{
    if (!g_popup)
        g_popup = new ktclientmsgpopup();
    return g_popup;
}

ktclientmsgpopup::ktclientmsgpopup(QWidget* parent)
    : QDialog(parent)
    , m_ui(new Ui::ktclientmsgpopup)
{
    m_ui->setupUi(this);
    // These names pick up the application style sheet's rules (white page,
    // title-bar image, close-button images).
    m_ui->m_DialogWidget->setObjectName(QStringLiteral("MainFrame"));
    m_ui->m_frame->setObjectName(QStringLiteral("TitleBarFrame"));
    m_ui->m_labelTitle->setObjectName(QStringLiteral("msgpopuplab"));
    m_ui->m_pBtnClose->setObjectName(QStringLiteral("closebutton"));
    // Keeps 8 pixels free at the left and top, the strip in which paintEvent draws the shadow.
    m_ui->m_ShadowLayout->setContentsMargins(m_shadowMargins);

    setFixedSize(320, 240);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::Tool | Qt::BypassWindowManagerHint | Qt::FramelessWindowHint
                   | Qt::WindowStaysOnTopHint);

    m_timer = new QTimer(this);
    m_timer->setInterval(TickMs);
    connect(m_timer, &QTimer::timeout, this, &ktclientmsgpopup::countdownTick);

    m_slideAnimation = new QPropertyAnimation(this, "geometry", this);
    m_slideAnimation->setDuration(SlideMs);

    m_fadeAnimation = new QPropertyAnimation(this, "windowOpacity", this);
    m_fadeAnimation->setDuration(FadeMs);
    m_fadeAnimation->setStartValue(1.0);
    m_fadeAnimation->setEndValue(0.0);

    connect(m_ui->m_pBtnClose, &QToolButton::clicked, this, &ktclientmsgpopup::closeNow);
}

ktclientmsgpopup::~ktclientmsgpopup()
{
    // The Ui object is no QObject and has no parent, so it needs its own delete; the widgets it
    // points to belong to the dialog.
    delete m_ui;
}

void ktclientmsgpopup::showMessage(const QString& text, int seconds)
{
    if (text.isEmpty())
        return;
    m_ui->m_LabText->clear();
    m_ui->m_LabText->setText(text);
    m_ui->m_labelTitle->setText(LanguageTable::text(TitleText));
    // Stored in one byte: clamp instead of letting 256 wrap to 0 (no count-down).
    m_seconds = quint8(std::clamp(seconds, 0, 255));

    // The old notice is closed before the new timer starts, since stopCountdown would stop that
    // one too. Hiding it first also makes show() deliver a new showEvent, so the replacement
    // slides in again on the screen now under the mouse.
    if (isVisible()) {
        stopCountdown();
        close();
    }
    // With 1 second the fade would belong to tick 0, which never comes, so the count-down needs at
    // least 2.
    if (m_seconds > 1) {
        m_tickCount = 0;
        m_timer->start();
    }
    // An earlier fade may have left the window partly or wholly transparent.
    setWindowOpacity(1.0);
    show();
}

QString ktclientmsgpopup::text() const
{
    return m_ui->m_LabText->text();
}

bool ktclientmsgpopup::isCountingDown() const
{
    return m_timer->isActive();
}

bool ktclientmsgpopup::isFading() const
{
    return m_fadeAnimation->state() == QAbstractAnimation::Running;
}

void ktclientmsgpopup::countdownTick()
{
    // Without a running count-down (0 or 1 seconds, held, closed) a tick means nothing.
    if (!m_timer->isActive())
        return;
    // With 6 seconds the fade starts on tick 5 and the window closes on tick 6. The byte cannot
    // wrap, because the count ends at m_seconds, which is at most 255.
    ++m_tickCount;
    if (m_tickCount == m_seconds - 1) {
        m_fadeAnimation->start();
    } else if (m_tickCount == m_seconds) {
        stopCountdown();
        close();
    }
}

void ktclientmsgpopup::closeNow()
{
    stopCountdown();
    close();
}

// Stopping the fade leaves the opacity at the value it had reached, so a caller that keeps the
// window on screen must set it back to 1.0 afterwards.
void ktclientmsgpopup::stopCountdown()
{
    if (m_timer->isActive())
        m_timer->stop();
    if (m_fadeAnimation->state() != QAbstractAnimation::Stopped)
        m_fadeAnimation->stop();
}

void ktclientmsgpopup::enterEvent(QEvent* event)
{
    // A notice under the mouse stays, fully visible.
    stopCountdown();
    setWindowOpacity(1.0);
    activateWindow();
    QDialog::enterEvent(event);
}

void ktclientmsgpopup::leaveEvent(QEvent* event)
{
    // The full time runs again from the moment the mouse leaves; a leave that
    // arrives after the notice closed starts nothing.
    if (m_seconds > 1 && isVisible()) {
        m_tickCount = 0;
        m_timer->start();
    }
    QDialog::leaveEvent(event);
}

void ktclientmsgpopup::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    if (!m_drawShadow)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QColor color = ShadowColor;
    for (int i = 0; i < ShadowRings; ++i) {
        // The alpha falls from 120 for ring 0 to 70 for ring 1 and 20 for ring 4. From ring 6 on
        // the formula is negative (about -2), and max turns it into fully transparent.
        color.setAlpha(std::max(0, int(120 - 50 * std::sqrt(double(i)))));
        painter.setPen(color);
        // Each ring has the full widget size but starts inside the widget, at (8, 8) for ring 0
        // and (1, 1) for ring 7. Its right and bottom edges therefore fall outside and are
        // clipped, which leaves a shadow at the left and top only.
        painter.drawRoundedRect(QRect(m_shadowMargins.left() - i, m_shadowMargins.top() - i, width(), height()),
                                m_cornerRadius, m_cornerRadius, Qt::AbsoluteSize);
    }
}

void ktclientmsgpopup::showEvent(QShowEvent* event)
{
    // Rises from below the bottom edge of the screen the user is looking at
    // (the one under the mouse) into its bottom right corner.
    const QRect area = cursorScreenArea();
    const QRect end = cornerGeometry(area, size());
    // start() does nothing on a running animation, so a slide still under way must be stopped to
    // begin again with the new positions.
    m_slideAnimation->stop();
    m_slideAnimation->setStartValue(slideStartGeometry(area, end));
    m_slideAnimation->setEndValue(end);
    m_slideAnimation->start();
    QDialog::showEvent(event);
}

// The available area leaves out taskbars and the like, so a cursor resting on one matches no
// screen and the primary screen is used. The fixed rectangle serves only when there is no screen
// at all.
QRect ktclientmsgpopup::cursorScreenArea()
{
    const QPoint cursor = QCursor::pos();
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().contains(cursor))
            return screen->availableGeometry();
    }
    if (const QScreen* primary = QGuiApplication::primaryScreen())
        return primary->availableGeometry();
    return QRect(0, 0, 1920, 1080);
}

QRect ktclientmsgpopup::cornerGeometry(const QRect& area, const QSize& size)
{
    // QRect::right() is left + width - 1, hence the + 1. An area of 1920 x 1040 at (0, 0) and a
    // size of 320 x 240 give x = 1919 - 320 + 1 = 1600 and y = 1039 - 240 + 1 = 800.
    const int x = std::max(area.left(), area.right() - size.width() + 1);
    const int y = std::max(area.top(), area.bottom() - size.height() + 1);
    return QRect(QPoint(x, y), size);
}

QRect ktclientmsgpopup::slideStartGeometry(const QRect& area, const QRect& end)
{
    return QRect(QPoint(end.x(), area.bottom() + 1), end.size());
}
