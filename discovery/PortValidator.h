#pragma once
// Port edits: empty, or 1..65535 written without a leading zero. Never
// Intermediate, so a keystroke that would make the text invalid is refused.
#include <QValidator>

class PortValidator final : public QValidator
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PortValidator)

public:
    explicit PortValidator(QObject* parent = nullptr) : QValidator(parent) {}
    State validate(QString& input, int& pos) const override;
};
