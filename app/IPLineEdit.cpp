/*
 * Hands the parent to QLineEdit and adds no behaviour.
 */
#include "app/IPLineEdit.h"

IPLineEdit::IPLineEdit(QWidget* parent)
    : QLineEdit(parent)
{
}

IPLineEdit::~IPLineEdit() = default;
