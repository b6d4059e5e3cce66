/*
 * Plays an HTTP and a UDP peer inside the test process. An acceptor thread gives each connection
 * its own thread, which cuts requests out of the byte stream, records the SOAP action and carries
 * out the reply the current handler returns. One mutex guards the handler, the call record and the
 * open client sockets, because test code and connection threads share them. Discovery is started
 * separately and runs on one more thread. Teardown shuts the sockets down before joining the
 * threads that wait on them.
 */
#include "OddOnvifDevice.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDateTime>

#include <cstdlib>
#include <cstring>

#include "LoopbackListener.h"
#include "platform/devicelibs/OnvifSoap.h"
#include "platform/devicelibs/SoapDocument.h"

namespace testutil {
namespace {

std::string utcDateTime()
{
    // One reading of the clock supplies all six fields, so time and date cannot straddle midnight.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto part = [](const char* name, int value) {
        return std::string("<tt:") + name + ">" + std::to_string(value) + "</tt:" + name + ">";
    };
    return "<tt:UTCDateTime><tt:Time>" + part("Hour", now.time().hour()) + part("Minute", now.time().minute())
        + part("Second", now.time().second()) + "</tt:Time><tt:Date>" + part("Year", now.date().year())
        + part("Month", now.date().month()) + part("Day", now.date().day()) + "</tt:Date></tt:UTCDateTime>";
}

// Content-Length of a header block, found by name; -1 when absent.
long contentLength(const std::string& head)
{
    std::size_t at = 0;
    // Each pass moves to the start of the next line, so the request line itself is never tested.
    // The caller keeps the CRLF of the last header, after which nothing is left and the length
    // check ends the search.
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        static const char kName[] = "content-length:";
        if (head.size() - at < sizeof kName - 1)
            break;
        // The array size counts the terminating zero, hence the minus one: 15 characters are
        // compared, ignoring case. strtol then skips the blanks before the number.
        if (strncasecmp(head.c_str() + at, kName, sizeof kName - 1) == 0)
            return std::strtol(head.c_str() + at + sizeof kName - 1, nullptr, 10);
    }
    return -1;
}

} // namespace

// The handler is in place before the acceptor thread starts. If no socket could be opened,
// listener_ stays -1, no thread runs and listening() is false.
OddOnvifDevice::OddOnvifDevice()
    : handler_([](const std::string& action, const std::string&) { return standard(action); })
{
    listener_ = listenOnLoopback(&port_, 64);
    if (listener_ >= 0)
        acceptor_ = std::thread([this] { serve(); });
}

OddOnvifDevice::~OddOnvifDevice()
{
    // Set before the shutdown, because serve() checks the flag when accept4 fails and would
    // otherwise go on accepting.
    stopping_.store(true);
    if (listener_ >= 0) {
        ::shutdown(listener_, SHUT_RDWR);
        // Once the acceptor has ended nothing adds to threads_ or clients_ from outside the
        // connection threads, so the loops below see the full lists.
        acceptor_.join();
        ::close(listener_);
    }
    if (udp_ >= 0) {
        ::shutdown(udp_, SHUT_RDWR);
        responder_.join();
        ::close(udp_);
    }
    {
        // Shutting down wakes threads blocked in recv, including those holding a silent
        // connection. The lock must be released before the joins, since converse() takes it on its
        // way out.
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : clients_)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads_)
        t.join();
}

std::string OddOnvifDevice::serviceUrl() const
{
    return "http://" + ip() + ":" + std::to_string(port_) + onvif::kDeviceServicePath;
}

