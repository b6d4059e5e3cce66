/*
 * Turns the two address texts of a range search into a verdict, and then into the request of the
 * road that edition and protocol select. check() has to accept the range first, because the
 * request builders do not validate their addresses again.
 */
#include "discovery/ExtranetRange.h"

#include "device/IPv4Text.h"
#include "discovery/SearchResultJson.h"
#include "platform/devicelibs/KtNet.h"

#include <json/json.h>

#include <cstring>

namespace ExtranetRange {
namespace {

constexpr std::uint8_t kPointToPointDeviceKind = 7;
// Edition 8's own OEM code; the other editions take their maker filter's first code.
constexpr const char* kEdition8OemType = "KTE";

bool toHostOrder(const QString& text, std::uint32_t* out)
{
    const QByteArray latin = text.toLatin1();
    if (latin.size() != text.size())
        return false;
    std::uint32_t raw = 0;
    if (parseIPv4(latin.constData(), &raw) != 1)
        return false;
    const auto* b = reinterpret_cast<const unsigned char*>(&raw);
    *out = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    return true;
}

} // namespace

Verdict check(const QString& start, const QString& end)
{
    Verdict v;
    // The second address is converted only if the first one parsed; count stays 0 on this refusal
    // and the next.
    if (!toHostOrder(start, &v.first) || !toHostOrder(end, &v.last)) {
        v.text = NotAddressesText;
        return v;
    }
    if (v.first > v.last) {
        v.text = StartAfterEndText;
        return v;
    }
    v.count = std::uint64_t(v.last) - v.first + 1;
    // The count is kept on refusal too, so the caller can name it in its message.
    if (v.count > MaxAddresses)
        v.text = TooManyText;
    return v;
}

bool useWrapperRoad(int edition, int protocol)
{
    return edition == 42 || edition == 43 || edition == 44 || protocol == 0;
}

int protocolTimeoutMs(bool wrapperRoad)
{
    return wrapperRoad ? 3000 : 1500;
}

std::string oemType(int edition)
{
    if (edition == 8)
        return kEdition8OemType;
    if (edition == 42 || edition == 43 || edition == 44 || edition == 53) {
        // An empty code list falls through to "default", so first() is not called on it.
        const QStringList codes = makerCodes(edition);
        if (!codes.isEmpty())
            return codes.first().toStdString();
    }
    return "default";
}

std::string wrapperRequest(int edition, const QString& start, const QString& end)
{
    Json::Value request(Json::objectValue);
    request["oem type"] = oemType(edition);
    request["start ip"] = start.toStdString();
    request["stop ip"] = end.toStdString();
    return Json::writeString(Json::StreamWriterBuilder(), request);
}

void fillPointToPointBlock(NetP2PSearchBlock* block, const QString& start, const QString& end)
{
    block->deviceKind = kPointToPointDeviceKind;
    const QByteArray first = start.toLatin1();
    const QByteArray last = end.toLatin1();
    // Checked addresses are at most 15 characters: they fit with their NUL.
    std::memset(block->startIp, 0, sizeof block->startIp);
    std::memset(block->endIp, 0, sizeof block->endIp);
    // At most the field size less one is copied into the zeroed field, so its last byte stays NUL.
    std::memcpy(block->startIp, first.constData(), std::min<std::size_t>(first.size(), sizeof block->startIp - 1));
    std::memcpy(block->endIp, last.constData(), std::min<std::size_t>(last.size(), sizeof block->endIp - 1));
}

} // namespace ExtranetRange
