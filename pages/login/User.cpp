/*
 * Collects a new password in two edits, checks it in stages and writes it to the device. The
 * checks that read the edits are instance methods, while the rules check and the write are static
 * and work on a session copy and plain strings, so they can run away from the widgets. The
 * intended order is CheckInput, CheckTransfer, CheckPasswordRules and then SetNewPassword. The
 * write either edits a record list through the library or sends a sealed password over the web,
 * depending on the session's webRoad flag.
 */
#include "pages/login/User.h"

#include "app/LanguageTable.h"
#include "app/VdAppSetting.h"
#include "device/json/JsonRead.h"
#include "device/json/PasswordRules.h"
#include "operations/PasswordChangeTask.h"
#include "operations/frame/TransKeyExchange.h"
#include "shell/LineEdit.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>

#include <array>
#include <vector>

namespace {

constexpr int kEditLatin1Limit = 1000;
// The web road seals at most this many bytes of password.
constexpr int kWebPasswordBytes = 127;
// Used both as the size announced in the query and as the length copied in onHeader, so the two
// cannot drift apart.
constexpr std::uint32_t kUserHeaderSize = 48;
using AccountRecord = std::array<unsigned char, 272>;

// The account list as the library delivers it, on the worker's stack.
struct AccountList
{
    std::array<unsigned char, kUserHeaderSize> header{};
    std::vector<AccountRecord> records;

    static void onHeader(const void* header, void* user)
    {
        std::memcpy(static_cast<AccountList*>(user)->header.data(), header, kUserHeaderSize);
    }
    static void onRecord(const void* record, void* user)
    {
        AccountRecord r;
        std::memcpy(r.data(), record, r.size());
        static_cast<AccountList*>(user)->records.push_back(r);
    }
};

// A device block shorter than DeviceBlockSize is not inspected and counts as the short layout,
// which keeps longAccountLayout from reading past its end.
bool longLayout(const VdSession& session)
{
    return session.deviceBlock.size() >= SessionRoad::DeviceBlockSize
        && PasswordChangeTask::longAccountLayout(session.deviceBlock.constData());
}

// Reads the whole account list, edits the first record and writes all records back, so the other
// accounts return to the device as they were read.
SessionReply setOverLibrary(const VdSession& session, const QString& newPwd)
{
    AccountList list;
    NetQueryParamRequest query;
    query.command = kCmdUsers;
    query.headerSize = kUserHeaderSize;
    query.headerCallback = &AccountList::onHeader;
    query.recordSize = std::uint32_t(sizeof(AccountRecord));
    query.recordCallback = &AccountList::onRecord;
    query.user = &list;
    if (KtNetQueryParam(session.netHandle, &query) == 0)
        return SessionRoad::libraryFailure(session);
    // Both the edit and the wipe below use front(), which is undefined on an empty vector.
    if (list.records.empty())
        return SessionReply::Failed;
    const bool wide = longLayout(session);
    PasswordChangeTask::editAccountRecord(list.records.front().data(), wide, newPwd, session.user);
    NetSetParamRequest write;
    write.command = kCmdUsers;
    write.records = list.records.data();
    write.recordCount = std::uint32_t(list.records.size());
    const int result = KtNetSetParam(session.netHandle, &write);
    // Runs before the result is examined, so the password is wiped from the record after a failed
    // write as well as after a successful one.
    PasswordChangeTask::wipeAccountPassword(list.records.front().data(), wide);
    if (result != 0)
        return SessionReply::Succeeded;
    return SessionRoad::libraryFailure(session);
}

// Works in three exchanges: read the current ADMIN entry, fetch the key material, then post the
// entry with the new password sealed into it.
SessionReply setOverWeb(const VdSession& session, const QString& confirmPwd)
{
    TaskWebClient client(session.webTarget());
    const TaskWebReply read = client.post("/API/SystemConfig/User/Get", std::string("{}"));
    if (!read.transportOk())
        return SessionRoad::webFailure(client);
    // Starts as an empty object. If the device answers but gives no usable ADMIN entry, the write
    // goes on with the sealed password as the entry's single field; otherwise the fields that were
    // read are sent back with it.
    Json::Value admin(Json::objectValue);
    const Json::Value& listed = JsonRead::path(read.root, {"data", "user_info", "ADMIN"});
    if (read.resultOk() && listed.isObject())
        admin = listed;

    TransKeyExchange keys;
    Json::Value proof, sealed;
    if (!keys.request(client, {TransKeyExchange::KeyType::Salt, TransKeyExchange::KeyType::PublicKey}))
        return SessionRoad::webFailure(client);
    // The proof comes from the current login password and the sealed value from the new one. Both
    // must exist before anything is written.
    if (!keys.secondaryAuthentication(0, session.password, &proof) || !keys.encryptedPassword(1, confirmPwd, &sealed))
        return SessionReply::Failed;
    admin["base_enc_password"] = sealed;
    Json::Value body(Json::objectValue);
    body["version"] = "1.0";
    Json::Value& data = body["data"];
    data["user_info"]["ADMIN"] = admin;
    data["type"] = "SavePassword";
    data["base_secondary_authentication"] = proof;
    const TaskWebReply reply = client.post("/API/SystemConfig/User/Set", body);
    if (reply.resultOk())
        return SessionReply::Succeeded;
    return SessionRoad::webFailure(reply.httpStatus);
}

} // namespace

