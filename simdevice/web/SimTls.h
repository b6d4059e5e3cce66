#pragma once
// A self-signed certificate made at start; it names every device address, so
// clients that check the name (but not the chain) accept it.
#include <openssl/ossl_typ.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct SimTlsIdentity {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    ~SimTlsIdentity();
};

bool makeSelfSignedIdentity(const std::vector<uint32_t>& addresses, SimTlsIdentity* out, std::string* error);

} // namespace sim
