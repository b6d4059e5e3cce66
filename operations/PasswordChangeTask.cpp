/*
 * Changes the login password of a device over the web interface or the device library and ends the
 * task with a status. Both roads run transferCheck before sending the new password and return its
 * refusal status unchanged. The web road reads the account, obtains keys, and writes the account
 * back with a proof made from the current password and the new one encrypted. The library road
 * reads the account list, edits record 0 in the layout the device announces, sends the list, and
 * then wipes the password from the kept copy.
 */
#include "operations/PasswordChangeTask.h"

#include "device/DeviceInfo.h"
#include "device/json/JsonRead.h"
#include "device/json/PasswordRules.h"
#include "operations/DeviceTaskBodies.h"
#include "operations/frame/LibraryParamCall.h"
#include "operations/frame/TaskEnd.h"
#include "operations/frame/TaskWebClient.h"
#include "operations/frame/TransKeyExchange.h"
#include "platform/devicelibs/KtNetBlocks.h"
#include "table/DeviceTableKind.h"

#include <cstring>

namespace {

using namespace PasswordChangeTask;

constexpr int kShortPasswordOffset = 8;
constexpr int kShortNameOffset = 16;
constexpr int kModifiedOffset = 34;
constexpr int kLongPasswordOffset = 80;
constexpr int kLongNameOffset = 112;
constexpr int kLongNameBytes = 32;
constexpr int kLayoutFlagOffset = 228;

// A text field of a record: the bytes, the rest zero.
void putField(unsigned char* record, int offset, int width, const QByteArray& bytes)
{
    std::memset(record + offset, 0, std::size_t(width));
    // Copies at most width bytes, so a longer value would be cut without notice. That is why the
    // password's length has to be checked before a record is edited.
    std::memcpy(record + offset, bytes.constData(), std::size_t(qMin(width, bytes.size())));
}

// The account object the device listed under "ADMIN", when the read gave one.
// False when the reply holds it as another type than an object.
bool adminAccount(const TaskWebReply& reply, Json::Value* admin)
{
    *admin = Json::Value(Json::objectValue);
    // A reply without a good result, or one that lacks the account, still counts as usable: the
    // caller goes on with an empty object. Only an entry of the wrong type stops the change.
    if (!reply.resultOk())
        return true;
    const Json::Value& found = JsonRead::path(reply.root, {"data", "user_info", "ADMIN"});
    if (found.isNull())
        return true;
    if (!found.isObject())
        return false;
    *admin = found;
    return true;
}

int changeOverWeb(DeviceInfo& device)
{
    const QString newPassword = device.newPassword.reveal();
    // The 0 means no length limit on this road, since the password travels encrypted and not in a
    // fixed field. The check for empty text and foreign characters still applies.
    if (const int refused = transferCheck(newPassword, 0))
        return refused;
    // Checked before anything of the change goes out.
    if (const int broken = statusForRulesResult(device.checkPasswordRules()))
        return broken;

    Json::Value admin;
    {
        TaskWebClient reader(device);
        const TaskWebReply reply = reader.post("/API/SystemConfig/User/Get", std::string("{}"));
        if (!reply.transportOk() || !adminAccount(reply, &admin))
            return Failed;
    }

    TaskWebClient client(device);
    TransKeyExchange keys;
    Json::Value proof, sealed;
    // The numbers 0 and 1 below are positions in this request list: the salt serves the proof and
    // the public key the encryption. Reordering the list means changing both indexes. The && chain
    // stops at the first failure, before anything is written.
    if (!keys.request(client, {TransKeyExchange::KeyType::Salt, TransKeyExchange::KeyType::PublicKey})
        || !keys.secondaryAuthentication(0, device.password.reveal(), &proof)
        || !keys.encryptedPassword(1, newPassword, &sealed))
        return Failed;

    // Added to the object that was read, so the account's other fields go back as the device gave
    // them.
    admin["base_enc_password"] = sealed;
    Json::Value body(Json::objectValue);
    body["version"] = "1.0";
    Json::Value& data = body["data"];
    data["user_info"]["ADMIN"] = admin;
    data["type"] = "SavePassword";
    data["base_secondary_authentication"] = proof;
    return client.post("/API/SystemConfig/User/Set", body).resultOk() ? Changed : Failed;
}

int changeOverLibrary(DeviceInfo& device)
{
    if (LibraryParamCall::queryUserAccounts(device) == 0)
        return Failed;
    // The record to change must be there; an empty list is not written back.
    if (device.userRecords.isEmpty())
        return Failed;
    NetDeviceInfoBlock info;
    LibraryParamCall::getDeviceInfo(device, &info, int(sizeof info));
    const bool longLayout = longAccountLayout(&info);

    const QString newPassword = device.newPassword.reveal();
    // The limit depends on the layout, so it can be tested only after the device information was
    // read: a password of 12 characters passes in the long layout and is refused as too long in
    // the short one.
    if (const int refused = transferCheck(newPassword, longLayout ? LongFieldBytes : ShortFieldBytes))
        return refused;
    // Edited as a copy and put back with replace(), because setUserAccounts sends the list kept in
    // the device object. The same copy is wiped and put back afterwards, whether the call
    // succeeded or not.
    DeviceInfo::UserRecord record = device.userRecords.at(0);
    editAccountRecord(record.data(), longLayout, newPassword, device.user);
    device.userRecords.replace(0, record);
    const int result = LibraryParamCall::setUserAccounts(device);
    // The kept list holds no password once it has been sent.
    wipeAccountPassword(record.data(), longLayout);
    device.userRecords.replace(0, record);
    return result == 1 ? Changed : Failed;
}

} // namespace

