// The two small web queries of DeviceInfo that other tasks use: the device's
// password rules and its largest OSD position.
#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "device/http/DeviceHttpSetup.h"
#include "device/http/HttpCurlClient.h"
#include "device/json/OsdRange.h"
#include "device/json/ParseJsonText.h"
#include "device/json/PasswordRules.h"

// Asks the device only for editions 43 and 44; otherwise the password is accepted without a
// request. An unusable address gives an empty URL, which the client refuses, so that case ends as
// NoAnswer like a failed request or unreadable reply.
int DeviceInfo::checkPasswordRules() const
{
    const int edition = VdAppSetting::GetInstance()->edition;
    if (edition != 43 && edition != 44)
        return PasswordRules::Accepted;
    // Declared outside the block so that it outlives the client, which is gone before the rules
    // are checked.
    Json::Value reply;
    {
        HttpCurlClient client;
        configureForDevice(client, *this);
        Json::CharReaderBuilder builder;
        if (!client.postJson(deviceApiUrl(*this, "/API/AccountRules/Get"))
            || !ParseJsonText(builder, client.response(), &reply, nullptr))
            return PasswordRules::NoAnswer;
    }
    return PasswordRules::fromReply(reply).check(user, newPassword.reveal());
}

// When the request or the parsing fails, maxX and maxY are not touched, so callers must give them
// usable values beforehand.
void DeviceInfo::getOsdRange(int* maxX, int* maxY) const
{
    HttpCurlClient client;
    configureForDevice(client, *this);
    const std::string body = OsdRange::requestBody(channelCount());
    Json::CharReaderBuilder builder;
    Json::Value reply;
    if (client.postJson(deviceApiUrl(*this, "/API/ChannelConfig/OSD/Range", body))
        && ParseJsonText(builder, client.response(), &reply, nullptr))
        OsdRange::readMaximum(reply, maxX, maxY);
}
