#pragma once
// Text field for user names and passwords: printable ASCII without the space,
// and at most a given number of Latin-1 bytes. A user edit that goes beyond it
// is trimmed at the cursor.
#include <QLineEdit>

class customValidator;

class LineEdit final : public QLineEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LineEdit)

public:
    LineEdit(QWidget* parent, int maxLatin1Length);
    ~LineEdit() override;

    int MaxLatin1Length() const { return m_maxLatin1Length; }

private Q_SLOTS:
    void doTextChanged();

private:
    int m_maxLatin1Length;
    customValidator* m_pValidator;
};
