/*
 * Builds the content of a message box and runs it as a blocking dialog. The constructor asks
 * lookFor for the edition's look, creates the text label, the icon and the button bar, and lays
 * them out last, because the layout depends on which parts exist. Unwanted parts stay null, and
 * the layout code tests those pointers instead of the arguments. A click leaves the frame through
 * doneRequest, and Show wraps the sequence into one call that returns the dialog's result.
 */
#include "shell/VdMessageBox.h"

#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "shell/BaseDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Edition rules of the box's look.
struct MessageBoxLook {
    bool leftAligned = false;   // text aligned left instead of centred
    int rowSpacing = 0;         // between icon and text
    QString textStyle;          // style sheet of the text label
    bool openLinks = false;     // the label opens its links in the browser
    QString buttonName;         // object name of each button
    QString buttonStyle;        // style sheet of each button
};

// Each listed edition changes only its own fields and keeps the struct's defaults for the rest.
// Edition 27, for example, gets left-aligned text and a gap of 40 but still has empty style
// strings. An unlisted edition gets the default look.
MessageBoxLook lookFor(int edition)
{
    MessageBoxLook look;
    switch (edition) {
    case 27:
        look.leftAligned = true;
        look.rowSpacing = 40;
        break;
    case 54: look.textStyle = QStringLiteral("color:rgb(240,240,240);"); break;
    case 60: look.openLinks = true; break;
    case 46: look.buttonName = QStringLiteral("MessageButton"); break;
    case 8: look.buttonStyle = QStringLiteral("color:white;"); break;
    default: break;
    }
    return look;
}

// An empty path means no icon: the constructor then creates no icon label, so IconLabel() returns
// null for IconNone and for any unknown value.
QString iconPath(int icon)
{
    switch (icon) {
    case VdMessageBox::IconInformation: return QStringLiteral(":/icons/Resource/information.png");
    case VdMessageBox::IconAbout: return QStringLiteral(":/icons/Resource/about-logo.png");
    case VdMessageBox::IconWarning: return QStringLiteral(":/icons/Resource/warning.png");
    default: return QString();
    }
}

// Empty look strings leave the object name and style sheet untouched, so the button keeps the
// style it inherits.
QPushButton* makeButton(QWidget* parent, const MessageBoxLook& look, int textNumber)
{
    auto* button = new QPushButton(parent);
    button->setMinimumSize(80, 25);
    if (!look.buttonName.isEmpty())
        button->setObjectName(look.buttonName);
    if (!look.buttonStyle.isEmpty())
        button->setStyleSheet(look.buttonStyle);
    button->setText(LanguageTable::text(textNumber));
    return button;
}

} // namespace

VdMessageBox::VdMessageBox(const QString& text, QWidget* parent, int buttons, int icon,
                           Qt::TextFormat format)
    : BaseDialogFrame(parent), m_text(text), m_buttons(buttons), m_icon(icon)
{
    const MessageBoxLook look = lookFor(VdAppSetting::GetInstance()->edition);

    m_pTextLabel = new QLabel(this);
    m_pTextLabel->setTextFormat(format);
    m_pTextLabel->setAlignment(look.leftAligned ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::AlignCenter);
    m_pTextLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_pTextLabel->setWordWrap(true);
    if (!look.textStyle.isEmpty())
        m_pTextLabel->setStyleSheet(look.textStyle);
    // Links open only in rich text, which only the program's own texts use.
    m_pTextLabel->setOpenExternalLinks(look.openLinks && format == Qt::RichText);

    const QString icoPath = iconPath(icon);
    if (!icoPath.isEmpty()) {
        m_pIconLabel = new QLabel(this);
        m_pIconLabel->setPixmap(QPixmap(icoPath));
    }

    // Any other value, ButtonNone included, leaves the bar and both button pointers null, so users
    // of OkButton() must expect null.
    if (buttons == ButtonOk || buttons == ButtonOkCancel) {
        m_pButtonBar = new QWidget(this);
        m_pBtnOk = makeButton(m_pButtonBar, look, 4);
        if (buttons == ButtonOkCancel) {
            m_pBtnCancel = makeButton(m_pButtonBar, look, 5);
            // The leading dot limits the selector to objects whose class is exactly QWidget, so
            // the colour reaches the bar but not the buttons inside it.
            m_pButtonBar->setStyleSheet(QStringLiteral(
                ".QWidget{background-color: #dfe4ea;border-bottom-left-radius:5px;"
                "border-bottom-right-radius:5px;}"));
        }
    }
    setMinimumSize(250, 120);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(9, 9, 9, 9);
    row->setSpacing(look.rowSpacing);
    if (m_pIconLabel)
        row->addWidget(m_pIconLabel);
    row->addWidget(m_pTextLabel);

    if (m_pButtonBar) {
        auto* barLayout = new QHBoxLayout(m_pButtonBar);
        barLayout->setContentsMargins(9, 9, 9, 9);
        barLayout->setSpacing(10);
        barLayout->addStretch();
        barLayout->addWidget(m_pBtnOk);
        if (m_pBtnCancel)
            barLayout->addWidget(m_pBtnCancel);
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(1, 0, 1, 1);
        box->setSpacing(0);
        box->addLayout(row);
        box->addWidget(m_pButtonBar);
        connect(m_pBtnOk, &QPushButton::clicked, this, &VdMessageBox::OnClickOk);
        if (m_pBtnCancel)
            connect(m_pBtnCancel, &QPushButton::clicked, this, &VdMessageBox::OnClickCancel);
        m_pBtnOk->setDefault(true);
    } else {
        // The row has no parent yet, so it must be installed on the frame here; in the other
        // branch it becomes part of box.
        setLayout(row);
    }
    m_pTextLabel->setText(m_text);
}

void VdMessageBox::OnClickOk()
{
    Q_EMIT doneRequest(ResultConfirmed, nullptr);
}

void VdMessageBox::OnClickCancel()
{
    Q_EMIT doneRequest(ResultCancelled, nullptr);
}

int VdMessageBox::Show(QWidget* parent, const QString& text, int buttons, int icon, const QString& title)
{
    auto* box = new VdMessageBox(text, parent, buttons, icon);
    // The test is isNull, not isEmpty: an omitted title selects language text 6, while an empty
    // but non-null string is kept as the title.
    BaseDialog dialog(box, title.isNull() ? LanguageTable::text(6) : title, parent);
    const int result = dialog.exec();
    // The frame has to live until exec returns. Deleting a QObject also detaches it from its
    // parent, so no parent deletes it a second time.
    delete box;
    return result;
}
