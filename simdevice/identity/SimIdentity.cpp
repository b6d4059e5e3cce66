/*
 * Checks writes to a device's name, type and factory data and stores the accepted ones. The
 * factory block is decoded by its mask into a copy of the stored settings; writeNameType is the
 * last step that can refuse, and only after it are the copy and the raw block stored. The key
 * block follows the same pattern: validate, then store both the decoded values and the raw bytes.
 */
#include "simdevice/identity/SimIdentity.h"

#include "platform/devicelibs/KtNetBlocks.h"

#include <cstdio>
#include <cstring>

namespace sim {
namespace {

// Bits of the factory block's mask and where each field lies.
struct FactoryField
{
    std::uint32_t bit;
    std::size_t offset;
    std::size_t width;
    const char* key; // in settings["Factory"]
};
// The block's fields lie end to end: 16 + 56 = 72, 72 + 64 = 136 where the type starts, and 200 +
// 32 = 232 where the function code starts.
constexpr FactoryField kTextFields[] = {
    {0x01, 16, 56, "mainBoardName"},
    {0x08, 72, 64, "productType"},
    {0x40, 200, 32, "customType"},
};
constexpr std::uint32_t kMaskName = 0x20;
constexpr std::uint32_t kMaskType = 0x10;
constexpr std::uint32_t kMaskFunctionCode = 0x80;
// Bits only the device-information block carries: its name field is then 32 bytes.
constexpr std::uint32_t kInfoBlockBits = 0x01 | 0x08 | 0x40 | 0x80;
constexpr std::uint32_t kKnownBits = kInfoBlockBits | kMaskName | kMaskType;

// The text of a field: its bytes up to the first zero, at most width bytes.
std::string fieldText(const std::string& block, std::size_t offset, std::size_t width)
{
    // strnlen stops at width, so a field filled without a zero does not read into the next one.
    const char* begin = block.data() + offset;
    return std::string(begin, strnlen(begin, width));
}

bool validUtf8(const std::string& s)
{
    // Takes the number of continuation bytes from each lead byte, then checks them. For C3 A9,
    // follow is 1 and A9 >> 6 is 2, so the pair is accepted and i moves by 2.
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t follow = 0;
        if (c >= 0xf0 && c <= 0xf4)
            follow = 3;
        else if (c >= 0xe0)
            follow = 2;
        else if (c >= 0xc2 && c < 0xe0)
            follow = 1;
        else if (c >= 0x80)
            return false;
        // Bytes from F5 up got follow = 2 above and are refused here, as is a sequence cut off by
        // the end of the string.
        if (c >= 0xf5 || i + follow >= s.size())
            return false;
        for (std::size_t k = 1; k <= follow; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2)
                return false;
        }
        i += follow + 1;
    }
    return true;
}

} // namespace

std::string writeNameType(SimDeviceState& d, const std::string* name, const std::string* type)
{
    if (name && (name->size() > kSimNameMax || !validUtf8(*name)))
        return "device name does not fit";
    if (type && (type->size() > kSimTypeMax || !validUtf8(*type)))
        return "device type does not fit";
    // An empty text is accepted but leaves the old value. Both texts are checked before either is
    // assigned.
    if (name && !name->empty())
        d.name = *name;
    if (type && !type->empty())
        d.model = *type;
    return std::string();
}

std::string writeFactoryBlock(SimDeviceState& d, const std::string& block)
{
    if (block.size() != 1032)
        return "factory block size";
    std::uint32_t size = 0, mask = 0;
    std::memcpy(&size, block.data(), 4);
    std::memcpy(&mask, block.data() + 4, 4);
    if (size != 1032)
        return "factory block size word";
    if (mask & ~kKnownBits)
        return "unknown factory field";
    // With info-block fields present the name ends at 168 + 32 = 200, where customType begins;
    // otherwise it may run to the block's end, 168 + 864 = 1032.
    const bool infoBlock = (mask & kInfoBlockBits) != 0;
    const std::string name = fieldText(block, 168, infoBlock ? 32 : 864);
    const std::string type = fieldText(block, 136, 32);
    // Decoding starts from a copy: fields missing from the mask keep their stored values, and a
    // refusal below drops what was decoded so far.
    Json::Value factory = d.settings["Factory"];
    if (!factory.isObject())
        factory = Json::Value(Json::objectValue);
    for (const FactoryField& f : kTextFields) {
        if (!(mask & f.bit))
            continue;
        const std::string text = fieldText(block, f.offset, f.width);
        // The device keeps a terminating zero in each field.
        if (text.size() >= f.width || !validUtf8(text))
            return std::string(f.key) + " does not fit";
        factory[f.key] = text;
    }
    if (mask & kMaskFunctionCode) {
        std::int64_t code = 0;
        std::memcpy(&code, block.data() + 232, 8);
        factory["functionCode"] = Json::Int64(code);
    }
    const std::string refusal = writeNameType(d, (mask & kMaskName) ? &name : nullptr,
                                              (mask & kMaskType) ? &type : nullptr);
    if (!refusal.empty())
        return refusal;
    d.settings["Factory"] = factory;
    d.lib.blocks[kCmdFactoryInfo] = block;
    return std::string();
}

std::string writeFactoryKey(SimDeviceState& d, const std::string& block)
{
    if (block.size() != sizeof(FactoryKeyBlock))
        return "key block size";
    FactoryKeyBlock b;
    std::memcpy(&b, block.data(), sizeof b);
    if (b.size != sizeof b || b.marker != 0xff)
        return "key block header";
    const std::string board(b.boardId, strnlen(b.boardId, sizeof b.boardId));
    for (char c : board) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            return "board id is not printable ASCII";
    }
    Json::Value factory = d.settings["Factory"];
    if (!factory.isObject())
        factory = Json::Value(Json::objectValue);
    char key[16];
    // A keyId of 255 is stored as the text "0xff".
    std::snprintf(key, sizeof key, "0x%x", b.keyId);
    factory["keyId"] = key;
    factory["boardId"] = board;
    d.settings["Factory"] = factory;
    // The top byte 0xd8 is the command, and 0x246 is sub-command 582.
    d.lib.blocks[0xd8000246] = block;
    return std::string();
}

Json::Value developerSwitches(const SimDeviceState& d)
{
    // A missing or non-boolean switch reads as off.
    const Json::Value& stored = d.settings["DeveloperMode"];
    Json::Value out(Json::objectValue);
    out["telnet_switch"] = stored.isObject() && stored["telnet_switch"].isBool() ? stored["telnet_switch"].asBool() : false;
    out["export_disk_switch"] =
        stored.isObject() && stored["export_disk_switch"].isBool() ? stored["export_disk_switch"].asBool() : false;
    return out;
}

} // namespace sim
