// Device HTTP replies as both roads read them: the libcurl road's jsoncpp
// parse and the readers of the answers (password rules, OSD range, session
// texts), and the Qt road's bounded body, its JSON object and the TransKey
// entries the key exchange reads from it.
#include "FuzzInput.h"

#include "device/DeviceJsonText.h"
#include "device/json/JsonRead.h"
#include "device/json/OsdRange.h"
#include "device/json/ParseJsonText.h"
#include "device/json/PasswordRules.h"
#include "device/web/WebTransKeyEntry.h"
#include "device/web/WebReplyBody.h"

#include <QJsonArray>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text = fuzzinput::text(data, size);
    Json::CharReaderBuilder builder;
    Json::Value root;
    if (ParseJsonText(builder, text, &root, nullptr)) {
        const PasswordRules rules = PasswordRules::fromReply(root);
        rules.check(QStringLiteral("admin"), QStringLiteral("Abcdef12!"));
        rules.check(QString(), QString());
        int maxX = -1, maxY = -1;
        OsdRange::readMaximum(root, &maxX, &maxY);
    }
    Json::Value object;
    if (DeviceJsonText::parseObject(QByteArray::fromStdString(text), &object)) {
        const QByteArray cookie = DeviceJsonText::stringMember(object["info"], "cookie");
        DeviceJsonText::isHeaderSafe(cookie);
        DeviceJsonText::intMember(object["info"], "port", -1);
        DeviceJsonText::boolMember(object["info"], "is_https");
    }
    WebReplyBody body;
    const QByteArray chunk = fuzzinput::bytes(data, size);
    body.append(chunk.left(chunk.size() / 2));
    body.append(chunk.mid(chunk.size() / 2));
    const QJsonObject reply = WebReplyBody::parseObject(body.bytes());
    // The TransKey entries as the key exchange reads them (counts of any size).
    for (const QJsonValue& entry :
         reply.value(QStringLiteral("data")).toObject().value(QStringLiteral("Key_lists")).toArray())
        WebTransKeyEntry::read(entry.toObject());
    return 0;
}
