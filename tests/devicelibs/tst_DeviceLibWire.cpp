// The wire pieces of the device-library stand-ins, without a device:
// addresses, frames, sealing and the ONVIF messages.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/KtOnvifs.h"
#include "platform/devicelibs/KtSDKWrapper.h"
#include "platform/devicelibs/LibEventLoop.h"
#include "platform/devicelibs/LoopHttp.h"
#include "platform/devicelibs/NetWire.h"
#include "platform/devicelibs/OnvifDeviceClient.h"
#include "platform/devicelibs/OnvifSoap.h"
#include "platform/devicelibs/SearchDestinations.h"
#include "platform/devicelibs/WrapperSeal.h"
#include "platform/devicelibs/WrapperWire.h"
#include "support/LibCallbacks.h"

namespace {

TEST(DeviceLibWire, DottedQuads)
{
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"0.0.0.0", true}, {"255.255.255.255", true}, {"127.0.0.1", true}, {"01.2.3.4", false},
        {"256.1.1.1", false}, {"1.2.3", false}, {"1.2.3.4.", false}, {"1..2.3", false},
        {" 1.2.3.4", false}, {"1.2.3.4 ", false}, {"1.2.3.4.5", false}, {"", false},
    };
    for (const auto& c : cases) {
        in_addr a{};
        EXPECT_EQ(devicelibs::parseDottedQuad(c.text, &a), c.ok) << c.text;
    }
}

TEST(DeviceLibWire, SearchHostsReplaceEveryDestination)
{
    ::setenv("DEVICE_SEARCH_HOSTS", "127.0.0.1, 127.5.0.1,bogus", 1);
    const auto d = devicelibs::searchDestinations({"255.255.255.255", "239.255.42.42"}, 9010);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(devicelibs::formatAddress(d[0].sin_addr), "127.0.0.1");
    EXPECT_EQ(devicelibs::formatAddress(d[1].sin_addr), "127.5.0.1");
    // The port goes in as a plain number and is stored in network byte order, hence the conversion
    // before comparing.
    EXPECT_EQ(ntohs(d[1].sin_port), 9010);
    ::setenv("DEVICE_SEARCH_HOSTS", "127.0.0.1", 1);
}

// With no usable destination every road still ends its round, at once.
TEST(DeviceLibWire, SearchesThatCannotStartEndTheirRound)
{
    ::setenv("DEVICE_SEARCH_HOSTS", "no-such-host", 1);
    // Each search reports to its own collector, so an end that goes missing can be told from one
    // delivered twice elsewhere.
    testutil::SearchCollector net, onvifRound;
    testutil::JsonCollector wrapper;
    NetSearchBlock block;
    block.callback = &testutil::SearchCollector::callback;
    block.user = &net;
    KtNetSearchDev(&block);
    block.user = &onvifRound;
    KtOnvifHandle onvifHandle = KtOnvifSearchDevStart(&block);
    // The waits below allow 1000 against the timeout of 3000 asked for here, so a round that
    // merely ran out its time would fail the test.
    const KtJobHandle job = kt_start_multi_search(R"({"delay":200,"timeout":3000})", &testutil::JsonCollector::callback, &wrapper);
    EXPECT_TRUE(net.waitEnd(1000));
    EXPECT_TRUE(onvifRound.waitEnd(1000));
    EXPECT_TRUE(wrapper.waitFor(0, 1, 1000));
    // Even a round that ends at once has to report from a thread other than the one that started
    // it.
    EXPECT_FALSE(net.calledOnCaller);
    // The collectors are locals whose addresses the searches hold, so both searches are stopped
    // before the function returns.
    kt_stop_multi_search(job);
    KtOnvifSearchDevStop(&onvifHandle);
    ::setenv("DEVICE_SEARCH_HOSTS", "127.0.0.1", 1);
}

