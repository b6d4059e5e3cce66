/*
 * Sends one HTTP POST at a time over a non-blocking socket and hands status and body to a
 * callback, with status 0 when no usable answer came. A request moves to the loop thread, where it
 * reuses the open connection or waits for a slot and connects; socket events then drive sending
 * and reading until the request completes or fails. Socket, buffers and current request are worked
 * on by the loop thread, without a lock. The sequence number changes when a request starts and
 * ends, so late timers and slot grants can tell that they are stale.
 */
#include "platform/devicelibs/LoopHttpConnection.h"

#include <QByteArray>
#include <QString>
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "device/IPv4Text.h"
#include "device/web/DigestChallenge.h"
#include "platform/devicelibs/LibEventLoop.h"
#include "platform/devicelibs/LoopHttp.h"
#include "platform/devicelibs/SearchDestinations.h"

namespace devicelibs {
namespace {

using Clock = std::chrono::steady_clock;

struct Target {
    in_addr address{};
    int port = 80;
    std::string host;   // the Host header
    std::string path;
};

// Takes plain HTTP with a numeric host only; on false the target may be half filled. With
// ":8080/a" after the host, the colon ends the host, portEnd is the slash, the port is 8080 and
// the path "/a". With neither part, port 80 and "/" are used.
bool parseTarget(const std::string& url, Target* target)
{
    if (url.compare(0, 7, "http://") != 0)
        return false;
    const std::size_t hostEnd = url.find_first_of(":/", 7);
    const std::string host = url.substr(7, hostEnd == std::string::npos ? std::string::npos : hostEnd - 7);
    if (!parseDottedQuad(host, &target->address))
        return false;
    std::size_t pathStart = hostEnd == std::string::npos ? url.size() : hostEnd;
    target->port = 80;
    if (pathStart < url.size() && url[pathStart] == ':') {
        // Without a slash find gives npos, and the minimum turns that into the end of the text.
        const std::size_t portEnd = std::min(url.find('/', pathStart), url.size());
        target->port = parsePortText(url.data() + pathStart + 1, portEnd - pathStart - 1);
        if (target->port == 0)
            return false;
        pathStart = portEnd;
    }
    target->path = pathStart < url.size() ? url.substr(pathStart) : "/";
    // The path goes into the request line as it stands: visible characters only.
    for (const char c : target->path)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            return false;
    target->host = target->port == 80 ? host : host + ":" + std::to_string(target->port);
    return true;
}

// Clearing alone would leave the characters in the string's buffer, so they are overwritten first.
void wipe(std::string* text)
{
    if (!text->empty())
        OPENSSL_cleanse(&(*text)[0], text->size());
    text->clear();
}

} // namespace

struct LoopHttpConnection::Request {
    Target target;
    std::string body;
    const char* contentType = "";
    bool digest = false;
    std::string user;
    std::string password;   // wiped when the request ends
    long connectTimeoutMs = 0;
    long totalTimeoutMs = 0;
    bool clockRunning = false;  // the limits run from the first send, not while waiting for a slot
    Clock::time_point connectDeadline;
    Clock::time_point totalDeadline;
    // A timeout of 0 or less means no limit; the matching deadline is then not looked at.
    bool connectLimited = false;
    bool totalLimited = false;
    bool answered = false;     // a 401's fresh Digest challenge was answered
    bool retried = false;      // sent again once on a new connection
    HttpPostDone done;

