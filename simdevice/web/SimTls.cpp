/*
 * Builds the key and self-signed certificate that a TLS listener presents. makeSelfSignedIdentity
 * works on local pointers, carries success through one flag so that a failed step skips the later
 * ones, and fills `out` at the very end; from then on the SimTlsIdentity destructor frees both
 * objects.
 */
#include "simdevice/web/SimTls.h"

#include "simdevice/SimDeviceState.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace sim {

SimTlsIdentity::~SimTlsIdentity()
{
    X509_free(certificate);
    EVP_PKEY_free(key);
}

bool makeSelfSignedIdentity(const std::vector<uint32_t>& addresses, SimTlsIdentity* out, std::string* error)
{
    // P-256 keeps handshakes cheap when a thousand devices are contacted at once.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) {
        *error = "key generation failed";
        return false;
    }
    X509* cert = X509_new();
    // The field counts from zero: 2 means X.509 v3, the version that may carry extensions such as
    // the subject names below.
    bool ok = cert && X509_set_version(cert, 2) == 1;
    ok = ok && ASN1_INTEGER_set(X509_get_serialNumber(cert), 1) == 1;
    ok = ok && X509_gmtime_adj(X509_getm_notBefore(cert), -3600) && X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
    ok = ok && X509_set_pubkey(cert, key) == 1;
    X509_NAME* name = cert ? X509_get_subject_name(cert) : nullptr;
    ok = ok && name
         && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("simdevice"), -1,
                                       -1, 0) == 1;
    ok = ok && X509_set_issuer_name(cert, name) == 1;
    if (ok) {
        std::string san = "IP:127.0.0.1";
        for (uint32_t a : addresses)
            san += ",IP:" + formatAddress(a);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
        ok = ext && X509_add_ext(cert, ext, -1) == 1;
        X509_EXTENSION_free(ext);
    }
    // Signed last, because the signature covers every field and extension set above.
    ok = ok && X509_sign(cert, key, EVP_sha256()) > 0;
    if (!ok) {
        X509_free(cert);
        EVP_PKEY_free(key);
        *error = "certificate could not be made";
        return false;
    }
    // Ownership passes to `out` here; pass an empty identity, as pointers it already held would be
    // overwritten without being freed.
    out->key = key;
    out->certificate = cert;
    return true;
}

} // namespace sim