void OddOnvifDevice::setHandler(Handler handler)
{
    // Takes effect from the next request; a call already being answered keeps the copy it took.
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<std::string> OddOnvifDevice::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void OddOnvifDevice::clearCalls()
{
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

OddOnvifDevice::Reply OddOnvifDevice::answer(const std::string& responseBody, int status)
{
    // The kind stays Answer, so converse() sends the status and the wrapped body over HTTP.
    Reply reply;
    reply.status = status;
    reply.body = onvif::response(responseBody);
    return reply;
}

OddOnvifDevice::Reply OddOnvifDevice::fault(int status, const std::string& subcode)
{
    Reply reply;
    reply.status = status;
    reply.body = onvif::fault(subcode, "refused");
    return reply;
}

OddOnvifDevice::Reply OddOnvifDevice::standard(const std::string& action)
{
    // The clock is read at every call, so the reported time follows the test host's.
    if (action == "GetSystemDateAndTime")
        return answer("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>Manual</tt:DateTimeType>"
                      "<tt:DaylightSavings>false</tt:DaylightSavings>"
                      + utcDateTime() + "</tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>");
    if (action == "GetDeviceInformation")
        return answer("<tds:GetDeviceInformationResponse><tds:Manufacturer>odd</tds:Manufacturer><tds:Model>odd"
                      "</tds:Model><tds:FirmwareVersion>1</tds:FirmwareVersion><tds:SerialNumber>ODD1</tds:SerialNumber>"
                      "<tds:HardwareId>odd</tds:HardwareId></tds:GetDeviceInformationResponse>");
    if (action == "GetNetworkInterfaces")
        return answer("<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces token=\"eth0\"><tt:Enabled>true"
                      "</tt:Enabled><tt:Info><tt:Name>eth0</tt:Name><tt:HwAddress>02:00:00:00:00:01</tt:HwAddress>"
                      "</tt:Info><tt:IPv4><tt:Enabled>true</tt:Enabled><tt:Config><tt:Manual><tt:Address>127.0.0.1"
                      "</tt:Address><tt:PrefixLength>8</tt:PrefixLength></tt:Manual><tt:DHCP>false</tt:DHCP>"
                      "</tt:Config></tt:IPv4></tds:NetworkInterfaces></tds:GetNetworkInterfacesResponse>");
    if (action == "GetNetworkDefaultGateway")
        return answer("<tds:GetNetworkDefaultGatewayResponse><tds:NetworkGateway><tt:IPv4Address>127.0.0.254"
                      "</tt:IPv4Address></tds:NetworkGateway></tds:GetNetworkDefaultGatewayResponse>");
    if (action == "GetDNS")
        return answer("<tds:GetDNSResponse><tds:DNSInformation><tt:FromDHCP>false</tt:FromDHCP><tt:DNSManual><tt:Type>"
                      "IPv4</tt:Type><tt:IPv4Address>127.0.0.53</tt:IPv4Address></tt:DNSManual></tds:DNSInformation>"
                      "</tds:GetDNSResponse>");
    if (action == "GetNetworkProtocols")
        return answer("<tds:GetNetworkProtocolsResponse><tds:NetworkProtocols><tt:Name>HTTP</tt:Name><tt:Enabled>true"
                      "</tt:Enabled><tt:Port>80</tt:Port></tds:NetworkProtocols></tds:GetNetworkProtocolsResponse>");
    // The response element is built from the action name, so SystemReboot gives
    // tds:SystemRebootResponse with a message inside and the other two give an empty element. No
    // write is stored: later reads return the same fixed values.
    if (action == "SetNetworkDefaultGateway" || action == "SetNetworkProtocols" || action == "SystemReboot")
        return answer("<tds:" + action + "Response>" + (action == "SystemReboot" ? "<tds:Message>Rebooting</tds:Message>" : "")
                      + "</tds:" + action + "Response>");
    if (action == "SetNetworkInterfaces")
        return answer("<tds:SetNetworkInterfacesResponse><tds:RebootNeeded>false</tds:RebootNeeded>"
                      "</tds:SetNetworkInterfacesResponse>");
    // Anything not listed ends here, including the "(unreadable)" action that converse() assigns
    // to a body it could not parse.
    return fault(500, "ter:ActionNotSupported");
}

void OddOnvifDevice::serve()
{
    for (;;) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (stopping_.load())
                return;
            continue;
        }
        // Held across both insertions, so the new thread cannot remove its socket from clients_ or
        // record a call until the acceptor has finished registering it.
        std::lock_guard<std::mutex> lock(mutex_);
        clients_.push_back(client);
        threads_.emplace_back([this, client] { converse(client); });
    }
}

