/*
 * Runs ONVIF sessions over SOAP: it finds the device's clock offset, logs in, and then reads or
 * changes network settings. connect() does the login on the calling thread; connectOnLoop() walks
 * the same steps as callbacks, and both share the helpers that build the login and judge the
 * answers. A login comes first, because it settles the address, clock offset and sign-in method
 * that call() uses afterwards. mutex_ guards that session state and is not held during a request.
 * Apart from the clients, a process-wide address book maps an IP and port to a service address.
 */
#include "platform/devicelibs/OnvifDeviceClient.h"

#include <QDateTime>
#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "device/IPv4Text.h"
#include "platform/devicelibs/HttpPost.h"
#include "platform/devicelibs/KtNet.h"
#include "platform/devicelibs/LoopHttp.h"
#include "platform/devicelibs/LoopHttpConnection.h"
#include "platform/devicelibs/OnvifSoap.h"
#include "platform/devicelibs/SearchDestinations.h"

namespace devicelibs {
namespace {

constexpr const char* kSoapType = "application/soap+xml; charset=utf-8";

// Overwrites the characters in place and keeps the length. OPENSSL_cleanse is used since a plain
// memset on a string about to die may be optimised away.
void wipe(std::string* text)
{
    if (!text->empty())
        OPENSSL_cleanse(&(*text)[0], text->size());
}

// Text that does not parse leaves `out` untouched, so readNetwork() keeps what the caller's block
// held for an address the device omits. The parsed address is in network order, so the first
// number of the text lands in out[0].
void octets(const std::string& text, std::uint8_t out[4])
{
    in_addr address{};
    if (parseDottedQuad(text, &address))
        std::memcpy(out, &address.s_addr, 4);
}

std::string dotted(const std::uint8_t in[4])
{
    return std::to_string(in[0]) + "." + std::to_string(in[1]) + "." + std::to_string(in[2]) + "." + std::to_string(in[3]);
}

int prefixLength(const std::uint8_t mask[4])
{
    std::uint32_t m = (std::uint32_t(mask[0]) << 24) | (std::uint32_t(mask[1]) << 16) | (std::uint32_t(mask[2]) << 8) | mask[3];
    int n = 0;
    while (m & 0x80000000u) {
        ++n;
        m <<= 1;
    }
    return n;
}

std::string hostOf(const std::string& url)
{
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return std::string();
    const std::size_t begin = scheme + 3;
    const std::size_t end = url.find_first_of(":/", begin);
    return url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The same address with another port.
std::string withPort(const std::string& url, int port)
{
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    // An existing port lies between hostEnd and pathStart and is dropped. Without one, both stop
    // at the same slash and the new port is put in there.
    const std::size_t hostEnd = url.find_first_of(":/", scheme + 3);
    const std::size_t pathStart = url.find('/', scheme + 3);
    const std::string path = pathStart == std::string::npos ? std::string() : url.substr(pathStart);
    return url.substr(0, hostEnd == std::string::npos ? url.size() : hostEnd) + ":" + std::to_string(port) + path;
}

// Text of the first element under `ancestor` whose path ends with `suffix`.
std::string findWithin(const onvif::SoapDocument& doc, int ancestor, const std::string& suffix)
{
    // Relies on an element's descendants standing directly after it in the list: the walk ends at
    // the first one outside `ancestor`. A missing element and an empty one both give an empty
    // string.
    const auto& elements = doc.elements();
    for (std::size_t i = std::size_t(ancestor) + 1; i < elements.size() && doc.within(i, ancestor); ++i)
        if (doc.pathEndsWith(i, suffix))
            return elements[i].text;
    return std::string();
}

struct AddressBook {
    std::mutex mutex;
    std::map<std::string, std::string> urls;   // "ip:port" -> service address
};

// Never freed: a search left running at exit (the tool skips the libraries'
// release when its workers did not stop) still writes here from the pool.
AddressBook& addressBook()
{
    static AddressBook& book = *new AddressBook;
    return book;
}

} // namespace

void rememberOnvifServiceAddress(const std::string& ip, int port, const std::string& url)
{
    AddressBook& book = addressBook();
    std::lock_guard<std::mutex> lock(book.mutex);
    if (book.urls.size() > 65536)
        book.urls.clear();   // bounded: a LAN full of answers cannot grow it without end
    book.urls[ip + ":" + std::to_string(port)] = url;
}

std::string onvifServiceAddress(const std::string& ip, int port)
{
    AddressBook& book = addressBook();
    std::lock_guard<std::mutex> lock(book.mutex);
    const auto it = book.urls.find(ip + ":" + std::to_string(port));
    return it == book.urls.end() ? std::string() : it->second;
}

OnvifDeviceClient::OnvifDeviceClient(std::string url, std::string user, std::string password, int requestSeconds)
    : url_(std::move(url)), user_(std::move(user)), password_(std::move(password)), requestSeconds_(requestSeconds)
{
}

OnvifDeviceClient::~OnvifDeviceClient()
{
    wipe(&password_);
}

// Returns a copy, since useHttps() and writeNetwork() can change the address. Like the other
// getters it locks mutex_, which is not recursive: code already holding the lock must use the
// member itself.
std::string OnvifDeviceClient::url() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return url_;
}

std::int64_t OnvifDeviceClient::clockOffsetSeconds() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return clockOffset_;
}

