// The WWW-Authenticate Digest challenge of a device and the answer built
// from it.
#include "FuzzInput.h"

#include "device/web/DigestChallenge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const DigestChallenge challenge = DigestChallenge::parse(fuzzinput::bytes(data, size));
    if (challenge.isValid()) {
        challenge.realm();
        challenge.authorization("POST", "/API/Maintenance/Customfactory/Set", QStringLiteral("admin"),
                                QStringLiteral("password"), "0a4f113b");
    }
    return 0;
}
