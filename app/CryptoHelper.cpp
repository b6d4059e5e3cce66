#include "app/CryptoHelper.h"

#include "app/SingletonHolder.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

#ifndef KT_PASSWORD_CIPHER_KEY
#error "KT_PASSWORD_CIPHER_KEY is a build setting (cmake/StoredPasswordCipher.cmake)"
#endif
#ifndef KT_PASSWORD_CIPHER_IV
#error "KT_PASSWORD_CIPHER_IV is a build setting (cmake/StoredPasswordCipher.cmake)"
#endif

namespace {

SingletonHolder<CryptoHelper> g_instance;

struct CipherCtxFree
{
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

bool isHexText(const QString& text)
{
    if (text.size() % 2 != 0)
        return false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool digit = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!digit)
            return false;
    }
    return true;
}

} // namespace

CryptoHelper* CryptoHelper::GetInstance()
{
    return g_instance.instance([] { return new CryptoHelper(buildKey(), buildIv()); },
                               &CryptoHelper::ReleaseInstance);
}

void CryptoHelper::ReleaseInstance()
{
    g_instance.release();
}

QByteArray CryptoHelper::buildKey()
{
    return QByteArray::fromHex(KT_PASSWORD_CIPHER_KEY);
}

QByteArray CryptoHelper::buildIv()
{
    return QByteArray::fromHex(KT_PASSWORD_CIPHER_IV);
}

CryptoHelper::CryptoHelper(const QByteArray& key, const QByteArray& iv)
    : m_key(key), m_iv(iv)
{
}

CryptoHelper::~CryptoHelper()
{
    if (!m_key.isEmpty())
        OPENSSL_cleanse(m_key.data(), size_t(m_key.size()));
}

QByteArray CryptoHelper::encrypt(const QByteArray& plain) const
{
    bool ok = false;
    QByteArray out = run(plain, true, &ok);
    return ok ? out : QByteArray();
}

QByteArray CryptoHelper::decrypt(const QByteArray& cipher, bool* ok) const
{
    if (ok)
        *ok = false;
    // An empty text or a partial block was never written by encrypt.
    if (cipher.isEmpty() || cipher.size() % BlockSize != 0)
        return {};
    bool good = false;
    QByteArray out = run(cipher, false, &good);
    if (!good)
        return {};
    if (ok)
        *ok = true;
    return out;
}

QByteArray CryptoHelper::run(const QByteArray& input, bool enciphering, bool* ok) const
{
    *ok = false;
    if (m_key.size() != KeySize || m_iv.size() != IvSize)
        return {};
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return {};
    // Each call starts from the vector anew; the context keeps its own working
    // copy. Padding is PKCS#7 both ways: on the way back EVP checks that the
    // last byte p is 1..16 and the last p bytes all equal p.
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                          reinterpret_cast<const unsigned char*>(m_key.constData()),
                          reinterpret_cast<const unsigned char*>(m_iv.constData()),
                          enciphering ? 1 : 0) != 1)
        return {};
    EVP_CIPHER_CTX_set_padding(ctx.get(), 1);

    QByteArray out(input.size() + BlockSize, Qt::Uninitialized);
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    int tail = 0;
    const bool good =
        EVP_CipherUpdate(ctx.get(), dst, &written,
                         reinterpret_cast<const unsigned char*>(input.constData()), input.size()) == 1
        && EVP_CipherFinal_ex(ctx.get(), dst + written, &tail) == 1;
    if (!good) {
        // What a wrong key or damaged text deciphers to may be close to a
        // password; do not leave it in freed memory.
        OPENSSL_cleanse(out.data(), size_t(out.size()));
        return {};
    }
    // Wipe the spare room past the result (deciphering leaves the padding block there).
    OPENSSL_cleanse(dst + written + tail, size_t(out.size() - written - tail));
    out.resize(written + tail);
    *ok = true;
    return out;
}

QString CryptoHelper::storedPasswordText(const QString& password) const
{
    return QString::fromLatin1(encrypt(password.toUtf8()).toHex());
}

bool CryptoHelper::readStoredPassword(const QString& hexText, QString* password) const
{
    const QString trimmed = hexText.trimmed();
    if (!isHexText(trimmed))
        return false;
    bool ok = false;
    const QByteArray plain = decrypt(QByteArray::fromHex(trimmed.toLatin1()), &ok);
    if (!ok)
        return false;
    if (password)
        *password = QString::fromUtf8(plain);
    return true;
}
