/*
 * Builds a page with a single button and carries the request that restarts a device, two parts
 * that never call each other. A click leaves through the onReboot signal, while DoReboot is static
 * and works on the session copy it is given, so it touches no widget. That copy picks the way: one
 * library command, or a web exchange that has to fetch a salt before it can post.
 */
#include "pages/login/Reboot.h"

#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "operations/frame/TransKeyExchange.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr std::uint32_t kRemoteReboot = 0x12f;
}

Reboot::Reboot(QWidget* parent) : QWidget(parent)
{
    setObjectName("Reboot");
    resize(400, 300);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 0, 0);
    auto* row = new QHBoxLayout;
    m_pBtnReboot = new QPushButton(this);
    m_pBtnReboot->setObjectName("m_pBtnReboot");
    m_pBtnReboot->setMinimumSize(100, 25);
    row->addWidget(m_pBtnReboot);
    row->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);
    connect(m_pBtnReboot, &QPushButton::clicked, this, &Reboot::OnClickReboot);
    Retranslate();
}

Reboot::~Reboot()
{
    // Undoes the registration made in Retranslate, which the constructor already calls, so the
    // settings object is not left with a pointer to a destroyed page.
    VdAppSetting::GetInstance()->RemoveListener(this);
}

void Reboot::Retranslate()
{
    VdAppSetting::GetInstance()->AddListener(this);
    m_pBtnReboot->setText(LanguageTable::text(61));
}

void Reboot::OnClickReboot()
{
    Q_EMIT onReboot();
}

void Reboot::customEvent(QEvent* event)
{
    if (event->type() == SettingsEvent::LanguageChanged || event->type() == SettingsEvent::ProtocolChanged)
        Retranslate();
}

SessionReply Reboot::DoReboot(const VdSession& session)
{
    if (!session.webRoad) {
        NetRemoteTestRequest request;
        request.command = kRemoteReboot;
        // A nonzero result means the library accepted the command.
        return KtNetRemoteTest(session.netHandle, &request) != 0 ? SessionReply::Succeeded
                                                                 : SessionRoad::libraryFailure(session);
    }
    TaskWebClient client(session.webTarget());
    TransKeyExchange keys;
    Json::Value proof;
    // The salt has to come first, because the proof is built from it and the session's password.
    if (!keys.request(client, {TransKeyExchange::KeyType::Salt}))
        return SessionRoad::webFailure(client);
    // Without a usable salt there is no proof, and nothing goes out.
    if (!keys.secondaryAuthentication(0, session.password, &proof))
        return SessionReply::Failed;
    Json::Value body(Json::objectValue);
    body["version"] = "1.0";
    body["data"]["base_secondary_authentication"] = proof;
    const TaskWebReply reply = client.post("/API/Maintenance/DeviceReboot/Set", body);
    if (reply.resultOk())
        return SessionReply::Succeeded;
    // Here the device may have answered, so the failure is derived from this reply's HTTP status
    // rather than from the client.
    return SessionRoad::webFailure(reply.httpStatus);
}