bool OnvifDeviceClient::usesDigest() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return digest_;
}

std::string OnvifDeviceClient::interfaceToken() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return token_;
}

// Hands out a copy of the password; whoever receives it wipes it after use, as postTo() and
// LoopConnect::post() do.
std::unique_ptr<HttpDigestLogin> OnvifDeviceClient::digestLogin()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::unique_ptr<HttpDigestLogin>(new HttpDigestLogin{user_, password_});
}

// Returns the HTTP status, where 0 is taken throughout as no answer at all. Both time limits
// derive from requestSeconds_: 5 gives 5000 and 25000 ms.
long OnvifDeviceClient::postTo(const std::string& url, const std::string& envelope, bool digest, std::string* reply,
                               HttpFailure* failure)
{
    std::unique_ptr<HttpDigestLogin> login;
    if (digest)
        login = digestLogin();
    long status = 0;
    reply->clear();
    status = httpPost(url, envelope, kSoapType, reply, long(requestSeconds_) * 1000L, long(requestSeconds_) * 5000L, {},
                      login.get(), failure);
    if (login)
        wipe(&login->password);
    return status;
}

long OnvifDeviceClient::post(const std::string& envelope, bool digest, std::string* reply, HttpFailure* failure)
{
    return postTo(url(), envelope, digest, reply, failure);
}

void OnvifDeviceClient::useHttps(const std::string& https)
{
    std::lock_guard<std::mutex> lock(mutex_);
    url_ = https;
}

// The offset is device time minus ours, so a device 100 seconds ahead gives +100; loginEnvelope()
// and call() pass it on when they build a request. An unusable answer keeps the earlier offset.
void OnvifDeviceClient::takeClock(long status, const std::string& reply)
{
    onvif::SoapDocument doc;
    std::int64_t deviceClock = 0;
    if (status == 200 && doc.parse(reply) && onvif::readDeviceClock(doc, &deviceClock)) {
        std::lock_guard<std::mutex> lock(mutex_);
        clockOffset_ = deviceClock - QDateTime::currentSecsSinceEpoch();
    }
    // A device that hides its clock is still tried with ours.
}

// Comes before the login because a token dated by a wrong clock may be refused. Any HTTP status
// counts as success, even an error, since it proves that something answers; the TLS address is
// kept only after it has answered.
bool OnvifDeviceClient::readClock()
{
    const std::string envelope = onvif::plainRequest("<tds:GetSystemDateAndTime/>");
    std::string reply;
    long status = post(envelope, false, &reply);
    if (status == 0 && url().compare(0, 7, "http://") == 0) {
        // Nothing speaks plain HTTP there: a device service on TLS only.
        const std::string https = "https://" + url().substr(7);
        status = postTo(https, envelope, false, &reply);
        if (status != 0)
            useHttps(https);
    }
    if (status == 0)
        return false;
    takeClock(status, reply);
    return true;
}

