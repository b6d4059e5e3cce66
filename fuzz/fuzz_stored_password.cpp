// The stored-password cipher: the hex text config.xml keeps and the raw
// cipher text under it. What deciphers must encipher back to the same text.
#include "FuzzInput.h"

#include "app/CryptoHelper.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static CryptoHelper helper(QByteArray(32, '\x11'), QByteArray(16, '\x22'));
    const QByteArray input = fuzzinput::bytes(data, size);
    bool ok = false;
    const QByteArray plain = helper.decrypt(input, &ok);
    if (ok && helper.encrypt(plain) != input)
        std::abort();
    QString password = QStringLiteral("unchanged");
    if (helper.readStoredPassword(QString::fromLatin1(input), &password)) {
        if (helper.readStoredPassword(helper.storedPasswordText(password), &password) == false)
            std::abort();
    }
    return 0;
}
