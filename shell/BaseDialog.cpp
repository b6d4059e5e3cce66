/*
 * Wraps a content widget in a frameless dialog with its own title bar and turns the signals of
 * both into one end of the dialog. The constructor stacks title bar and content and connects them;
 * closing, a content's result and a finished file dialog all arrive at done(). The first show sets
 * the position, and later moves come from the title bar.
 */
#include "shell/BaseDialog.h"

#include "app/VdAppSetting.h"
#include "shell/BaseDialogFrame.h"
#include "shell/DialogPlacement.h"
#include "shell/TitleBarFrame.h"

#include <QFileDialog>
#include <QVBoxLayout>

BaseDialog::BaseDialog(QWidget* content, const QString& title, QWidget* parent)
    : QDialog(parent), m_pContent(content), m_title(title)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);

    m_pDialogFrame = new QWidget(this);
    m_pDialogFrame->setObjectName(QStringLiteral("DialogFrame"));
    m_pDialogTitleBar = new TitleBarFrame(m_pDialogFrame, false);
    m_pDialogTitleBar->SetTitle(title);
    m_pDialogTitleBar->setFixedHeight(25);

    setObjectName(QStringLiteral("BaseDialog"));
    SetBorderStyle(QStringLiteral("border:1px solid rgb(134, 134, 134);"));
    m_pDialogTitleBar->setStyleSheet(TitleStyleSheet(VdAppSetting::GetInstance()->edition));

    auto* frameLayout = new QVBoxLayout(m_pDialogFrame);
    // Leaves one pixel free around title bar and content, the width of the border, so that they do
    // not cover it.
    frameLayout->setContentsMargins(1, 1, 1, 1);
    frameLayout->setSpacing(0);
    frameLayout->addWidget(m_pDialogTitleBar);
    if (content)
        frameLayout->addWidget(content);
    auto* dialogLayout = new QVBoxLayout(this);
    dialogLayout->setContentsMargins(0, 0, 0, 0);
    dialogLayout->setSpacing(0);
    dialogLayout->addWidget(m_pDialogFrame);

    // The title bar's close button never confirms: it ends the dialog as
    // Cancel (Esc does the same through QDialog::reject).
    connect(m_pDialogTitleBar, &TitleBarFrame::CloseRequest, this,
            [this](int) { OnCloseReponse(ResultCancelled); });
    connect(m_pDialogTitleBar, &TitleBarFrame::TitleMoveRequest, this, &BaseDialog::OnTitleMoveReponse);
    // A null content passes both casts as null and is simply not connected. Content of any other
    // type gets no connection here either.
    if (auto* frame = qobject_cast<BaseDialogFrame*>(content)) {
        connect(frame, &BaseDialogFrame::doneRequest, this, &BaseDialog::OnDoneResponse);
    } else if (auto* fileDialog = qobject_cast<QFileDialog*>(content)) {
        connect(fileDialog, &QFileDialog::finished, this, &BaseDialog::OnCloseReponse);
        fileDialog->setMinimumSize(620, 420);
    }
}

BaseDialog::~BaseDialog() = default;

QString BaseDialog::TitleStyleSheet(int edition)
{
    // Bare declarations reach the title bar and its children, while ".QLabel" matches plain QLabel
    // objects but not subclasses.
    switch (edition) {
    case 23:
    case 46: return QStringLiteral("color:black;");
    case 15:
    case 40:
    case 43:
    case 44: return QStringLiteral(".QLabel{color:black;}");
    case 58: return QStringLiteral(".QLabel{color:rgb(222,31,38);}");
    default: return QStringLiteral(".QLabel{color:white;}");
    }
}

void BaseDialog::SetBorderStyle(const QString& declarations)
{
    // Replaces the whole style sheet, so the last call wins. The selector depends on the object
    // name set in the constructor.
    setStyleSheet(QStringLiteral("#BaseDialog{%1}").arg(declarations));
}

void BaseDialog::showEvent(QShowEvent* event)
{
    if (!m_placed) {
        // Once: a dialog the user dragged away stays where it was put.
        m_placed = true;
        // Takes the larger value per dimension: a hint of 300x200 and a size of 400x150 give
        // 400x200. setGeometry also marks the dialog as moved, which keeps QDialog::showEvent
        // below from placing it again.
        setGeometry(DialogPlacement::placementFor(this, sizeHint().expandedTo(size())));
    }
    QDialog::showEvent(event);
}

void BaseDialog::OnCloseReponse(int r)
{
    done(r);
}

void BaseDialog::OnDoneResponse(ResultType r, QObject* out)
{
    // Set before done(), so that code reacting to the end of the dialog already finds the object;
    // any result but ResultAccepted clears it.
    m_pResultObject = (r == ResultAccepted) ? out : nullptr;
    done(r);
}

void BaseDialog::OnTitleMoveReponse(QPoint p)
{
    move(p);
}