std::string OnvifDeviceClient::loginEnvelope()
{
    std::string user, password;
    std::int64_t offset = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        user = user_;
        password = password_;
        offset = clockOffset_;
    }
    std::string envelope = onvif::request(user, password, "<tds:GetDeviceInformation/>", offset);
    wipe(&password);
    return envelope;
}

// kNeedDigest is a signal to the caller, not a final verdict. 401 is tested before the fault's
// subcode, so a 401 that also carries NotAuthorized still gets a Digest try. An answer that is
// neither success nor a known refusal is a protocol error, such as status 200 with text that does
// not parse.
std::uint32_t OnvifDeviceClient::loginVerdict(long status, const std::string& reply)
{
    onvif::SoapDocument doc;
    const bool parsed = status != 0 && doc.parse(reply);
    if (status == 200 && parsed && !doc.isFault())
        return kNetStatusConnected;
    if (status == 401)
        return kNeedDigest;   // the device wants HTTP Digest instead of WS-Security
    // ONVIF's own refusal, or WS-Security's for a token that does not check out.
    const std::string subcode = parsed ? doc.faultSubcode() : std::string();
    if (subcode.find("NotAuthorized") != std::string::npos || subcode.find("FailedAuthentication") != std::string::npos)
        return kNetStatusBadPassword;
    return status == 0 ? kNetStatusNoAnswer : kNetStatusProtocol;
}

// Success sets digest_, which switches later calls to HTTP Digest. A second 401 now means a bad
// password, since no other method is left to try.
std::uint32_t OnvifDeviceClient::digestVerdict(long status, const std::string& reply)
{
    onvif::SoapDocument doc;
    if (status == 200 && doc.parse(reply) && !doc.isFault()) {
        std::lock_guard<std::mutex> lock(mutex_);
        digest_ = true;
        return kNetStatusConnected;
    }
    return status == 401 ? kNetStatusBadPassword : status == 0 ? kNetStatusNoAnswer : kNetStatusProtocol;
}

std::uint32_t OnvifDeviceClient::connect()
{
    if (!readClock())
        return kNetStatusNoAnswer;
    std::string reply;
    const long status = post(loginEnvelope(), false, &reply);
    const std::uint32_t verdict = loginVerdict(status, reply);
    if (verdict != kNeedDigest)
        return verdict;
    const long digestStatus = post(onvif::plainRequest("<tds:GetDeviceInformation/>"), true, &reply);
    return digestVerdict(digestStatus, reply);
}

// One session start on a library loop: the clock (plain HTTP, then TLS), the
// logged-in GetDeviceInformation, then HTTP Digest when the device asks for it.
// Plain HTTP goes over the loop's own keep-alive connection (LoopHttpConnection,
// a fraction of libcurl's CPU per request); TLS over libcurl.
struct OnvifDeviceClient::LoopConnect : std::enable_shared_from_this<LoopConnect> {
    // A bare pointer, valid only while `keepAlive` holds the client.
    OnvifDeviceClient* client = nullptr;
    LoopHttp* http = nullptr;
    std::shared_ptr<void> keepAlive;   // owns the client
    std::function<bool()> wanted;
    ConnectDone done;
    std::string envelope;              // the clock request, kept for the TLS retry
    std::shared_ptr<LoopHttpConnection> connection;

