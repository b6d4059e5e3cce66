/*
 * Sizes the box from its item texts in its own font; an empty box becomes 40 pixels wide.
 */
#include "app/ComboWidth.h"

#include <QComboBox>
#include <QFontMetrics>

void fitComboWidth(QComboBox* combo)
{
    if (!combo)
        return;
    const QFontMetrics metrics(combo->font());
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i)
        widest = qMax(widest, metrics.horizontalAdvance(combo->itemText(i)));
    combo->setFixedWidth(widest + 40);
    combo->updateGeometry();
}
