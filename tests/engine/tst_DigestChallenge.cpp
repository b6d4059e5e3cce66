// Digest answers of the Qt network road: the RFC 2617 example, SHA-256, and
// the challenges that are not answered.
#include "support/TsanDefaults.h"
#include "device/web/DigestChallenge.h"

#include <gtest/gtest.h>

namespace {

// Each test parses a WWW-Authenticate value into a DigestChallenge, checks isValid(), then asks
// authorization() for the header text and searches it for fields. Nothing touches the network.
// Refused challenges go through the same two calls and must yield an empty header.
TEST(DigestChallenge, AnswersTheRfcExample)
{
    const DigestChallenge challenge = DigestChallenge::parse(
        "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
        "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    ASSERT_TRUE(challenge.isValid());
    // The client nonce is passed in because the response hash covers it; with a fresh one the
    // fixed digest below could not match.
    const QByteArray header = challenge.authorization("GET", "/dir/index.html", QStringLiteral("Mufasa"),
                                                      QStringLiteral("Circle Of Life"), "0a4f113b");
    EXPECT_TRUE(header.contains("response=\"6629fae49393a05397450978507c4ef1\"")) << header.constData();
    // Of the offered "auth,auth-int" the answer picks auth. The qop and nc values stand unquoted,
    // and nc is eight hex digits.
    EXPECT_TRUE(header.contains("qop=auth, nc=00000001, cnonce=\"0a4f113b\""));
    EXPECT_TRUE(header.contains("opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""));
    EXPECT_FALSE(header.contains("Circle Of Life"));
}

TEST(DigestChallenge, Sha256WithoutQop)
{
    const DigestChallenge challenge =
        DigestChallenge::parse("Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256");
    ASSERT_TRUE(challenge.isValid());
    // Without qop the hash covers neither a client nonce nor a count, so none is passed.
    const QByteArray header = challenge.authorization("POST", "/API/x", QStringLiteral("u"), QStringLiteral("p"));
    EXPECT_TRUE(header.contains("algorithm=SHA-256"));
    EXPECT_FALSE(header.contains("qop="));
    // SHA-256 responses have 64 hex digits.
    const int at = header.indexOf("response=\"") + 10;
    // The 10 skips response=" itself: found at 50, the digest starts at 60 and its closing quote
    // is at 124.
    EXPECT_EQ(header.indexOf('"', at) - at, 64);
}

TEST(DigestChallenge, RefusesWhatItMustNotAnswer)
{
    const char* refused[] = {
        "Basic realm=\"device\"",
        "Digest realm=\"r\"",                                   // no nonce
        "Digest realm=\"r\", nonce=\"n\", algorithm=MD5-sess-x", // unknown algorithm
        "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"",     // only integrity protection
        "Digest realm=\"r\r\nX: y\", nonce=\"n\"",               // breaks the header line
        "NTLM",
        "",
    };
    for (const char* text : refused) {
        const DigestChallenge challenge = DigestChallenge::parse(text);
        EXPECT_FALSE(challenge.isValid()) << text;
        // A caller that skips isValid() still gets no header to send.
        EXPECT_TRUE(challenge.authorization("POST", "/", QStringLiteral("u"), QStringLiteral("p")).isEmpty());
    }
}

} // namespace