    // Covers a request that close drops, which does not pass through finish.
    ~Request() { wipe(&password); }
};

LoopHttpConnection::LoopHttpConnection(LoopHttp& http) : m_http(http), m_loop(http.loop())
{
}

// Watch, timer and slot callbacks hold weak pointers, so none of them keeps the connection alive
// or reaches it after this.
LoopHttpConnection::~LoopHttpConnection()
{
    closeSocket();
}

// Lets a caller test beforehand whether post would take this URL; https and host names give false.
bool LoopHttpConnection::speaks(const std::string& url)
{
    Target target;
    return parseTarget(url, &target);
}

// The caller waits for done before posting again: a newer request replaces a pending one, whose
// done then does not run. contentType is kept as a pointer and read at each send, so it must
// outlive the request; the login is copied. On the loop thread the request starts inside this
// call, and a connect that fails at once runs done before post returns.
void LoopHttpConnection::post(const std::string& url, std::string body, const char* contentType, long connectTimeoutMs,
                              long totalTimeoutMs, const HttpDigestLogin* digest, HttpPostDone done)
{
    auto request = std::make_shared<Request>();
    request->body = std::move(body);
    request->contentType = contentType;
    request->done = std::move(done);
    if (digest) {
        request->digest = true;
        request->user = digest->user;
        request->password = digest->password;
    }
    request->connectTimeoutMs = connectTimeoutMs;
    request->totalTimeoutMs = totalTimeoutMs;
    auto self = shared_from_this();
    if (!parseTarget(url, &request->target)) {
        // Posted even on the loop thread, so a refused URL does not run done inside this call. A
        // request already under way is not touched.
        m_loop.post([request] { request->done(0, std::string()); });
        return;
    }
    // Everything of a connection runs on its loop. (Connecting from the
    // starting threads, as the KtNet road does, measured no faster here.)
    if (m_loop.inLoop())
        start(std::move(request));
    else
        m_loop.post([self, request] { self->start(request); });
}

// Marking the connection as reused is what lets fail try once more on a new one. After false the
// request may already be finished and m_request empty, so the caller must not arm a timer.
bool LoopHttpConnection::sendOnOpenConnection()
{
    m_reused = true;
    sendRequest();
    if (!flush()) {
        fail(true);
        return false;
    }
    if (m_outSent < m_out.size())
        m_loop.modify(m_watch, EPOLLIN | EPOLLRDHUP | EPOLLOUT);
    return true;
}

void LoopHttpConnection::start(std::shared_ptr<Request> request)
{
    m_request = std::move(request);
    // Timers and slot waits of an earlier request carry the old number and drop out.
    ++m_sequence;
    const bool sameTarget = m_request->target.address.s_addr == m_address.s_addr && m_request->target.port == m_port;
    if (m_fd >= 0 && sameTarget && !m_connecting) {
        startClock();
        if (sendOnOpenConnection())
            armTimer();
        return;
    }
    open();
}

// Runs once per request, so a retry or a Digest answer gets no extra time: with a total limit of
// 5000 ms and a 401 after 1200 ms, 3800 ms remain for the second round.
void LoopHttpConnection::startClock()
{
    Request& r = *m_request;
    if (r.clockRunning)
        return;
    r.clockRunning = true;
    const auto now = Clock::now();
    r.connectLimited = r.connectTimeoutMs > 0;
    r.totalLimited = r.totalTimeoutMs > 0;
    r.connectDeadline = now + std::chrono::milliseconds(r.connectTimeoutMs);
    r.totalDeadline = now + std::chrono::milliseconds(r.totalTimeoutMs);
}

// Loop thread: a new connection for the current request, within the slots.
void LoopHttpConnection::open()
{
    // Gives back a slot still held before asking for one, so a connection does not hold two.
    closeSocket();
    if (!m_http.takeConnectionSlot()) {
        std::weak_ptr<LoopHttpConnection> weak = shared_from_this();
        LoopHttp* http = &m_http;
        const std::uint64_t sequence = m_sequence;
        m_http.waitForConnectionSlot([weak, http, sequence] {
            auto s = weak.lock();
            // The slot already belongs to this callback. If the connection is gone, its request
            // has ended or changed, or a socket is open, the slot must be handed on, or the loop
            // would have one fewer for good.
            if (!s || !s->m_request || s->m_sequence != sequence || s->m_fd >= 0) {
                http->giveConnectionSlot();
                return;
            }
            s->m_slot = true;
            if (s->openNow())
                s->watchAndArm();
            else
                s->fail(false);
        });
        return;
    }
    m_slot = true;
    if (openNow())
        watchAndArm();
    else
        fail(false);
}

// Connects (non-blocking) and sends what it can; false when the socket failed.
bool LoopHttpConnection::openNow()
{
    startClock();
    const Target& target = m_request->target;
    m_address = target.address;
    m_port = target.port;
    m_answers = 0;
    m_reused = false;
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // On false the socket may still be open; the caller's fail closes it and returns the slot.
    if (m_fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(target.port));
    to.sin_addr = target.address;
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)
        return false;
    // A request larger than one segment is not held back for the device's delayed ACK.
    int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Stays set until a first send succeeds. The send below normally finds the connect still in
    // progress, which flush treats as nothing sent yet, not as a failure.
    m_connecting = true;
    sendRequest();
    return flush();
}

