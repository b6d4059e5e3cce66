/*
 * Shows the standard line-edit menu with its text forced to black.
 */
#include "table/view/CustomLineEdit.h"

#include <QContextMenuEvent>
#include <QMenu>

CustomLineEdit::CustomLineEdit(QWidget* parent)
    : QLineEdit(parent)
{
}

CustomLineEdit::~CustomLineEdit() = default;

void CustomLineEdit::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createStandardContextMenu();
    menu->setStyleSheet(QStringLiteral("QMenu {color: #000000;}"));
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