// takeFrame removes one frame from the front of the buffer. A false result has two meanings that
// the caller must keep apart: with malformed unset more bytes are needed, with malformed set the
// stream cannot be used.
TEST(DeviceLibWire, FramesSplitAndRefuseGarbage)
{
    using namespace netwire;
    std::string stream = makeFrame(kRequest, kOpExport, "abc") + makeFrame(kReply, kOpImport, std::string());
    // takeFrame eats what it reads from stream, so the partial case is cut from this copy.
    const std::string whole = stream;
    FrameHead head{};
    std::string payload;
    bool malformed = false;
    // The length field occupies bytes 12 to 15, so ten bytes stop before the head is complete.
    // That has to count as waiting, not as an error.
    std::string partial = whole.substr(0, 10);
    EXPECT_FALSE(takeFrame(partial, &head, &payload, &malformed));
    EXPECT_FALSE(malformed);
    ASSERT_TRUE(takeFrame(stream, &head, &payload, &malformed));
    EXPECT_EQ(head.op, kOpExport);
    EXPECT_EQ(payload, "abc");
    // The second frame has an empty payload and is found right where the first one ended, after
    // which nothing may be left over.
    ASSERT_TRUE(takeFrame(stream, &head, &payload, &malformed));
    EXPECT_EQ(head.op, kOpImport);
    EXPECT_TRUE(stream.empty());

    // These 32 bytes reach past the length field, so the reader has enough to judge the head and
    // must refuse it instead of asking for more.
    std::string garbage(32, 'x');
    EXPECT_FALSE(takeFrame(garbage, &head, &payload, &malformed));
    EXPECT_TRUE(malformed);
    std::string huge = makeFrame(kRequest, 1, std::string());
    // One above the bound is the smallest length that has to be refused. It is patched into a
    // finished frame at offset 12, in host byte order.
    const std::uint32_t tooLong = kMaxFrame + 1;
    std::memcpy(&huge[12], &tooLong, 4);
    EXPECT_FALSE(takeFrame(huge, &head, &payload, &malformed));
    EXPECT_TRUE(malformed);
}

// A frame head alone must not make the reader allocate what it announces:
// over the bound of its kind it is refused, under it the payload grows with
// the bytes that actually arrive.
TEST(DeviceLibWire, FrameHeadDoesNotAllocateAheadOfItsPayload)
{
    using namespace netwire;
    // The announced value overwrites the length in the head. refusedAtOnce is the verdict expected
    // from both the socket reader and the buffer parser.
    struct Case {
        std::uint8_t type;
        std::uint32_t op;
        std::uint32_t announced;
        bool refusedAtOnce;
    };
    // The bound depends on the kind of frame: a hello announcing 1 MiB is refused, while a
    // parameter reply may announce 4 MiB.
    const Case cases[] = {
        {kReply, kOpGetDevInfo, kMaxFrame, true},        // 16 MiB device info
        {kHello, 0, 1024 * 1024, true},
        {kLoginReply, 0, 64 * 1024, true},
        {kReply, kOpQueryParam, 4 * 1024 * 1024, false},  // allowed, but only 10 bytes come
    };
    for (const Case& c : cases) {
        // A socket pair gives readFrame a real stream without any network. The sending end stays
        // open during the read, so the reader sees silence and not a close.
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        std::string head = makeFrame(FrameType(c.type), c.op, std::string());
        std::memcpy(&head[12], &c.announced, 4);
        head += std::string(10, 'x');
        ASSERT_EQ(::send(fds[1], head.data(), head.size(), 0), ssize_t(head.size()));
        FrameHead got{};
        std::string payload;
        const auto start = std::chrono::steady_clock::now();
        // In the last case 10 of 4194304 bytes arrive, so the read has to use up its 200 ms. The
        // other heads must be refused from the head alone, which is why they get less than 100 ms.
        EXPECT_FALSE(readFrame(fds[0], &got, &payload, 200));
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        // Capacity is measured instead of size because it shows memory reserved ahead of the data.
        // For the 4 MiB announcement, 128 KiB is one part in 32.
        EXPECT_LE(payload.capacity(), std::size_t(128 * 1024)) << int(c.type) << " " << c.op;
        if (c.refusedAtOnce) {
            EXPECT_LT(ms, 100) << int(c.type);
        }
        bool malformed = false;
        // The same bytes go through the buffer parser, where the allowed but unfinished frame must
        // count as incomplete and not as malformed.
        std::string buffer = head;
        EXPECT_FALSE(takeFrame(buffer, &got, &payload, &malformed));
        EXPECT_EQ(malformed, c.refusedAtOnce);
        ::close(fds[0]);
        ::close(fds[1]);
    }
}