    // `curlConnection`: LoopHttp::Flags for a request libcurl carries. The
    // clock's connection is kept for the login, as a camera's keep-alive
    // allows: one connection per start.
    void post(const std::string& url, std::string body, bool digest, void (LoopConnect::*next)(long, std::string),
              unsigned curlConnection = LoopHttp::kOwnConnection)
    {
        // Asked before each request, so a flow nobody wants any more ends here without sending
        // anything, and reports no answer.
        if (!wanted()) {
            finish(kNetStatusNoAnswer);
            return;
        }
        auto self = shared_from_this();
        std::unique_ptr<HttpDigestLogin> login;
        if (digest)
            login = client->digestLogin();
        const long seconds = client->requestSeconds_;
        // The step holds a shared pointer to the flow, which keeps it alive between requests; once
        // no step is pending, the flow is freed.
        HttpPostDone step = [self, next](long status, std::string reply) { (self.get()->*next)(status, std::move(reply)); };
        if (LoopHttpConnection::speaks(url)) {
            if (!connection)
                connection = std::make_shared<LoopHttpConnection>(*http);
            connection->post(url, std::move(body), kSoapType, seconds * 1000L, seconds * 5000L, login.get(),
                             std::move(step));
        } else {
            httpPostOnLoop(*http, url, std::move(body), kSoapType, seconds * 1000L, seconds * 5000L, login.get(),
                           std::move(step), curlConnection);
        }
        if (login)
            wipe(&login->password);
    }
    void start()
    {
        envelope = onvif::plainRequest("<tds:GetSystemDateAndTime/>");
        post(client->url(), envelope, false, &LoopConnect::onClock, LoopHttp::kKeepConnection);
    }
    void onClock(long status, std::string reply)
    {
        const std::string url = client->url();
        if (status == 0 && url.compare(0, 7, "http://") == 0) {
            // Nothing speaks plain HTTP there: a device service on TLS only.
            post("https://" + url.substr(7), envelope, false, &LoopConnect::onTlsClock, LoopHttp::kKeepConnection);
            return;
        }
        clockTaken(status, reply);
    }
    void onTlsClock(long status, std::string reply)
    {
        const std::string url = client->url();
        if (status != 0 && url.compare(0, 7, "http://") == 0)
            client->useHttps("https://" + url.substr(7));
        clockTaken(status, reply);
    }
    void clockTaken(long status, const std::string& reply)
    {
        if (status == 0) {
            finish(kNetStatusNoAnswer);
            return;
        }
        client->takeClock(status, reply);
        // url() is read again, as onTlsClock() may just have changed it. The envelope has to be
        // built after takeClock(), which sets the offset it uses. kContinues matters only for
        // requests that libcurl carries.
        post(client->url(), client->loginEnvelope(), false, &LoopConnect::onLogin, LoopHttp::kContinues);
    }
    void onLogin(long status, std::string reply)
    {
        const std::uint32_t verdict = client->loginVerdict(status, reply);
        if (verdict != kNeedDigest) {
            finish(verdict);
            return;
        }
        post(client->url(), onvif::plainRequest("<tds:GetDeviceInformation/>"), true, &LoopConnect::onDigest,
             LoopHttp::kContinues);
    }
    void onDigest(long status, std::string reply) { finish(client->digestVerdict(status, reply)); }
    // Reports once: a second call finds `done` empty and returns. The callback is moved out first
    // so that a nested call cannot run it twice, and it runs before keepAlive is released so that
    // the client still exists. After the release `client` may dangle, so no step may use it once
    // finish() has returned.
    void finish(std::uint32_t code)
    {
        if (!done)
            return;
        if (connection)
            connection->close();   // on the loop: a flow's steps all end there
        auto callback = std::move(done);
        done = nullptr;
        callback(code);
        keepAlive.reset();
    }
};

// `keepAlive` must own this client, and `http` must outlive the flow. If `wanted` is already
// false, `done` runs before this function returns. The client may be gone by the time start()
// comes back, so no member may be touched after it.
void OnvifDeviceClient::connectOnLoop(LoopHttp& http, std::shared_ptr<void> keepAlive, std::function<bool()> wanted,
                                      ConnectDone done)
{
    auto flow = std::make_shared<LoopConnect>();
    flow->client = this;
    flow->http = &http;
    flow->keepAlive = std::move(keepAlive);
    flow->wanted = std::move(wanted);
    flow->done = std::move(done);
    flow->start();
}