// Requests in turn on one connection (keep-alive) until the client closes it.
void OddOnvifDevice::converse(int client)
{
    // Holds bytes not yet consumed. It outlives each pass because one recv may bring part of a
    // request or several at once.
    std::string in;
    char buffer[8192];
    for (;;) {
        const std::size_t headEnd = in.find("\r\n\r\n");
        const long length = headEnd == std::string::npos ? -1 : contentLength(in.substr(0, headEnd + 2));
        // A request is complete when head, blank line and body are all present. With headEnd 100
        // and length 50, that takes 154 bytes. A head without Content-Length counts as incomplete,
        // so reading goes on.
        if (headEnd == std::string::npos || length < 0 || in.size() < headEnd + 4 + std::size_t(length)) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            in.append(buffer, std::size_t(n));
            continue;
        }
        const std::string body = in.substr(headEnd + 4, std::size_t(length));
        // Removes just this request; bytes of a following one stay for the next pass.
        in.erase(0, headEnd + 4 + std::size_t(length));
        onvif::SoapDocument doc;
        const std::string action = doc.parse(body) ? doc.bodyAction() : std::string("(unreadable)");
        Handler handler;
        {
            // The call is recorded before the handler runs, so a client that has its answer will
            // find the call in calls(). The handler is copied and run outside the lock, which lets
            // it use calls() or setHandler() without deadlocking.
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(action);
            handler = handler_;
        }
        const Reply reply = handler(action, body);
        if (reply.kind == Reply::Silent) {
            // Holds the connection and says nothing until the client gives up.
            while (::recv(client, buffer, sizeof buffer, 0) > 0) {
            }
            break;
        }
        if (reply.kind == Reply::Reset) {
            // Lingering for zero seconds makes the close below send a reset instead of an orderly
            // end of stream.
            linger hard{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            break;
        }
        const std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: application/soap+xml; "
            "charset=utf-8\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
        // MSG_NOSIGNAL turns a connection the client already closed into an error return; without
        // it SIGPIPE could end the test process.
        if (::send(client, out.data(), out.size(), MSG_NOSIGNAL) < 0)
            break;
    }
    // The socket leaves clients_ and is closed under one lock. The destructor therefore never
    // shuts down a descriptor number that has been closed and perhaps reused.
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (*it == client) {
            clients_.erase(it);
            break;
        }
    }
    ::close(client);
}

bool OddOnvifDevice::startDiscovery(ProbeAnswers answers)
{
    // One responder per device: a second call after a success changes nothing and returns false.
    if (udp_ >= 0)
        return false;
    // Stored before the responder thread starts, which reads it without a lock.
    probeAnswers_ = std::move(answers);
    // Addresses the simulator's blocks (127.20-219.x.x) never use; parallel
    // test processes take different ones or find theirs taken.
    for (int attempt = 0; attempt < 64; ++attempt) {
        // The third octet runs from 1 to 250. Process id 1234 starts at 1234 % 250 + 1 = 235 and
        // each further attempt takes the next one, wrapping to 1 after 250.
        const std::string address = "127.250." + std::to_string((::getpid() + attempt) % 250 + 1) + ".1";
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(3702);
        ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
        // A successful bind is the claim on the address; a failed one closes the socket and moves
        // on to the next candidate.
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
            udp_ = fd;
            ::setenv("DEVICE_SEARCH_HOSTS", address.c_str(), 1);
            responder_ = std::thread([this] { discover(); });
            return true;
        }
        if (fd >= 0)
            ::close(fd);
    }
    return false;
}

void OddOnvifDevice::discover()
{
    // Larger than any UDP payload, so no probe is cut short.
    std::vector<char> buffer(65536);
    while (!stopping_.load()) {
        pollfd p{udp_, POLLIN, 0};
        // The 100 ms limit brings the loop back to the stopping flag even when no probe arrives,
        // so the join in the destructor does not depend on traffic.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(udp_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0)
            continue;
        std::string messageId;
        if (!onvif::parseProbe(std::string(buffer.data(), std::size_t(n)), &messageId))
            continue;
        // Answers go to the sender's own address and port. An empty list leaves the probe
        // unanswered.
        for (const std::string& datagram : probeAnswers_(messageId))
            ::sendto(udp_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
}

} // namespace testutil