// Sealing binds a payload to the key, the direction, the counter, the frame type and the
// operation. After the good opening, each refusal changes one of these or the sealed bytes, so a
// failure points at the binding that was lost.
TEST(DeviceLibWire, SessionSealingDetectsTamperAndReplay)
{
    using namespace netwire;
    const std::string key = sessionKey(std::string(16, 'n'), "admin", "secret");
    const std::string sealed = sealPayload(key, 0, 7, kRequest, kOpSetParam, "payload");
    std::string plain;
    ASSERT_TRUE(openPayload(key, 0, 7, kRequest, kOpSetParam, sealed, &plain));
    EXPECT_EQ(plain, "payload");
    EXPECT_FALSE(openPayload(key, 0, 8, kRequest, kOpSetParam, sealed, &plain));   // replayed later
    EXPECT_FALSE(openPayload(key, 1, 7, kRequest, kOpSetParam, sealed, &plain));   // reflected
    EXPECT_FALSE(openPayload(key, 0, 7, kRequest, kOpExport, sealed, &plain));     // other op
    std::string flipped = sealed;
    // One flipped bit is the smallest change possible, and the opening must still notice it.
    flipped[0] ^= 1;
    EXPECT_FALSE(openPayload(key, 0, 7, kRequest, kOpSetParam, flipped, &plain));
    // Nonce and user stay the same here, so the password alone has to make the session key differ.
    EXPECT_FALSE(openPayload(sessionKey(std::string(16, 'n'), "admin", "other"), 0, 7, kRequest, kOpSetParam, sealed, &plain));
    EXPECT_FALSE(openPayload(key, 0, 7, kRequest, kOpSetParam, "short", &plain));
    // An empty payload seals and opens too.
    ASSERT_TRUE(openPayload(key, 1, 0, kReply, 1, sealPayload(key, 1, 0, kReply, 1, std::string()), &plain));
    // plain was filled earlier in the test, so opening an empty payload has to overwrite it.
    EXPECT_TRUE(plain.empty());
}

