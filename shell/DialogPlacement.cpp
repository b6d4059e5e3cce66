/*
 * Computes the opening rectangle in three steps: placementFor finds the anchor window, takes the
 * available area of its screen, and centres the size within these. Without an anchor the area
 * itself serves as anchor, which centres the dialog on the screen.
 */
#include "shell/DialogPlacement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace DialogPlacement {

QRect centredOn(const QRect& anchor, const QSize& size, const QRect& area)
{
    const int w = std::min(size.width(), area.width());
    const int h = std::min(size.height(), area.height());
    QRect r(0, 0, w, h);
    r.moveCenter(anchor.center());
    // Since w never exceeds the area's width, the clamp bounds stay in order. With an area from 0
    // to 1920 and w 400, a left edge of 1700 moves back to 1520.
    r.moveLeft(std::clamp(r.left(), area.left(), area.left() + area.width() - w));
    r.moveTop(std::clamp(r.top(), area.top(), area.top() + area.height() - h));
    return r;
}

QWidget* anchorWindow(const QWidget* dialog)
{
    if (dialog && dialog->parentWidget())
        return dialog->parentWidget()->window();
    QWidget* active = QApplication::activeWindow();
    return active && active != dialog ? active : nullptr;
}

QRect screenArea(const QWidget* anchor, const QWidget* dialog)
{
    QScreen* screen = nullptr;
    if (anchor)
        screen = QGuiApplication::screenAt(anchor->frameGeometry().center());
    // screenAt gives null when the anchor's centre lies off every screen.
    if (!screen && anchor)
        screen = anchor->screen();
    if (!screen && dialog)
        screen = dialog->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
}

QRect placementFor(const QWidget* dialog, const QSize& size)
{
    const QWidget* anchor = anchorWindow(dialog);
    const QRect area = screenArea(anchor, dialog);
    return centredOn(anchor ? anchor->frameGeometry() : area, size, area);
}

} // namespace DialogPlacement
