#pragma once
// The login page against the simulated devices: a page whose message boxes
// and first-password dialog are recorded instead of shown, and the waits a
// test needs (logged in, request answered).
#include "operations/OperationSimFixture.h"
#include "support/NumberedLanguage.h"

#include "pages/login/DeviceConfig.h"
#include "pages/login/LoginFrame.h"
#include "pages/login/VdDevice.h"

#include <QLabel>
#include <QLineEdit>

#include <vector>

namespace logintest {

class LoginKit
{
public:
    LoginKit()
    {
        page.Config()->SetMessageSink([this](const QString& text, int) { messages.push_back(text); });
        page.SetMessageSink([this](const QString& text, const QString&) { messages.push_back(text); });
        page.Config()->SetQuestionSink([this](const QString& text) {
            questions.push_back(text);
            return answerYes;
        });
        page.SetFirstPasswordPrompt([this](QWidget*) {
            ++prompts;
            return firstPassword;
        });
    }

    // Fills the page from a found device (as the search table's double-click does) and logs in.
    void login(DeviceInfo* device, const QString& password = QString::fromLatin1(optest::kPassword))
    {
        page.SetDevice(device);
        page.SetUserPassword(QString::fromLatin1(optest::kUser), password);
        page.TryLogin();
    }
    bool waitConnected(int ms = 8000)
    {
        return testutil::waitFor([this] { return connected(); }, ms);
    }
    bool connected() const
    {
        return page.Session().status() == VdDevice::Connected && !page.Config()->IsBusy()
            && page.Config()->isEnabled() && label() == testutil::numberedText(15);
    }
    // Waits until the window's request has been answered (or dropped).
    bool waitIdle(int ms = 8000)
    {
        return testutil::waitFor([this] { return !page.Config()->IsBusy(); }, ms);
    }
    bool waitLabel(int textNumber, int ms = 8000)
    {
        return testutil::waitFor([&] { return label() == testutil::numberedText(textNumber); }, ms);
    }
    QString label() const { return page.Config()->InfoLabel()->text(); }
    bool told(int textNumber) const
    {
        return std::find(messages.begin(), messages.end(), testutil::numberedText(textNumber)) != messages.end();
    }

    LoginFrame page;
    std::vector<QString> messages;
    std::vector<QString> questions;
    bool answerYes = true; // the answer to every question
    QString firstPassword;
    int prompts = 0;
};

} // namespace logintest
