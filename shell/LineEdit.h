#pragma once
// Text field for user names and passwords: printable ASCII without the space,
// and at most a given number of Latin-1 bytes. A user edit that goes beyond it
// is trimmed at the cursor.
//
// Nothing typed is lost without a word: a trimmed edit, and characters the
// field refuses (typed, pasted or dropped), show a notice at once. A trim
// stays pending until the batch that uses the field has told the user once
// more (hasUnseenTrim, acknowledgeTrim), the user empties the field or code
// sets its text.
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

    // A user edit was cut to the limit and no batch has said so since.
    bool hasUnseenTrim() const { return m_trimUnseen && isModified(); }
    void acknowledgeTrim() { m_trimUnseen = false; }
    // The limit of the first field inside `within` with an unseen trim, and
    // every such field acknowledged (the caller tells the user); 0: none.
    static int takeUnseenTrim(const QWidget* within);

    // Texts of the notices (a trimmed edit: %1 is the limit; refused characters).
    static constexpr int TrimmedText = 660;
    static constexpr int RefusedText = 661;
    // The refusal of a batch that finds an unseen trim (%1: the limit).
    static constexpr int UnseenTrimText = 662;

Q_SIGNALS:
    // The field dropped input: a notice with this text number was shown.
    void inputLost(int textNumber);

private Q_SLOTS:
    void doTextChanged();

private:
    void noticeLoss(int textNumber);
    void checkRefusal(const QString& refusedInput);

    int m_maxLatin1Length;
    customValidator* m_pValidator;
    bool m_trimming = false;
    bool m_trimUnseen = false;
};
