#include "app/customValidator.h"

customValidator::customValidator(QObject* parent)
    // ")-_" inside the brackets is the range ')'..'_', which with the listed
    // characters covers every code from 33 to 126. Anchored as a whole: a bare
    // '$' would also match before a trailing line break.
    : QValidator(parent)
    , m_pattern(QRegularExpression::anchoredPattern(QStringLiteral("^[A-Za-z0-9`~!@#$%^&*()-_=+|{};:'\",<.>/?]*$")))
{
}

customValidator::~customValidator() = default;

QValidator::State customValidator::validate(QString& input, int& pos) const
{
    Q_UNUSED(pos);
    return m_pattern.match(input).hasMatch() ? Acceptable : Invalid;
}
