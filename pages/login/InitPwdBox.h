#pragma once
// The first password of a factory-new device, asked before the login page
// logs in. OK reports ResultConfirmed to the hosting BaseDialog only when the
// password is not empty and the confirmation equals it; otherwise the box
// says why and stays open. Cancel, Esc and the title bar end it cancelled.
#include "shell/BaseDialogFrame.h"

class LineEdit;
class QLabel;
class QPushButton;

class InitPwdBox final : public BaseDialogFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(InitPwdBox)

public:
    // The first-password block carries at most this many bytes of text.
    static constexpr int MaxPasswordLength = 255;

    explicit InitPwdBox(QWidget* parent = nullptr);
    ~InitPwdBox() override;

    QString Password() const { return result; }

    LineEdit* UserEdit() const { return m_pEdtUser; }
    LineEdit* PasswordEdit() const { return m_pEdtPwd; }
    LineEdit* ConfirmEdit() const { return m_pEdtConfirm; }
    QPushButton* OkButton() const { return m_pBtnOk; }
    QLabel* ErrorLabel() const { return m_pLabError; }

Q_SIGNALS:
    void InputOk();

public Q_SLOTS:
    void OnClickOk();
    void CheckInput();

private:
    void CreateWidgets();
    void CreateLayout();

    QLabel* m_pLabUser = nullptr;
    QLabel* m_pLabPwd = nullptr;
    QLabel* m_pLabConfirm = nullptr;
    LineEdit* m_pEdtUser = nullptr;
    LineEdit* m_pEdtPwd = nullptr;
    LineEdit* m_pEdtConfirm = nullptr;
    QPushButton* m_pBtnOk = nullptr;
    QLabel* m_pLabError = nullptr;
    QString result;
};