// True only for status 200 with a parsed reply that is not a fault. It may sleep on the calling
// thread, so it does not belong on a loop thread.
bool OnvifDeviceClient::call(const std::string& body, onvif::SoapDocument* reply)
{
    std::string user, password;
    std::int64_t offset = 0;
    bool digest = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        user = user_;
        password = password_;
        offset = clockOffset_;
        digest = digest_;
    }
    std::string text;
    long status = 0;
    // A device that just moved its service port re-opens it within a moment:
    // a refused or reset connection is tried again. A time-out is not (the
    // device took the request and kept silent; another try only waits again).
    HttpFailure failure = HttpFailure::RefusedOrReset;
    // The starting value only lets the first try in; after that the outcome of the request
    // decides. Four tries have three pauses, 750 ms at most.
    for (int attempt = 0; attempt < 4 && failure == HttpFailure::RefusedOrReset; ++attempt) {
        if (attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        status = post(digest ? onvif::plainRequest(body) : onvif::request(user, password, body, offset), digest, &text,
                      &failure);
    }
    wipe(&password);
    return status == 200 && reply->parse(text) && !reply->isFault();
}

// Fails only when the interfaces request fails or lists no entry with a token. Gateway, DNS and
// port are optional: if their request fails, the block keeps the caller's values. It also stores
// the interface token and protocol name that writeNetwork() needs.
bool OnvifDeviceClient::readNetwork(OnvifNetworkBlock* block)
{
    onvif::SoapDocument doc;
    if (!call("<tds:GetNetworkInterfaces/>", &doc))
        return false;
    // The interface that carries the address we reach the device on, else the first.
    const std::string host = hostOf(url());
    int chosen = -1;
    const auto& elements = doc.elements();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (!doc.pathEndsWith(i, "GetNetworkInterfacesResponse/NetworkInterfaces") || elements[i].token.empty())
            continue;
        if (chosen < 0)
            chosen = int(i);
        if (findWithin(doc, int(i), "Config/Manual/Address") == host
            || findWithin(doc, int(i), "Config/FromDHCP/Address") == host) {
            chosen = int(i);
            break;
        }
    }
    if (chosen < 0)
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        token_ = elements[std::size_t(chosen)].token;
    }
    const bool dhcp = findWithin(doc, chosen, "IPv4/Config/DHCP") == "true";
    std::string address = findWithin(doc, chosen, "IPv4/Config/Manual/Address");
    std::string prefix = findWithin(doc, chosen, "IPv4/Config/Manual/PrefixLength");
    // Address and prefix are replaced together, so a leased address is not paired with the manual
    // prefix.
    if (dhcp || address.empty()) {
        address = findWithin(doc, chosen, "IPv4/Config/FromDHCP/Address");
        prefix = findWithin(doc, chosen, "IPv4/Config/FromDHCP/PrefixLength");
    }
    octets(address, block->ip);
    const int bits = std::atoi(prefix.c_str());
    // A prefix of 24 gives 1 << 8 = 256, less 1 is 255, inverted 0xffffff00. 0 is handled apart
    // because shifting by 32 is undefined, and values above 32 because the shift would be
    // negative. Missing text reads as 0 and gives an all-zero mask.
    const std::uint32_t mask = bits <= 0 ? 0 : bits >= 32 ? 0xffffffffu : ~((1u << (32 - bits)) - 1);
    block->netmask[0] = std::uint8_t(mask >> 24);
    block->netmask[1] = std::uint8_t(mask >> 16);
    block->netmask[2] = std::uint8_t(mask >> 8);
    block->netmask[3] = std::uint8_t(mask);
    block->netMode = dhcp ? 0 : 2;
    const std::string mac = findWithin(doc, chosen, "Info/HwAddress");
    std::memset(block->mac, 0, sizeof block->mac);
    std::memcpy(block->mac, mac.data(), std::min(mac.size(), sizeof block->mac - 1));

    // From here `doc` is reused, so everything read through `chosen` must be done before: the
    // index belongs to the interfaces reply.
    if (call("<tds:GetNetworkDefaultGateway/>", &doc))
        octets(doc.find("NetworkGateway/IPv4Address"), block->gateway);
    if (call("<tds:GetDNS/>", &doc)) {
        const std::string manual = doc.find("DNSInformation/DNSManual/IPv4Address");
        octets(manual.empty() ? doc.find("DNSInformation/DNSFromDHCP/IPv4Address") : manual, block->dns);
    }
    // The port of the protocol this session speaks.
    const std::string wanted = url().compare(0, 8, "https://") == 0 ? "HTTPS" : "HTTP";
    if (call("<tds:GetNetworkProtocols/>", &doc)) {
        for (std::size_t i = 0; i < doc.elements().size(); ++i) {
            if (!doc.pathEndsWith(i, "GetNetworkProtocolsResponse/NetworkProtocols") || findWithin(doc, int(i), "Name") != wanted)
                continue;
            // Digits only, 1..65535 ("80abc" or "99999999999" is no port).
            std::string text = findWithin(doc, int(i), "Port");
            const std::size_t first = text.find_first_not_of(" \t\r\n");
            // Trims both ends: for a newline, a space, 8080 and a space, the first digit is at 2
            // and the last at 5, so 4 characters are kept.
            text = first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
            const int port = parsePortText(text.data(), text.size());
            if (port != 0)
                block->webPort = std::uint32_t(port);
            // The first entry with the wanted name settles it, even when its port is unusable and
            // webPort keeps its value.
            break;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        protocolName_ = wanted;
    }
    return true;
}

