#pragma once
// The message box of the program: an icon, a text and zero, one or two buttons,
// run inside a BaseDialog. The text is shown as plain text unless the caller
// asks for rich text (only the program's own about text of one edition does):
// messages often carry names and texts that come from devices.
#include "shell/BaseDialogFrame.h"

#include <QString>

class QLabel;
class QPushButton;

class VdMessageBox final : public BaseDialogFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VdMessageBox)

public:
    enum MessageBoxButtons { ButtonOk = 0, ButtonOkCancel = 1, ButtonNone = -1 };
    enum MessageBoxIcon { IconInformation = 0, IconAbout = 1, IconWarning = 2, IconNone = -1 };

    VdMessageBox(const QString& text, QWidget* parent, int buttons, int icon,
                 Qt::TextFormat format = Qt::PlainText);
    ~VdMessageBox() override = default;

    QLabel* TextLabel() const { return m_pTextLabel; }
    QLabel* IconLabel() const { return m_pIconLabel; }
    QPushButton* OkButton() const { return m_pBtnOk; }
    QPushButton* CancelButton() const { return m_pBtnCancel; }
    QWidget* ButtonBar() const { return m_pButtonBar; }

    // The usual way to tell the user something: a box in a BaseDialog, exec,
    // and the exec result (ResultType). Title defaults to language text 6.
    static int Show(QWidget* parent, const QString& text, int buttons = ButtonOk,
                    int icon = IconWarning, const QString& title = QString());

private Q_SLOTS:
    void OnClickOk();
    void OnClickCancel();

private:
    QLabel* m_pIconLabel = nullptr;
    QLabel* m_pTextLabel = nullptr;
    QPushButton* m_pBtnOk = nullptr;
    QPushButton* m_pBtnCancel = nullptr;
    QWidget* m_pButtonBar = nullptr;
    QString m_text;
    int m_buttons = ButtonOk;
    int m_icon = IconWarning;
};