TEST(DeviceLibWire, PasswordsSealedToTheDevice)
{
    // A device key pair.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
    // It starts as null so that the key generation allocates the key object, which is freed below.
    EVP_PKEY* pkey = nullptr;
    ASSERT_EQ(EVP_PKEY_keygen_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_keygen(ctx, &pkey), 1);
    // Raw X25519 keys, private and public, are 32 bytes each.
    std::string priv(32, '\0'), pub(32, '\0');
    size_t len = 32;
    EVP_PKEY_get_raw_private_key(pkey, reinterpret_cast<unsigned char*>(&priv[0]), &len);
    // The length is the buffer size on the way in and the written size on the way out, so it is
    // set again before the second call.
    len = 32;
    EVP_PKEY_get_raw_public_key(pkey, reinterpret_cast<unsigned char*>(&pub[0]), &len);
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(ctx);

    std::string sealed, plain;
    ASSERT_TRUE(devicelibs::sealToDevice("First-Pass-1", devicelibs::base64Encode(pub), &sealed));
    EXPECT_EQ(sealed.find("First-Pass-1"), std::string::npos);
    ASSERT_TRUE(devicelibs::unsealOnDevice(sealed, priv, pub, &plain));
    EXPECT_EQ(plain, "First-Pass-1");
    std::string other;
    ASSERT_TRUE(devicelibs::sealToDevice("First-Pass-1", devicelibs::base64Encode(pub), &other));
    EXPECT_NE(other, sealed);   // fresh key and IV each time
    std::string bytes;
    ASSERT_TRUE(devicelibs::base64Decode(sealed, &bytes));
    // The bit is flipped in the decoded bytes, which are then encoded again, so the refusal comes
    // from the sealing and not from broken base64.
    bytes[bytes.size() - 1] ^= 1;
    EXPECT_FALSE(devicelibs::unsealOnDevice(devicelibs::base64Encode(bytes), priv, pub, &plain));
    EXPECT_FALSE(devicelibs::sealToDevice("x", "not base64!", &sealed));
    // This text is valid base64 but decodes to five bytes instead of a 32-byte key.
    EXPECT_FALSE(devicelibs::sealToDevice("x", devicelibs::base64Encode("short"), &sealed));
    // "AAAA" decodes to three bytes, fewer than the 32-byte ephemeral key a sealed text begins
    // with.
    EXPECT_FALSE(devicelibs::unsealOnDevice("AAAA", priv, pub, &plain));

    // One request's texts share a key agreement, never an IV; another request
    // (another device) gets a fresh ephemeral key.
    const devicelibs::DeviceSealer sealer(devicelibs::base64Encode(pub));
    std::string first, second, firstBytes, secondBytes, otherBytes;
    ASSERT_TRUE(sealer.seal("First-Pass-1", &first));
    ASSERT_TRUE(sealer.seal("Ipc-Pass-2", &second));
    ASSERT_TRUE(devicelibs::unsealOnDevice(first, priv, pub, &plain));
    EXPECT_EQ(plain, "First-Pass-1");
    ASSERT_TRUE(devicelibs::unsealOnDevice(second, priv, pub, &plain));
    EXPECT_EQ(plain, "Ipc-Pass-2");
    // A decoded text starts with the ephemeral public key in bytes 0 to 31, followed by the IV in
    // bytes 32 to 43. The comparisons below cut at these offsets and must follow any change of the
    // layout.
    ASSERT_TRUE(devicelibs::base64Decode(first, &firstBytes));
    ASSERT_TRUE(devicelibs::base64Decode(second, &secondBytes));
    ASSERT_TRUE(devicelibs::base64Decode(other, &otherBytes));
    EXPECT_EQ(firstBytes.substr(0, 32), secondBytes.substr(0, 32));   // the ephemeral public key
    EXPECT_NE(firstBytes.substr(32, 12), secondBytes.substr(32, 12));  // the IV
    EXPECT_NE(firstBytes.substr(0, 32), otherBytes.substr(0, 32));
    // A bad device key does not show when the sealer is built; it shows as a failure of each seal.
    const devicelibs::DeviceSealer unusable("not base64!");
    EXPECT_FALSE(unusable.seal("x", &sealed));
}

TEST(DeviceLibWire, OnvifDigestAndProbeMatches)
{
    // WS-Security UsernameToken profile: base64(SHA-1(nonce + created + password)).
    EXPECT_EQ(onvif::passwordDigest("nonce", "2026-01-01T00:00:00Z", "pw"), "VpFeua8pIz4EXaAYWOegLEs1Cga=");
    const std::string request = onvif::request("admin", "pw", "<tds:GetDeviceInformation/>");
    onvif::SoapDocument doc;
    ASSERT_TRUE(doc.parse(request));
    onvif::UsernameToken token;
    ASSERT_TRUE(onvif::readUsernameToken(doc, &token));
    EXPECT_EQ(token.user, "admin");
    // This is the check a receiver makes: it recomputes the digest from the token's own nonce and
    // time with the password it knows. The nonce goes in as raw bytes.
    EXPECT_EQ(token.digest, onvif::passwordDigest(token.nonceRaw, token.created, "pw"));
    EXPECT_NE(token.digest, onvif::passwordDigest(token.nonceRaw, token.created, "other"));
    EXPECT_EQ(request.find(">pw<"), std::string::npos);   // never the password itself

    std::string messageId;
    // The message id travels the whole way: from the probe through parseProbe into the answer,
    // where parseProbeMatches compares it with the id it was told to expect.
    ASSERT_TRUE(onvif::parseProbe(onvif::probe("1234"), &messageId));
    onvif::ProbeMatch match;
    match.address = "urn:uuid:abc";
    match.xaddrs = "http://127.0.0.5:8080/onvif/device_service";
    match.scopes = "onvif://www.onvif.org/name/Front%20Door";
    std::vector<onvif::ProbeMatch> matches;
    ASSERT_TRUE(onvif::parseProbeMatches(onvif::probeMatches(messageId, match), "1234", &matches));
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].xaddrs, match.xaddrs);
    matches.clear();
    // The same well-formed answer is refused when another id is expected, so replies to someone
    // else's probe are not taken.
    EXPECT_FALSE(onvif::parseProbeMatches(onvif::probeMatches(messageId, match), "other", &matches));
    EXPECT_FALSE(onvif::parseProbeMatches("<unclosed>", "1234", &matches));
    EXPECT_FALSE(onvif::parseProbe("<s:Envelope/>", &messageId));
}

} // namespace