// Sends gateway, port and address as separate requests, so Failed can come after earlier ones took
// effect. After an address change url_ still has the old host; reaching the device at its new
// address takes another client object.
OnvifDeviceClient::NetworkWrite OnvifDeviceClient::writeNetwork(const OnvifNetworkBlock& block)
{
    onvif::SoapDocument doc;
    // Run for its side effect: readNetwork() stores the token and protocol name used below, and
    // the block it fills is dropped.
    if (interfaceToken().empty()) {
        OnvifNetworkBlock current{};
        if (!readNetwork(&current))
            return NetworkWrite::Failed;
    }
    std::string token, protocol;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        token = token_;
        protocol = protocolName_;
    }
    const bool dhcp = block.netMode == 0;
    std::string body = "<tds:SetNetworkInterfaces><tds:InterfaceToken>" + onvif::escape(token)
        + "</tds:InterfaceToken><tds:NetworkInterface><tt:Enabled>true</tt:Enabled><tt:IPv4><tt:Enabled>true</tt:Enabled>";
    if (!dhcp)
        body += "<tt:Manual><tt:Address>" + dotted(block.ip) + "</tt:Address><tt:PrefixLength>"
            + std::to_string(prefixLength(block.netmask)) + "</tt:PrefixLength></tt:Manual>";
    body += std::string("<tt:DHCP>") + (dhcp ? "true" : "false") + "</tt:DHCP></tt:IPv4></tds:NetworkInterface></tds:SetNetworkInterfaces>";
    // The gateway and port first: the address change moves the device.
    if (!dhcp
        && !call("<tds:SetNetworkDefaultGateway><tds:IPv4Address>" + dotted(block.gateway)
                     + "</tds:IPv4Address></tds:SetNetworkDefaultGateway>",
                 &doc))
        return NetworkWrite::Failed;
    if (block.webPort > 0 && block.webPort < 65536) {
        if (!call("<tds:SetNetworkProtocols><tds:NetworkProtocols><tt:Name>" + protocol
                      + "</tt:Name><tt:Enabled>true</tt:Enabled><tt:Port>" + std::to_string(block.webPort)
                      + "</tt:Port></tds:NetworkProtocols></tds:SetNetworkProtocols>",
                  &doc))
            return NetworkWrite::Failed;
        // The service now answers on the new port.
        std::lock_guard<std::mutex> lock(mutex_);
        // Must follow the accepted change and precede the next call(), which would otherwise go to
        // the old port. The lock ends with this block, because call() takes it again.
        url_ = withPort(url_, int(block.webPort));
    }
    if (!call(body, &doc))
        return NetworkWrite::Failed;
    const std::string rebootNeeded = doc.find("SetNetworkInterfacesResponse/RebootNeeded");
    if (rebootNeeded != "true" && rebootNeeded != "1")
        return NetworkWrite::Applied;
    // The reboot request goes to the same host as before, since url_ was not moved to the new
    // address. If it fails, the settings were accepted but still wait for a restart, which
    // NeedsRestart tells the caller.
    return call("<tds:SystemReboot/>", &doc) ? NetworkWrite::Restarting : NetworkWrite::NeedsRestart;
}

} // namespace devicelibs