User::User(QWidget* parent) : QWidget(parent)
{
    setObjectName("User");
    resize(400, 300);
    auto* row = new QHBoxLayout(this);
    row->setObjectName("horizontalLayout");
    row->setContentsMargins(20, row->contentsMargins().top(), row->contentsMargins().right(),
                            row->contentsMargins().bottom());
    auto* form = new QFormLayout;
    form->setObjectName("formLayout");
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setVerticalSpacing(15);
    m_pLabNewPwd = new QLabel("TextLabel", this);
    m_pLabNewPwd->setObjectName("m_pLabNewPwd");
    m_pLabConfirmPwd = new QLabel("TextLabel", this);
    m_pLabConfirmPwd->setObjectName("m_pLabConfirmPwd");
    m_pEdtNewPwd = new LineEdit(this, kEditLatin1Limit);
    m_pEdtNewPwd->setObjectName("m_pEdtNewPwd");
    m_pEdtConfirmPwd = new LineEdit(this, kEditLatin1Limit);
    m_pEdtConfirmPwd->setObjectName("m_pEdtConfirmPwd");
    for (LineEdit* e : {m_pEdtNewPwd, m_pEdtConfirmPwd}) {
        e->setFixedSize(100, 25);
        e->setEchoMode(QLineEdit::Password);
    }
    form->addRow(m_pLabNewPwd, m_pEdtNewPwd);
    form->addRow(m_pLabConfirmPwd, m_pEdtConfirmPwd);
    row->addLayout(form);
    row->addItem(new QSpacerItem(167, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    // Replaces the "TextLabel" placeholders and registers the page for settings events.
    Retranslate();
}

User::~User()
{
    VdAppSetting::GetInstance()->RemoveListener(this);
}

void User::Retranslate()
{
    VdAppSetting::GetInstance()->AddListener(this);
    m_pLabNewPwd->setText(LanguageTable::text(73));
    m_pLabConfirmPwd->setText(LanguageTable::text(74));
    // In this edition both edits share one object name, so style rules or lookups that use their
    // former names no longer match them.
    if (VdAppSetting::GetInstance()->edition == 54) {
        m_pEdtNewPwd->setObjectName("FilterEdit");
        m_pEdtConfirmPwd->setObjectName("FilterEdit");
    }
}

void User::customEvent(QEvent* event)
{
    if (event->type() == SettingsEvent::LanguageChanged || event->type() == SettingsEvent::ProtocolChanged)
        Retranslate();
}

QString User::EnteredPassword() const
{
    return m_pEdtNewPwd->text();
}

QString User::EnteredConfirmation() const
{
    return m_pEdtConfirmPwd->text();
}

// Emptiness is tested before equality because two empty texts are equal and would otherwise pass.
// Two empty edits give 80, "abc" with "abd" gives 81, and "abc" twice gives 79.
int User::CheckInput() const
{
    if (m_pEdtNewPwd->text().isEmpty() || m_pEdtConfirmPwd->text().isEmpty())
        return EmptyInput;
    if (m_pEdtNewPwd->text() != m_pEdtConfirmPwd->text())
        return Mismatch;
    return Accepted;
}

// The web limit is fixed at 127 bytes, while the library limit follows the account layout told by
// the device block, so the result depends on which session is passed in.
int User::MaxPasswordLength(const VdSession& session)
{
    if (session.webRoad)
        return kWebPasswordBytes;
    return longLayout(session) ? PasswordChangeTask::LongFieldBytes : PasswordChangeTask::ShortFieldBytes;
}

// Translates the transfer check into text numbers: 0 becomes 79, TooLong 446 and TooShort 80, the
// same text as an empty edit. Every other result becomes 450.
int User::CheckTransfer(const VdSession& session) const
{
    switch (PasswordChangeTask::transferCheck(m_pEdtNewPwd->text(), MaxPasswordLength(session))) {
    case 0: return Accepted;
    case PasswordChangeTask::TooLong: return TooLongForDevice;
    case PasswordChangeTask::TooShort: return EmptyInput;
    default: return NotCarried;
    }
}

void User::ClearInput()
{
    m_pEdtNewPwd->clear();
    m_pEdtConfirmPwd->clear();
}

// Outside editions 43 and 44 this returns without any request. The failure pointer may be null,
// and it is written only when the rules could not be read, so a caller should look at it only
// after NoAnswer.
int User::CheckPasswordRules(const VdSession& session, const QString& newPwd, SessionReply* failure)
{
    if (session.edition != 43 && session.edition != 44)
        return PasswordRules::Accepted;
    TaskWebClient client(session.webTarget());
    const TaskWebReply reply = client.post("/API/AccountRules/Get", std::string());
    // A reply that arrived and parsed goes on to the rules even if its own result field reports an
    // error, since resultOk is not consulted here.
    if (!reply.httpOk || !reply.parsed) {
        if (failure)
            *failure = SessionRoad::webFailure(reply.httpStatus);
        return PasswordRules::NoAnswer;
    }
    return PasswordRules::fromReply(reply.root).check(session.user, newPwd);
}

// The web road sends confirmPwd and the library road newPwd, so the two must already be equal, as
// CheckInput establishes.
SessionReply User::SetNewPassword(const VdSession& session, const QString& newPwd, const QString& confirmPwd)
{
    return session.webRoad ? setOverWeb(session, confirmPwd) : setOverLibrary(session, newPwd);
}
