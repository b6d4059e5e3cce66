#pragma once
// Second page of the configuration window: a new password for the device's
// main account, typed twice. The window checks the input here, then runs the
// rules check and the write on a worker (CheckPasswordRules, SetNewPassword).
#include "pages/login/VdSession.h"

#include <QWidget>

class LineEdit;
class QLabel;
class VdDevice;

class User final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(User)

public:
    // Results of the input checks (language text numbers).
    enum Check : int { Accepted = 79, EmptyInput = 80, Mismatch = 81, TooLongForDevice = 446, NotCarried = 450 };

    explicit User(QWidget* parent = nullptr);
    ~User() override;

    void Retranslate();
    // 80 an edit empty, 81 the texts differ, else 79.
    int CheckInput() const;
    // GUI thread, after CheckInput: 79 when the road can carry the new
    // password as it stands, else the text of the refusal (never cut).
    int CheckTransfer(const VdSession& session) const;
    void ClearInput();
    QString NewPassword() const { return newPassword; }
    QString EnteredPassword() const;
    QString EnteredConfirmation() const;
    // The longest password the session's road carries.
    static int MaxPasswordLength(const VdSession& session);

    // Worker thread. 79 outside editions 43/44; else the device's rules
    // ("/API/AccountRules/Get") against the new password: 201 when they
    // cannot be read (and *failure says why), 249..257 the broken rule.
    static int CheckPasswordRules(const VdSession& session, const QString& newPwd, SessionReply* failure = nullptr);
    // Worker thread: writes the new password by the session's road.
    static SessionReply SetNewPassword(const VdSession& session, const QString& newPwd, const QString& confirmPwd);

    // GUI thread, after a successful write.
    void PasswordWritten(const QString& password) { newPassword = password; }

    LineEdit* NewPasswordEdit() const { return m_pEdtNewPwd; }
    LineEdit* ConfirmPasswordEdit() const { return m_pEdtConfirmPwd; }

    VdDevice* session = nullptr;

protected:
    void customEvent(QEvent* event) override;

private:
    QLabel* m_pLabNewPwd = nullptr;
    QLabel* m_pLabConfirmPwd = nullptr;
    LineEdit* m_pEdtNewPwd = nullptr;
    LineEdit* m_pEdtConfirmPwd = nullptr;
    QString newPassword;
};
