#include "shell/LineEdit.h"

#include "app/LanguageTable.h"
#include "app/customValidator.h"
#include "shell/ktclientmsgpopup.h"

#include <QPointer>

#include <functional>

namespace {

constexpr int kNoticeSeconds = 6;

// The field's validator, which also says when it refused an input: a
// refused user edit is undone, so the field no longer holds that text.
class RefusalWatchingValidator final : public customValidator
{
public:
    explicit RefusalWatchingValidator(std::function<void(const QString&)> onInvalid)
        : customValidator(nullptr), m_onInvalid(std::move(onInvalid))
    {
    }

    State validate(QString& input, int& pos) const override
    {
        const State state = customValidator::validate(input, pos);
        if (state == Invalid && m_onInvalid)
            m_onInvalid(input);
        return state;
    }

private:
    std::function<void(const QString&)> m_onInvalid;
};

} // namespace

LineEdit::LineEdit(QWidget* parent, int maxLatin1Length)
    : QLineEdit(parent), m_maxLatin1Length(maxLatin1Length)
{
    m_pValidator = new RefusalWatchingValidator([this](const QString& input) { checkRefusal(input); });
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
        const bool outermost = !m_trimming;
        m_trimming = true;
        cursorBackward(false, 1);
        del();
        if (outermost) {
            m_trimming = false;
            m_trimUnseen = true;
            noticeLoss(TrimmedText);
        }
        return;
    }
    // Emptied by the user: whatever comes next is all typed in full.
    if (!m_trimming && text().isEmpty())
        m_trimUnseen = false;
}

int LineEdit::takeUnseenTrim(const QWidget* within)
{
    int limit = 0;
    for (LineEdit* edit : within->findChildren<LineEdit*>()) {
        if (edit->hasUnseenTrim() && limit == 0)
            limit = edit->MaxLatin1Length();
        edit->acknowledgeTrim();
    }
    return limit;
}

void LineEdit::checkRefusal(const QString& refusedInput)
{
    // The validator also sees text set from code, which stays in the field;
    // a refused user edit has been undone once control is back here.
    QPointer<LineEdit> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, refusedInput] {
            if (self && self->text() != refusedInput)
                self->noticeLoss(RefusedText);
        },
        Qt::QueuedConnection);
}

void LineEdit::noticeLoss(int textNumber)
{
    QString notice = LanguageTable::text(textNumber);
    if (textNumber == TrimmedText)
        notice = notice.arg(m_maxLatin1Length);
    ktclientmsgpopup::GetInstance()->showMessage(notice, kNoticeSeconds);
    Q_EMIT inputLost(textNumber);
}