namespace {

// Found by the wrapper fuzz target: jsoncpp throws past its nesting limit.
// A device reply or datagram nested that deep is simply not JSON.
TEST(WrapperWire, DeepNestingIsRefusedWithoutAnException)
{
    // Seventy opening brackets go past the limit; the parser has to return false and let no
    // exception out.
    const std::string deep = std::string(70, '[') + "{" + std::string(70, ']');
    Json::Value root;
    EXPECT_FALSE(wrapperwire::parseText(deep, &root));
    const std::string datagram = R"({"ver":1,"op":"x","a":)" + std::string(70, '[') + std::string(70, ']') + "}";
    EXPECT_FALSE(wrapperwire::parseDatagram(datagram.data(), datagram.size(), &root));
    // This datagram differs from the refused one in its bracket count alone: 60 arrays in one
    // object make 61 levels and pass, where 71 levels fail. Depth is therefore the reason for the
    // refusal.
    const std::string shallow = R"({"ver":1,"op":"x","a":)" + std::string(60, '[') + std::string(60, ']') + "}";
    EXPECT_TRUE(wrapperwire::parseDatagram(shallow.data(), shallow.size(), &root));
}

// The library loops and the job pool are made when a library starts and run
// until their own destruction at exit, after whatever static they created
// later is gone: a wrapper job ending, a datagram read on a loop or a search
// left running on the pool while the process exits still writes and reads
// JSON and notes service addresses. State freed under them is a use after
// free, which the sanitizer builds (KT_SANITIZE, KT_TSAN) turn into a failed
// exit.
TEST(DeviceLibExit, LibraryThreadsStillWorkWhileTheProcessExits)
{
    // This style runs the binary afresh for the child instead of continuing after a plain fork,
    // which would carry over the calling thread alone and none of the library's.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            KtNetInit();   // the loops first, as in the tool
            static std::atomic<bool> started{false};
            devicelibs::LoopHttp::instance().loop().post([] {
                Json::Value reply(Json::objectValue);
                reply["ver"] = wrapperwire::kVersion;
                reply["op"] = "activate reply";
                reply["seq"] = 7;
                // The 300 ms keep this job busy well after the main thread has called exit, which
                // happens soon after the first pass.
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
                bool ok = true;
                do {
                    const std::string text = wrapperwire::compact(reply);
                    Json::Value read;
                    // The parse stands before ok in the condition, so it still runs on later
                    // passes after one has failed.
                    ok = wrapperwire::parseDatagram(text.data(), text.size(), &read) && ok;
                    devicelibs::rememberOnvifServiceAddress("127.0.0.9", 80, "http://127.0.0.9/onvif/device_service");
                    // Setting the flag after the first complete pass means exit begins once the
                    // JSON and address code has already been used, with whatever statics that
                    // created.
                    started = true;
                } while (std::chrono::steady_clock::now() < until);
                // A status of 3 fails the expected exit code of 0. _Exit ends the process from
                // this thread without running destructors.
                if (!ok)
                    std::_Exit(3);
            });
            while (!started)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
