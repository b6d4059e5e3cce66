#include "shell/LineEdit.h"

#include "app/customValidator.h"

LineEdit::LineEdit(QWidget* parent, int maxLatin1Length)
    : QLineEdit(parent), m_maxLatin1Length(maxLatin1Length), m_pValidator(new customValidator(nullptr))
{
    setValidator(m_pValidator);
    connect(this, &QLineEdit::textEdited, this, &LineEdit::doTextChanged);
}

LineEdit::~LineEdit()
{
    // The validator has no parent; detach it before it goes.
    setValidator(nullptr);
    delete m_pValidator;
}

void LineEdit::doTextChanged()
{
    // The deletion below is itself a user edit and comes back here, so an
    // overshoot of k characters loses the k characters before the cursor.
    if (text().toLatin1().size() > m_maxLatin1Length) {
        cursorBackward(false, 1);
        del();
    }
}
