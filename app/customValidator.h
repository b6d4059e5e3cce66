#pragma once
// Accepts printable ASCII without the space (codes 33 to 126), the empty
// text included: what a device accepts in user names and passwords.
#include <QRegularExpression>
#include <QValidator>

class customValidator : public QValidator
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(customValidator)

public:
    explicit customValidator(QObject* parent = nullptr);
    ~customValidator() override;

    State validate(QString& input, int& pos) const override;

private:
    const QRegularExpression m_pattern;
};