// Loop thread: the socket is watched from here on, and the request's timer runs.
void LoopHttpConnection::watchAndArm()
{
    std::weak_ptr<LoopHttpConnection> weak = shared_from_this();
    // EPOLLOUT is asked for only while something is unsent: epoll reports a writable socket on
    // every pass, and the loop would spin.
    const bool writing = m_connecting || m_outSent < m_out.size();
    m_watch = m_loop.watch(m_fd, EPOLLIN | EPOLLRDHUP | (writing ? std::uint32_t(EPOLLOUT) : 0u),
                           [weak](std::uint32_t events) {
                               if (auto s = weak.lock())
                                   s->onEvent(events);
                           });
    if (m_watch == 0) {
        fail(false);
        return;
    }
    armTimer();
}

void LoopHttpConnection::sendRequest()
{
    Request& r = *m_request;
    std::string authorization;
    // A challenge kept from an earlier answer is used right away, which saves the 401 round trip
    // while the device still accepts it.
    if (r.digest && !m_challenge.empty()) {
        const DigestChallenge challenge = DigestChallenge::parse(QByteArray::fromStdString(m_challenge));
        // The Digest hash covers method and path, so both must match the request line written
        // below.
        QByteArray value = challenge.authorization("POST", QByteArray::fromStdString(r.target.path),
                                                   QString::fromStdString(r.user), QString::fromStdString(r.password));
        authorization = value.toStdString();
    }
    m_out.clear();
    m_out.reserve(160 + authorization.size() + r.body.size());
    m_out += "POST ";
    m_out += r.target.path;
    m_out += " HTTP/1.1\r\nHost: ";
    m_out += r.target.host;
    m_out += "\r\nContent-Type: ";
    m_out += r.contentType;
    m_out += "\r\nContent-Length: ";
    m_out += std::to_string(r.body.size());
    if (!authorization.empty()) {
        m_out += "\r\nAuthorization: ";
        m_out += authorization;
        OPENSSL_cleanse(&authorization[0], authorization.size());
    }
    m_out += "\r\n\r\n";
    m_out += r.body;
    m_outSent = 0;
    // Drops the previous answer's state; whatever is needed from it must be copied out before this
    // call.
    m_reader.reset();
}

// Sends what the socket takes; false when it failed.
bool LoopHttpConnection::flush()
{
    while (m_outSent < m_out.size()) {
        // MSG_NOSIGNAL turns a send to a closed connection into an error here instead of a SIGPIPE
        // that could end the process.
        const ssize_t n = ::send(m_fd, m_out.data() + m_outSent, m_out.size() - m_outSent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            m_outSent += std::size_t(n);
            m_connecting = false;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return true;   // still connecting, or the socket is full
        return false;
    }
    return true;
}

void LoopHttpConnection::armTimer()
{
    const Request& r = *m_request;
    Clock::time_point due;
    // While connecting, the earlier limit counts. With 2000 ms to connect and 5000 ms in total,
    // the first timer is due at 2000; if the connection is up by then, onTimer arms the next for
    // 5000.
    if (m_connecting && r.connectLimited)
        due = r.totalLimited ? std::min(r.connectDeadline, r.totalDeadline) : r.connectDeadline;
    else if (r.totalLimited)
        due = r.totalDeadline;
    else
        return;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
    std::weak_ptr<LoopHttpConnection> weak = shared_from_this();
    const std::uint64_t sequence = m_sequence;
    // The cast above cuts fractions off, so 1.7 ms becomes 1; the added millisecond keeps the
    // timer from firing before the deadline.
    m_loop.after(int(std::max<long long>(0, wait)) + 1, [weak, sequence] {
        if (auto s = weak.lock())
            s->onTimer(sequence);
    });
}

void LoopHttpConnection::onTimer(std::uint64_t sequence)
{
    // The loop's timers cannot be cancelled, so one left from an ended request is recognised by
    // its number.
    if (!m_request || sequence != m_sequence)
        return;
    const Request& r = *m_request;
    const auto now = Clock::now();
    const bool expired = (r.totalLimited && now >= r.totalDeadline)
        || (m_connecting && r.connectLimited && now >= r.connectDeadline);
    if (expired) {
        fail(false);
        return;
    }
    armTimer();   // connected meanwhile: the total limit is next
}

void LoopHttpConnection::onEvent(std::uint32_t events)
{
    if (m_fd < 0)
        return;
    if (!m_request) {
        // Idle between requests: the device closed it, or sent what nobody asked for.
        closeSocket();
        return;
    }
    // A non-blocking connect reports its outcome through SO_ERROR once the socket turns writable
    // or fails. A refused connect is not retried; on success flush clears m_connecting with its
    // first send.
    if (m_connecting && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            fail(false);
            return;
        }
    }
    if (events & EPOLLOUT) {
        if (!flush()) {
            fail(true);
            return;
        }
        if (m_outSent == m_out.size())
            m_loop.modify(m_watch, EPOLLIN | EPOLLRDHUP);
    }
    // Hang-ups and errors go through the read as well, so an answer that arrived before the close
    // is still taken.
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
        readAvailable();
}