void PasswordChangeTask::editAccountRecord(unsigned char* record, bool longLayout, const QString& newPassword,
                                           const QString& user)
{
    if (longLayout) {
        putField(record, kLongPasswordOffset, LongFieldBytes, newPassword.toLatin1());
        putField(record, kLongNameOffset, kLongNameBytes, user.toLatin1());
    } else {
        putField(record, kShortPasswordOffset, ShortFieldBytes, newPassword.toLatin1());
        putField(record, kShortNameOffset, ShortFieldBytes, user.toLatin1());
    }
    // Set for both layouts at the same offset, which lies outside the password and name fields of
    // either.
    record[kModifiedOffset] = 1;
}

void PasswordChangeTask::wipeAccountPassword(unsigned char* record, bool longLayout)
{
    std::memset(record + (longLayout ? kLongPasswordOffset : kShortPasswordOffset), 0,
                std::size_t(longLayout ? LongFieldBytes : ShortFieldBytes));
}

bool PasswordChangeTask::longAccountLayout(const void* deviceInfoBlock)
{
    return (static_cast<const std::uint8_t*>(deviceInfoBlock)[kLayoutFlagOffset] & kNetAccountLongLayout) != 0;
}

int PasswordChangeTask::statusForRulesResult(int textNumber)
{
    if (textNumber == PasswordRules::Accepted)
        return 0;
    // The rule texts and the statuses run in the same order, so a fixed offset maps one to the
    // other: text 249 becomes 52 and text 257 becomes 60. A number outside that range means the
    // rules gave no verdict.
    if (textNumber >= PasswordRules::SameAsUser && textNumber <= PasswordRules::TooFewClasses)
        return textNumber - (PasswordRules::SameAsUser - FirstRuleStatus);
    return RulesUnavailable;
}

int PasswordChangeTask::transferCheck(const QString& newPassword, int maxBytes)
{
    if (newPassword.isEmpty())
        return TooShort;
    for (const QChar c : newPassword) {
        // Sent as Latin-1 up to the first zero byte: anything else would
        // change the password on the way.
        if (c.unicode() == 0 || c.unicode() > 0xff)
            return CharacterNotAllowed;
    }
    // After the loop every character is known to fit one Latin-1 byte, so size() equals the byte
    // count. In a field of 8 bytes, 8 characters pass and 9 are refused.
    if (maxBytes > 0 && newPassword.size() > maxBytes)
        return TooLong;
    return 0;
}

void PasswordChangeTask::changeDevicePassword(DeviceInfo* device)
{
    if (!device)
        return;
    // Account records of an earlier run are dropped before either road starts, so the library road
    // cannot edit and send back an old list.
    device->userRecords.clear();
    const int status = DeviceInfo::webRoad() ? changeOverWeb(*device) : changeOverLibrary(*device);
    TaskEnd::finish(device, status, ChangePasswordTable);
}

void PasswordChangeTask::install()
{
    DeviceTaskBodies::install(DeviceTask::ChangePassword, &PasswordChangeTask::changeDevicePassword);
}
