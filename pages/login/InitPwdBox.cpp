/*
 * Builds a small form of three labelled inputs and refuses it until the two password fields agree.
 * A click on OK runs CheckInput, which either shows a refusal in the red label or stores the
 * password and emits InputOk. That signal leads to OnClickOk, which passes the confirmation on
 * through doneRequest. The user name is only shown and edited here; Password() hands out the
 * password alone.
 */
#include "pages/login/InitPwdBox.h"

#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "shell/LineEdit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kUserLatin1Limit = 1000;
constexpr int kEmptyPassword = 447;
constexpr int kMismatch = 81;
} // namespace

InitPwdBox::InitPwdBox(QWidget* parent) : BaseDialogFrame(parent)
{
    CreateWidgets();
    CreateLayout();
    connect(m_pBtnOk, &QPushButton::clicked, this, &InitPwdBox::CheckInput);
    connect(this, &InitPwdBox::InputOk, this, &InitPwdBox::OnClickOk);
}

InitPwdBox::~InitPwdBox() = default;

void InitPwdBox::CreateWidgets()
{
    setMinimumSize(280, 180);
    m_pLabUser = new QLabel(LanguageTable::text(12), this);
    m_pLabPwd = new QLabel(LanguageTable::text(13), this);
    m_pLabConfirm = new QLabel(LanguageTable::text(74), this);
    m_pEdtUser = new LineEdit(this, kUserLatin1Limit);
    m_pEdtUser->setText(VdAppSetting::GetInstance()->defaultUser);
    m_pEdtPwd = new LineEdit(this, MaxPasswordLength);
    m_pEdtPwd->setEchoMode(QLineEdit::Password);
    m_pEdtConfirm = new LineEdit(this, MaxPasswordLength);
    m_pEdtConfirm->setEchoMode(QLineEdit::Password);
    m_pBtnOk = new QPushButton(LanguageTable::text(4), this);
    m_pBtnOk->setMinimumSize(80, 25);
    m_pBtnOk->setDefault(true);
    m_pLabError = new QLabel(this);
    m_pLabError->setObjectName("InitPwdError");
    m_pLabError->setStyleSheet("color: rgb(222, 31, 38);");
    m_pLabError->setAlignment(Qt::AlignCenter);
    m_pLabError->hide();
}

void InitPwdBox::CreateLayout()
{
    auto* labels = new QVBoxLayout;
    auto* edits = new QVBoxLayout;
    labels->addStretch(1);
    edits->addStretch(1);
    // Labels and inputs sit in two separate columns. Both get the same stretch pattern around
    // every row, which keeps a label level with its input.
    const QList<QPair<QLabel*, LineEdit*>> rows = {
        {m_pLabUser, m_pEdtUser}, {m_pLabPwd, m_pEdtPwd}, {m_pLabConfirm, m_pEdtConfirm}};
    for (const auto& row : rows) {
        labels->addWidget(row.first);
        labels->addStretch(1);
        edits->addWidget(row.second);
        edits->addStretch(1);
    }
    auto* columns = new QHBoxLayout;
    columns->addSpacing(20);
    columns->addLayout(labels);
    columns->addSpacing(10);
    columns->addLayout(edits);
    columns->addSpacing(20);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_pBtnOk);
    buttons->addStretch(1);
    auto* main = new QVBoxLayout(this);
    main->addSpacing(10);
    main->addLayout(columns);
    main->addWidget(m_pLabError);
    main->addSpacing(20);
    main->addLayout(buttons);
    main->addSpacing(10);
}

// The empty test comes first because two empty fields are equal: without it they would pass as a
// match. Empty and empty gives text 447, "abc" and "abd" gives text 81. A refusal leaves the
// stored result as it was.
void InitPwdBox::CheckInput()
{
    int refusal = 0;
    if (m_pEdtPwd->text().isEmpty())
        refusal = kEmptyPassword;
    else if (m_pEdtConfirm->text() != m_pEdtPwd->text())
        refusal = kMismatch;
    if (refusal != 0) {
        m_pLabError->setText(LanguageTable::text(refusal));
        m_pLabError->show();
        return;
    }
    m_pLabError->hide();
    // Stored before the signal, since the slots run inside the emit and a host may read Password()
    // as soon as doneRequest arrives.
    result = m_pEdtPwd->text();
    Q_EMIT InputOk();
}

void InitPwdBox::OnClickOk()
{
    Q_EMIT doneRequest(ResultConfirmed, nullptr);
}
