#pragma once
// AES-256-CBC cipher for the default device password that config.xml keeps
// (edition 65). The key and the initialisation vector are build settings
// (KT_PASSWORD_CIPHER_KEY / KT_PASSWORD_CIPHER_IV in cmake/StoredPasswordCipher.cmake);
// a stored password can only be read back by a build with the same two values.
#include <QByteArray>
#include <QString>

class CryptoHelper final
{
public:
    static constexpr int KeySize = 32;
    static constexpr int IvSize = 16;
    static constexpr int BlockSize = 16;

    // Process-wide instance with the build's key and vector; created on first use.
    static CryptoHelper* GetInstance();
    // Exit deleter, registered by GetInstance.
    static void ReleaseInstance();

    // A helper with its own key (32 bytes) and vector (16 bytes). A key or vector
    // of another size makes every call fail (encrypt returns empty, decrypt refuses).
    CryptoHelper(const QByteArray& key, const QByteArray& iv);
    ~CryptoHelper();
    CryptoHelper(const CryptoHelper&) = delete;
    CryptoHelper& operator=(const CryptoHelper&) = delete;

    // Cipher text of plain with PKCS#7 padding: always a whole number of blocks,
    // at least one. Empty only when the cipher could not run.
    QByteArray encrypt(const QByteArray& plain) const;

    // Plain text of cipher. A cipher text that is empty, not a whole number of
    // blocks, or whose padding is not valid PKCS#7 is refused: the result is
    // empty and *ok (when given) is false. Such bytes never become a password.
    QByteArray decrypt(const QByteArray& cipher, bool* ok = nullptr) const;

    // The stored form used by the settings: UTF-8 password -> lower-case hex
    // cipher text, and back. readStoredPassword refuses anything that is not
    // an even run of hex digits or does not decipher cleanly, and then leaves
    // *password untouched.
    QString storedPasswordText(const QString& password) const;
    bool readStoredPassword(const QString& hexText, QString* password) const;

    // The build's key and vector, decoded from the build settings.
    static QByteArray buildKey();
    static QByteArray buildIv();

private:
    QByteArray run(const QByteArray& input, bool enciphering, bool* ok) const;

    QByteArray m_key;
    QByteArray m_iv;
};