void LoopHttpConnection::readAvailable()
{
    // Reads until the socket is empty. After complete or fail it must return at once: the callback
    // may have started another request or closed the connection.
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        HttpResponseReader::State state = HttpResponseReader::State::Reading;
        if (n > 0) {
            state = m_reader.feed(buffer, std::size_t(n));
        } else if (n == 0) {
            state = m_reader.closed();
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return;
        } else {
            fail(true);
            return;
        }
        if (state == HttpResponseReader::State::Done) {
            complete();
            return;
        }
        if (state == HttpResponseReader::State::Failed) {
            fail(true);
            return;
        }
        if (n == 0)
            return;
    }
}

void LoopHttpConnection::complete()
{
    const long status = m_reader.status();
    // An answer before the whole request went out leaves the connection in no known state.
    if (!m_reader.keepAlive() || m_outSent < m_out.size())
        closeSocket();
    else
        ++m_answers;
    // Copied out because sending again resets the reader; it also serves later requests on this
    // object. closeSocket above leaves the reader as it is.
    if (!m_reader.digestChallenge().empty())
        m_challenge = m_reader.digestChallenge();
    Request& r = *m_request;
    // A second 401 for the same request finds answered set and goes to the caller as status 401,
    // so wrong credentials cannot loop.
    if (status == 401 && r.digest && !r.answered && !m_reader.digestChallenge().empty()
        && DigestChallenge::parse(QByteArray::fromStdString(m_challenge)).isValid()) {
        // Answer a fresh challenge once, as libcurl's Digest does (an answer
        // to an earlier challenge of this device may have gone first).
        r.answered = true;
        // The timer armed earlier still covers this request, since its sequence number is
        // unchanged.
        if (m_fd >= 0) {
            sendOnOpenConnection();
        } else {
            open();
        }
        return;
    }
    finish(status, m_reader.takeBody());
}

void LoopHttpConnection::fail(bool mayRetry)
{
    // A kept connection the device closed before answering: once more on a new one.
    const bool retry = mayRetry && m_reused && !m_reader.started() && m_request && !m_request->retried;
    // Must come after retry is worked out, because it clears m_reused.
    closeSocket();
    if (!m_request)
        return;
    if (retry) {
        m_request->retried = true;
        open();
        return;
    }
    finish(0, std::string());
}

void LoopHttpConnection::finish(long status, std::string body)
{
    // Taken out before the callback runs, so that done can post the next request on this
    // connection.
    auto request = std::move(m_request);
    ++m_sequence;
    // Wiped here and not left to the destructor: the posted function that started the request may
    // still hold a reference to it.
    wipe(&request->password);
    auto done = std::move(request->done);
    request.reset();
    done(status, std::move(body));   // may post the next request, or drop this connection
}

// Drops the current request without running its done. The new sequence number makes a pending slot
// wait hand its slot on.
void LoopHttpConnection::close()
{
    if (!m_loop.inLoop()) {
        // The loop may be serving this connection's socket right now.
        auto self = shared_from_this();
        m_loop.post([self] { self->close(); });
        return;
    }
    m_request.reset();
    ++m_sequence;
    closeSocket();
}

// Can be called again without harm, as every field is reset. The Digest challenge stays for the
// next connection.
void LoopHttpConnection::closeSocket()
{
    // The close takes the socket out of epoll: the watch is forgotten without a system call.
    if (m_watch)
        m_loop.forget(m_watch);
    m_watch = 0;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_connecting = false;
    m_reused = false;
    m_answers = 0;
    m_out.clear();
    m_outSent = 0;
    // The slot goes back only after the descriptor is closed, so the next waiter does not open a
    // socket on top of this one.
    if (m_slot) {
        m_slot = false;
        m_http.giveConnectionSlot();
    }
}

} // namespace devicelibs
