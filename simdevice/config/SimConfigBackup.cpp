/*
 * Writes a device's settings as key=value lines closed by a checksum line, and reads such text
 * back. The import checks size, magic line and checksum first, then parses the lines into a map
 * and compares the device kind. The name, DNS and NTP server are assigned after the last check, so
 * an early return leaves them as they were.
 */
#include "simdevice/config/SimConfigBackup.h"

#include "simdevice/ktnet/SimLibDevice.h"

#include <openssl/sha.h>

#include <map>
#include <sstream>

namespace sim {
namespace {

constexpr const char* kMagic = "KTCONFIG 1";

std::string sha256Hex(const std::string& text)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return hexText(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Values are single lines; a newline or NUL in a value would break the format.
bool plainValue(const std::string& value)
{
    return value.find_first_of(std::string("\n\r\0", 3)) == std::string::npos;
}

} // namespace

std::string makeConfigBackup(const SimDeviceState& d)
{
    std::string body = std::string(kMagic) + "\n";
    body += "model=" + d.model + "\n";
    body += "type=" + d.deviceType + "\n";
    body += "name=" + d.name + "\n";
    body += "dns1=" + d.lib.dns1 + "\n";
    body += "ntp=" + d.lib.ntpServer + "\n";
    const Json::Value& padding = d.settings["ConfigBackup"]["padding"];
    // A missing, negative or zero padding writes no pad line; 3 writes "pad=ppp".
    if (padding.isUInt() && padding.asUInt() > 0)
        body += "pad=" + std::string(padding.asUInt(), 'p') + "\n";
    return body + "sum=" + sha256Hex(body) + "\n";
}

std::string applyConfigBackup(SimDeviceState& d, const std::string& backup, std::size_t maxBytes)
{
    if (backup.empty())
        return "empty backup";
    if (backup.size() > maxBytes)
        return "backup too large";
    // The last match is the checksum line, because a hex digest cannot contain "sum="; a device
    // name that contains it does not end the body early.
    const std::size_t sumAt = backup.rfind("sum=");
    if (backup.compare(0, std::string(kMagic).size() + 1, std::string(kMagic) + "\n") != 0
        || sumAt == std::string::npos)
        return "not a configuration backup";
    const std::string body = backup.substr(0, sumAt);
    std::string sum = backup.substr(sumAt + 4);
    // The digest is compared as bare hex text, so line endings after it are dropped.
    while (!sum.empty() && (sum.back() == '\n' || sum.back() == '\r'))
        sum.pop_back();
    if (sum != sha256Hex(body))
        return "backup damaged";
    std::map<std::string, std::string> values;
    std::istringstream lines(body);
    std::string line;
    std::getline(lines, line); // the magic
    while (std::getline(lines, line)) {
        // Splits at the first '=', so a value may hold more of them: "name=a=b" gives name the
        // value "a=b".
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            return "backup damaged";
        values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (values["model"] != d.model || values["type"] != d.deviceType)
        return "backup of another kind of device";
    for (const auto& v : values) {
        if (!plainValue(v.second))
            return "backup damaged";
    }
    d.name = values["name"];
    d.lib.dns1 = values["dns1"];
    d.lib.ntpServer = values["ntp"];
    ++d.lib.configImports;
    return std::string();
}

} // namespace sim
