// The library loops' own plain-HTTP client: the response reader against well
// formed and hostile answers, and the connection against small scripted
// servers on loopback (keep-alive, a device that drops a kept connection,
// time-outs, early closes, a Digest challenge, a refused port).

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/devicelibs/HttpPost.h"
#include "platform/devicelibs/HttpResponseReader.h"
#include "platform/devicelibs/LibEventLoop.h"
#include "platform/devicelibs/LoopHttp.h"
#include "platform/devicelibs/LoopHttpConnection.h"
#include "platform/devicelibs/OnvifSoap.h"
#include "support/LibSim.h"

using devicelibs::HttpResponseReader;
using devicelibs::LoopHttp;
using devicelibs::LoopHttpConnection;
using State = HttpResponseReader::State;

namespace {

// ---- the reader -------------------------------------------------------------

struct ReaderCase {
    const char* name;
    std::string bytes;
    bool peerCloses;        // the connection ends after the bytes
    State expected;
    // Compared only when the reader ends in Done: AnswersWholeOrByteByByte goes on to the next run
    // after any other state, so status, body and keepAlive in a row that expects Failed are not
    // checked.
    int status;
    std::string body;
    bool keepAlive;
};

// `head` followed by short "X-Pad" lines and the empty line, `total` bytes in all
// (head and the lines before it count towards the header cap alike).
std::string paddedBlock(const std::string& head, std::size_t total)
{
    // Length of a padding line with its CRLF. The room left for padding must be zero or at least
    // this much: the first line is kLine plus the remainder, and with less room the unsigned
    // subtraction in the loop would wrap.
    constexpr std::size_t kLine = 64;
    // The 2 is the CRLF of the closing empty line, added at the end. The types are unsigned, so
    // total must be at least head.size() + 2.
    const std::size_t room = total - head.size() - 2;
    std::string block = head;
    // With a room of 150 the first line takes 64 + 150 % 64 = 86 bytes and the second 64, which
    // brings left to exactly 0.
    for (std::size_t left = room; left > 0;) {
        // The first line takes the remainder: every line stays short, none under kLine.
        const std::size_t line = left == room ? kLine + room % kLine : kLine;
        // "X-Pad: " is seven bytes and the CRLF two, hence the 9 taken off the run of p's.
        block += "X-Pad: " + std::string(line - 9, 'p') + "\r\n";
        left -= line;
    }
    return block + "\r\n";
}

std::vector<ReaderCase> readerCases()
{
    // 40 KiB in one header line. It is used once with a proper end and once with no line end at
    // all, so the reader has to refuse an unfinished line as well as a finished one.
    const std::string big(40 * 1024, 'a');
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::size_t cap = HttpResponseReader::kMaxHeaderBytes;
    // Kept apart because its size enters the trailer row: the padding there is cap + 1 -
    // chunkedHead.size(), so head and trailer lines together pass the header cap by one byte. The
    // chunk lines between them are left out of that sum.
    const std::string chunkedHead = ok + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string lastChunk = "2\r\nhi\r\n0\r\n";
    // Some rows turn on their numbers. 99999999999999999999 does not fit in 64 bits, so a reader
    // that let it wrap would get a small length. The chunk size 100001 is hexadecimal, 1048577
    // bytes, and has to fail on the size line, since no chunk data follows. Bytes after a complete
    // answer leave it Done but cost the keep-alive, because the stream no longer stands at the
    // start of an answer.
    return {
        {"length", ok + "Content-Length: 5\r\n\r\nhello", false, State::Done, 200, "hello", true},
        {"length zero", ok + "Content-Length: 0\r\n\r\n", false, State::Done, 200, "", true},
        {"same length twice", ok + "Content-Length: 5\r\ncontent-length: 5\r\n\r\nhello", false, State::Done, 200, "hello", true},
        {"bare LF lines", "HTTP/1.1 200 OK\nContent-Length: 2\n\nhi", false, State::Done, 200, "hi", true},
        {"chunked with extension and trailer",
         ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;x=y\r\n world\r\n0\r\nX-Trailer: 1\r\n\r\n", false,
         State::Done, 200, "hello world", true},
        {"chunked and a length: chunks count, not kept",
         ok + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", false, State::Done, 200,
         "hello", false},
        {"connection close", ok + "Connection: close\r\nContent-Length: 2\r\n\r\nhi", false, State::Done, 200, "hi", false},
        {"HTTP/1.0 not kept", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi", false, State::Done, 200, "hi", false},
        {"HTTP/1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nhi", false,
         State::Done, 200, "hi", true},
        {"100 continue first", "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nhi", false, State::Done,
         200, "hi", true},
        {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", false, State::Done, 204, "", true},
        {"body to the close", ok + "\r\nall of it", true, State::Done, 200, "all of it", false},
        {"bytes after the answer", ok + "Content-Length: 2\r\n\r\nhiEXTRA", false, State::Done, 200, "hi", false},
        {"401 kept", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\nContent-Length: 0\r\n\r\n",
         false, State::Done, 401, "", true},
        // Hostile or broken answers.
        {"length not digits", ok + "Content-Length: abc\r\n\r\n", false, State::Failed, 200, "", false},
        {"length signed", ok + "Content-Length: +5\r\n\r\nhello", false, State::Failed, 200, "", false},
        {"length list", ok + "Content-Length: 5, 5\r\n\r\nhello", false, State::Failed, 200, "", false},
        {"lengths disagree", ok + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", false, State::Failed, 200, "", false},
        {"length over the cap", ok + "Content-Length: 99999999999999999999\r\n\r\n", false, State::Failed, 200, "", false},
        {"length cut short by the close", ok + "Content-Length: 10\r\n\r\nhello", true, State::Failed, 200, "", false},
        {"oversized header", ok + "X-Big: " + big + "\r\n\r\n", false, State::Failed, 200, "", false},
        {"header line that never ends", ok + "X-Big: " + big, false, State::Failed, 200, "", false},
        // The cap bounds the whole block, not one line: short lines add up.
        {"short header lines up to the cap", paddedBlock(ok + "Content-Length: 2\r\n", cap) + "hi", false, State::Done,
         200, "hi", true},
        {"short header lines one byte past the cap", paddedBlock(ok + "Content-Length: 2\r\n", cap + 1) + "hi", false,
         State::Failed, 200, "", false},
        {"short trailer lines past the cap",
         chunkedHead + lastChunk + paddedBlock("", cap + 1 - chunkedHead.size()), false, State::Failed, 200, "", false},
        {"folded header", ok + "X-A: 1\r\n continued\r\nContent-Length: 0\r\n\r\n", false, State::Failed, 200, "", false},
        {"space before the colon", ok + "Content-Length : 2\r\n\r\nhi", false, State::Failed, 200, "", false},
        // 31 bytes: the NUL is one of them, the literal's own end is not.
        {"NUL in a header", ok + std::string("X-A: a\0b\r\nContent-Length: 0\r\n\r\n", 31), false, State::Failed, 200, "", false},
        {"other transfer coding", ok + "Transfer-Encoding: gzip\r\n\r\n", false, State::Failed, 200, "", false},
        {"chunk size not hex", ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", false, State::Failed, 200, "", false},
        {"chunk size too long", ok + "Transfer-Encoding: chunked\r\n\r\n1000000000\r\n", false, State::Failed, 200, "", false},
        {"chunk without its CRLF", ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nhiXX\r\n0\r\n\r\n", false, State::Failed, 200, "", false},
        {"chunks past the cap", ok + "Transfer-Encoding: chunked\r\n\r\n100001\r\n", false, State::Failed, 200, "", false},
        {"chunked cut short", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel", true, State::Failed, 200, "", false},
        {"no status line", "hello\r\n\r\n", false, State::Failed, 0, "", false},
        {"HTTP/2 status line", "HTTP/2 200\r\n\r\n", false, State::Failed, 0, "", false},
        {"two-digit status", "HTTP/1.1 20 OK\r\n\r\n", false, State::Failed, 0, "", false},
        {"switching protocols", "HTTP/1.1 101 Switching\r\n\r\n", false, State::Failed, 0, "", false},
        {"closed before anything", "", true, State::Failed, 0, "", false},
    };
}

// Drives one row through the reader and returns the last state it reported. Both ways of feeding
// must agree, because a socket may cut an answer at any byte, even between CR and LF.
State readAll(HttpResponseReader& reader, const ReaderCase& c, bool byteByByte)
{
    // This is what a row without bytes keeps until closed() is called.
    State state = State::Reading;
    if (byteByByte) {
        // Feeding stops as soon as the reader reports an end, so bytes behind a finished or
        // refused answer are not handed over in this mode.
        for (std::size_t i = 0; i < c.bytes.size() && state == State::Reading; ++i)
            state = reader.feed(&c.bytes[i], 1);
    } else if (!c.bytes.empty()) {
        state = reader.feed(c.bytes.data(), c.bytes.size());
    }
    // The result of closed() replaces the state from feeding. This is where a body without a
    // length becomes Done, and where one that is short of its declared length, or of its last
    // chunk, becomes Failed.
    if (c.peerCloses)
        state = reader.closed();
    return state;
}

TEST(HttpResponseReader, AnswersWholeOrByteByByte)
{
    for (const ReaderCase& c : readerCases()) {
        for (const bool byteByByte : {false, true}) {
            // A new reader for each run, so nothing from the previous row or from the other way of
            // feeding can carry over.
            HttpResponseReader reader;
            const State state = readAll(reader, c, byteByByte);
            const std::string label = std::string(c.name) + (byteByByte ? " (byte by byte)" : "");
            // "bytes after the answer" read byte by byte ends at the answer: the rest is the next read's.
            if (byteByByte && std::string(c.name) == "bytes after the answer") {
                // Feeding stops after "hi", so the reader does not see EXTRA and has no reason to
                // give up the connection; the row's keepAlive of false holds only when all the
                // bytes arrive together.
                EXPECT_EQ(state, State::Done) << label;
                continue;
            }
            // Fatal on purpose: the checks below make sense only for an answer that ended as the
            // row says.
            ASSERT_EQ(state, c.expected) << label;
            if (state != State::Done)
                continue;
            EXPECT_EQ(reader.status(), c.status) << label;
            EXPECT_EQ(reader.keepAlive(), c.keepAlive) << label;
            EXPECT_EQ(reader.takeBody(), c.body) << label;
        }
    }
}

// The Basic line stands first, so the reader must choose by scheme and not simply take the first
// or the last WWW-Authenticate line it is given.
TEST(HttpResponseReader, KeepsTheDigestChallengeOnly)
{
    HttpResponseReader reader;
    const std::string bytes = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"b\"\r\n"
                              "WWW-Authenticate: Digest realm=\"d\", nonce=\"n1\"\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(reader.feed(bytes.data(), bytes.size()), State::Done);
    EXPECT_EQ(reader.digestChallenge(), "Digest realm=\"d\", nonce=\"n1\"");
    // The same reader is used again. The second answer offers Basic alone, so a challenge that is
    // not empty afterwards would be left over from the first answer.
    reader.reset();
    const std::string basic = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"b\"\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(reader.feed(basic.data(), basic.size()), State::Done);
    EXPECT_TRUE(reader.digestChallenge().empty());
}

TEST(HttpResponseReader, BodyUpToTheCapIsKept)
{
    const std::size_t cap = HttpResponseReader::kMaxBodyBytes;
    // The exact cap must pass and one byte more must fail, which pins the comparison in the reader
    // to the boundary.
    for (const std::size_t size : {cap, cap + 1}) {
        HttpResponseReader reader;
        // Without a Content-Length the reader cannot refuse on a declared size; it has to count
        // the body bytes as they come.
        const std::string head = "HTTP/1.1 200 OK\r\n\r\n";   // to the close
        reader.feed(head.data(), head.size());
        const std::string body(size, 'x');
        State state = State::Reading;
        // Fed in 16 KiB pieces, the last one cut to what is left. The loop stops when the reader
        // refuses, so after a failure no further piece is fed.
        for (std::size_t at = 0; at < body.size() && state == State::Reading; at += 16384)
            state = reader.feed(body.data() + at, std::min<std::size_t>(16384, body.size() - at));
        // Only a body still being read needs the close to finish it. Calling closed() after a
        // refusal would overwrite the state this test wants to see.
        if (state == State::Reading)
            state = reader.closed();
        EXPECT_EQ(state, size <= cap ? State::Done : State::Failed) << size;
    }
}

TEST(LoopHttpConnection, SpeaksPlainHttpToAnAddressOnly)
{
    // Port 99999 is above 65535, and 80abc must not be read as 80. The space and the CRLF matter
    // because the path goes into the request line: a line break there would let a URL add header
    // lines of its own.
    const std::map<std::string, bool> urls = {
        {"http://127.0.0.1:8080/onvif/device_service", true},
        {"http://127.0.0.1/onvif/device_service", true},
        {"http://127.0.0.1:8080", true},
        {"https://127.0.0.1:8443/onvif/device_service", false},
        {"http://camera.local/onvif/device_service", false},
        {"http://127.0.0.1:99999/x", false},
        {"http://127.0.0.1:80abc/x", false},
        {"http://user:pw@127.0.0.1/x", false},
        {"http://127.0.0.1/a b", false},
        {"http://127.0.0.1/a\r\nX-Injected: 1", false},
    };
    for (const auto& [url, speaks] : urls)
        EXPECT_EQ(LoopHttpConnection::speaks(url), speaks) << url;
}

// ---- the connection against scripted servers ---------------------------------

// One request as the server read it.
struct Received {
    // Lets a test tell a kept connection from a new one: two requests with the same number came
    // over the same socket.
    int connection = 0;   // 1, 2, ... in accept order
    std::string head;
    std::string body;
};

// A loopback server that answers each request by a script step: the step gets
// the request and the socket, and says whether the connection stays open.
class ScriptedServer {
public:
    using Step = std::function<bool(int fd, const Received& request)>;

    // The socket is bound and listening before the constructor returns, so a client may connect at
    // once, even before the thread reaches accept; the kernel queues it.
    explicit ScriptedServer(std::vector<Step> steps) : m_steps(std::move(steps))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, which asks the kernel for any free one, so that tests running side
        // by side do not collide.
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&at), sizeof at);
        ::listen(m_listen, 16);
        // Reads back which port the kernel chose; url() is built from it.
        socklen_t length = sizeof at;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&at), &length);
        m_port = ntohs(at.sin_port);
        // Started here in the body and not in the initialiser list: m_mutex and m_received are
        // declared after m_thread, and the thread must not run before they exist.
        m_thread = std::thread([this] { serve(); });
    }
    // The order matters. The flag ends the waits in the thread, join makes sure it is finished,
    // and only then is the listening socket closed, which the thread polls and accepts on until
    // the end.
    ~ScriptedServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    // The part before the port is exactly 17 characters, and tests cut the port out with
    // substr(17). Changing the prefix means changing those places too.
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/onvif/device_service"; }
    // Returns a copy taken under the lock, because the server thread may append while a test is
    // looking at the list.
    std::vector<Received> received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

private:
    // Waits in slices of 20 ms so that m_stop is noticed soon even when no data comes. A hang-up
    // or an error on the socket counts as readable too; the recv that follows then reports it.
    bool waitReadable(int fd)
    {
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                return true;
        }
        return false;
    }
    // One request (head and Content-Length body); false when the client closed.
    bool readRequest(int fd, std::string* pending, Received* request)
    {
        for (;;) {
            // The buffer is searched before anything is read from the socket, since the previous
            // recv may already have brought this request along.
            const std::size_t end = pending->find("\r\n\r\n");
            if (end != std::string::npos) {
                // The four bytes of the empty line belong to the head, so every header line in it,
                // the last one included, ends in CRLF and can be searched for that way.
                request->head = pending->substr(0, end + 4);
                const std::size_t at = request->head.find("Content-Length: ");
                // 16 is the length of "Content-Length: "; stoul stops at the CR behind the digits.
                // A request without that header counts as having no body.
                const std::size_t length = at == std::string::npos ? 0 : std::stoul(request->head.substr(at + 16));
                // The head may be complete while the body is still under way. With a head of 120
                // bytes and the 7 bytes of "<body/>", the request is taken once 127 bytes are
                // there; until then the head is simply parsed again after each recv.
                if (pending->size() >= end + 4 + length) {
                    request->body = pending->substr(end + 4, length);
                    // Removes this request only; bytes behind it stay for the next call.
                    pending->erase(0, end + 4 + length);
                    return true;
                }
            }
            if (!waitReadable(fd))
                return false;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // Zero is an orderly close and a negative value an error such as a reset; both end the
            // connection for the server.
            if (n <= 0)
                return false;
            pending->append(buffer, std::size_t(n));
        }
    }
    // Runs on the server's own thread and serves one connection at a time: a second client waits
    // in the listen queue until the current connection is closed. The step index runs on across
    // connections, so a script describes the requests in order, wherever they arrive.
    void serve()
    {
        std::size_t step = 0;
        int connection = 0;
        // Once the last step is used and its connection has ended, no further connection is
        // accepted. A test that wants to see an extra request on a new connection must give the
        // script a step for it.
        while (!m_stop && step < m_steps.size()) {
            if (!waitReadable(m_listen))
                return;
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                continue;
            ++connection;
            // Belongs to one connection, so half a request from a client that went away is not
            // glued to the next client's bytes.
            std::string pending;
            Received request;
            request.connection = connection;
            // Requests until a step closes the connection or the client does;
            // past the last step the connection is held open the same way.
            for (;;) {
                if (!readRequest(fd, &pending, &request))
                    break;
                {
                    // Recorded before the step answers. A client that holds its answer can
                    // therefore rely on its request being in received(), without waiting.
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_received.push_back(request);
                }
                // A request past the last step is still recorded, then the connection closes
                // without an answer, so one request too many on a kept connection shows in the
                // count. The size test comes first and keeps the index in range.
                if (step >= m_steps.size() || !m_steps[step++](fd, request))
                    break;
            }
            ::close(fd);
        }
        while (!m_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::vector<Step> m_steps;
    int m_listen = -1;
    int m_port = 0;
    // Set by the destructor on the test's thread and read by the server thread in its waits.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    // Guarded by m_mutex: serve() appends on its thread while received() copies on the test's.
    std::vector<Received> m_received;
};

// MSG_NOSIGNAL is needed because the client may hang up on a bad answer while it is still being
// sent; the SIGPIPE would otherwise end the whole test program. An empty text sends nothing.
void sendText(int fd, const std::string& text)
{
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

// Makes a step that sends a fixed text whatever the request was. With keep false the server closes
// right after it; an empty text and false together make a device that drops the request
// unanswered. The text is captured by value because the step runs later, on the server thread.
ScriptedServer::Step answer(std::string text, bool keep = true)
{
    return [text, keep](int fd, const Received&) {
        sendText(fd, text);
        return keep;
    };
}

// The length is taken from the body, so the answer is complete without a close and the connection
// can be kept: "<one/>" gives Content-Length: 6. Lines passed in extra must each end in CRLF.
std::string okAnswer(const std::string& body, const std::string& extra = "")
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/soap+xml\r\n" + extra
        + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct Result {
    // -1 means that the callback did not come within the wait; 0 is the client's own report that
    // it got no usable answer. The two must stay apart, or a lost callback would pass as a failed
    // request.
    long status = -1;
    std::string body;
    // The thread the callback ran on, which lets a test check that answers do not come from the
    // posting thread.
    std::thread::id thread;
};

// Posts on `connection` and waits for its answer.
Result postAndWait(const std::shared_ptr<LoopHttpConnection>& connection, const std::string& url, long totalMs = 3000,
                   const devicelibs::HttpDigestLogin* digest = nullptr)
{
    // Shared with the callback, so that an answer arriving after the wait below was given up still
    // finds a living promise.
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    connection->post(url, "<body/>", "application/soap+xml", 1000, totalMs, digest,
                     [promise](long status, std::string body) {
                         // A promise can be set only once, so a connection that answered the same
                         // request twice would throw here.
                         promise->set_value(Result{status, std::move(body), std::this_thread::get_id()});
                     });
    // Far longer than the time limits the tests pass, so it runs out only when the connection
    // fails to report at all.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return Result{};
    return future.get();
}

// The connections of these tests all run on the one LoopHttp instance of the process, so they
// share its loop and its connection slots.
std::shared_ptr<LoopHttpConnection> newConnection()
{
    return std::make_shared<LoopHttpConnection>(LoopHttp::instance());
}

// Each broken answer must end in status 0 with an empty body, so that no part of it reaches the
// caller, while a proper 500 keeps both its status and its body.
TEST(LoopHttpConnection, HostileAndBrokenServers)
{
    // The answer is well formed apart from its 64 KiB header line, so the size is the only ground
    // for refusing it.
    const std::string hugeHeader = "HTTP/1.1 200 OK\r\nX-Big: " + std::string(64 * 1024, 'a') + "\r\nContent-Length: 2\r\n\r\nhi";
    struct Case {
        const char* name;
        ScriptedServer::Step step;
        long status;
        std::string body;
    } cases[] = {
        {"content length", answer(okAnswer("<reply/>")), 200, "<reply/>"},
        {"chunked", answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n<rep\r\n4\r\nly/>\r\n0\r\n\r\n"), 200,
         "<reply/>"},
        {"body to the close", answer("HTTP/1.1 500 Oops\r\n\r\n<fault/>", false), 500, "<fault/>"},
        {"oversized header", answer(hugeHeader), 0, ""},
        {"bad content length", answer("HTTP/1.1 200 OK\r\nContent-Length: 12x\r\n\r\n<reply/>"), 0, ""},
        {"lengths disagree", answer("HTTP/1.1 200 OK\r\nContent-Length: 8\r\nContent-Length: 9\r\n\r\n<reply/>"), 0, ""},
        {"closed early", answer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<rep", false), 0, ""},
        {"closed without an answer", answer("", false), 0, ""},
        {"body over the cap", answer("HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n"), 0, ""},
        {"not HTTP", answer("SSH-2.0-OpenSSH\r\n", false), 0, ""},
        {"short header lines past the cap",
         answer(paddedBlock("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", HttpResponseReader::kMaxHeaderBytes + 1) + "hi"),
         0, ""},
    };
    for (auto& c : cases) {
        // A server of its own for each case, with one step and a new port, so that a connection
        // left open by one case cannot take the next one's request.
        ScriptedServer server({c.step});
        auto connection = newConnection();
        const Result result = postAndWait(connection, server.url());
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.body, c.body) << c.name;
        // Fatal because the lines below read element 0.
        ASSERT_EQ(server.received().size(), 1u) << c.name;
        const Received request = server.received()[0];
        // 35 is the length of the whole request line, so neither the path nor the version can
        // differ.
        EXPECT_EQ(request.head.compare(0, 35, "POST /onvif/device_service HTTP/1.1"), 0) << request.head;
        EXPECT_NE(request.head.find("\r\nContent-Type: application/soap+xml\r\n"), std::string::npos) << request.head;
        // The port is cut out of the URL: with 40123 the next slash is at 22, and 22 - 17 gives
        // its five digits. A Host without the port would be wrong on anything but port 80.
        EXPECT_NE(request.head.find("\r\nHost: 127.0.0.1:" + server.url().substr(17, server.url().find('/', 17) - 17) + "\r\n"),
                  std::string::npos)
            << request.head;
        EXPECT_EQ(request.body, "<body/>") << c.name;
    }
}

TEST(LoopHttpConnection, ServerThatNeverAnswersTimesOut)
{
    // The step returns true, so the connection stays open and nothing but the client's own time
    // limit can end the request.
    ScriptedServer server({[](int, const Received&) { return true; }});   // reads, never answers
    auto connection = newConnection();
    const auto started = std::chrono::steady_clock::now();
    const Result result = postAndWait(connection, server.url(), 300);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result.status, 0);
    // The lower bound catches a client that gives up before its 300 ms are over; the upper one
    // leaves room for a busy machine yet stays below the 3000 ms postAndWait uses by default.
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::milliseconds(2000));
}

TEST(LoopHttpConnection, RefusedPortIsNoAnswer)
{
    int port = 0;
    {
        // The server lives only for this block. It had a port from the kernel, and once its
        // destructor has closed the socket nothing listens there, so a connect is refused.
        ScriptedServer gone({});
        // stoi reads the digits and stops at the slash that starts the path.
        port = std::stoi(gone.url().substr(17));
    }
    auto connection = newConnection();
    const Result result = postAndWait(connection, "http://127.0.0.1:" + std::to_string(port) + "/x");
    EXPECT_EQ(result.status, 0);
    // The answer comes from the loop, not from the thread that posted.
    EXPECT_NE(result.thread, std::this_thread::get_id());
}

// The clock request's connection carries the next request; a device that
// closed the kept connection meanwhile gets the request again on a new one.
TEST(LoopHttpConnection, KeepsTheConnectionAndOpensAgainWhenTheDeviceClosedIt)
{
    // The second step closes after its answer. The third request can therefore be answered only on
    // a second connection, which takes the third step.
    ScriptedServer server({answer(okAnswer("<one/>")), answer(okAnswer("<two/>"), false), answer(okAnswer("<three/>"))});
    auto connection = newConnection();
    // The second request goes out from the first's answer, on the loop.
    auto promise = std::make_shared<std::promise<std::vector<std::string>>>();
    // Filled by the callbacks on the loop without a lock. The test's thread does not touch it; it
    // gets a copy through the promise, once the last callback has run.
    auto answers = std::make_shared<std::vector<std::string>>();
    std::function<void(long, std::string)> third = [promise, answers](long status, std::string body) {
        answers->push_back(std::to_string(status) + body);
        promise->set_value(*answers);
    };
    // The lambdas capture by value because they run on the loop. The URL is copied as well, so
    // they do not reach back to the server object.
    auto second = [connection, answers, third, url = server.url()](long status, std::string body) {
        answers->push_back(std::to_string(status) + body);
        // The device closes after this answer: the next request finds the connection gone.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The sleep above holds up the loop's own thread, so the loop has had no chance to handle
        // the close when this request is posted. The connection has to find out while sending it
        // or waiting for its answer.
        connection->post(url, "<body/>", "application/soap+xml", 1000, 3000, nullptr, third);
    };
    connection->post(server.url(), "<body/>", "application/soap+xml", 1000, 3000, nullptr,
                     [connection, answers, second, url = server.url()](long status, std::string body) {
                         answers->push_back(std::to_string(status) + body);
                         // Posted from inside the first answer's callback, so the connection must
                         // be ready for a new request by the time it hands out an answer.
                         connection->post(url, "<body/>", "application/soap+xml", 1000, 3000, nullptr, second);
                     });
    auto future = promise->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Each entry is the status directly followed by the body, which checks the order, the success
    // and the content of the three answers in one comparison.
    EXPECT_EQ(future.get(), (std::vector<std::string>{"200<one/>", "200<two/>", "200<three/>"}));
    const auto received = server.received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].connection, 1);
    EXPECT_EQ(received[1].connection, 1);   // kept
    EXPECT_EQ(received[2].connection, 2);   // the device had closed it
    connection->close();
}

// A request goes again on a new connection only when the kept one closed
// before any byte of its answer came: once the device began answering, the
// request reached it, and sending it again would act twice (a second reboot).
TEST(LoopHttpConnection, ResendsOnlyWhatTheDeviceNeverBeganToAnswer)
{
    // Promises 100 bytes and delivers 4, so whatever ends the connection afterwards cuts the
    // answer short.
    const std::string half = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<two";
    struct Case {
        const char* name;
        ScriptedServer::Step second;   // what the device does with the request on the kept connection
        std::vector<std::string> answers;
        // {1, 1, 2} means that the second request was sent again and reached the server on a new
        // connection; {1, 1} means that it was given up after its single try.
        std::vector<int> connections;  // of the requests the device received
    } cases[] = {
        {"closed before answering", answer("", false), {"200<one/>", "200<three/>"}, {1, 1, 2}},
        {"closed in the middle of the answer", answer(half, false), {"200<one/>", "0"}, {1, 1}},
        {"closed after the status line", answer("HTTP/1.1 200 OK\r\n", false), {"200<one/>", "0"}, {1, 1}},
        {"garbled answer, kept open", answer("HTTP/9.9 banana\r\n\r\n"), {"200<one/>", "0"}, {1, 1}},
        {"reset in the middle of the answer",
         [half](int fd, const Received&) {
             sendText(fd, half);
             linger abort{1, 0};   // the close sends a reset
             ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
             // Returning false makes the server close at once, and that close is what turns the
             // option set above into a reset.
             return false;
         },
         {"200<one/>", "0"}, {1, 1}},
    };
    for (auto& c : cases) {
        // Three steps for two posts. The third is there for a resend: without it the server would
        // stop accepting, and a forbidden resend would not show in the list.
        ScriptedServer server({answer(okAnswer("<one/>")), c.second, answer(okAnswer("<three/>"))});
        auto connection = newConnection();
        std::vector<std::string> answers;
        // The first post opens the connection and leaves it kept, so that the second meets the
        // behaviour under test on a connection already in use.
        for (int i = 0; i < 2; ++i) {
            const Result result = postAndWait(connection, server.url());
            // A request without an answer adds just "0", since its body is empty.
            answers.push_back(std::to_string(result.status) + result.body);
        }
        EXPECT_EQ(answers, c.answers) << c.name;
        // A resend would come at once; give it time to arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::vector<int> connections;
        for (const Received& r : server.received())
            connections.push_back(r.connection);
        EXPECT_EQ(connections, c.connections) << c.name;
        connection->close();
    }
}

// The Authorization a Digest server expects for a POST (MD5, qop=auth).
bool digestMatches(const std::string& head, const std::string& user, const std::string& password, const std::string& nonce)
{
    const std::size_t at = head.find("\r\nAuthorization: Digest ");
    if (at == std::string::npos)
        return false;
    // at points to the CRLF in front of the header, hence the + 2. If that CRLF is at 100 and the
    // next one at 180, the line starts at 102 and is 180 - 100 - 2 = 78 characters long.
    const std::string line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
    // Returns the value of one parameter, or an empty string when it is missing. The first
    // occurrence counts, so nonce has to stand before cnonce in the header, as the longer name
    // ends in the same letters.
    auto field = [&line](const std::string& name) {
        const std::size_t p = line.find(name + "=");
        if (p == std::string::npos)
            return std::string();
        std::size_t begin = p + name.size() + 1;
        const bool quoted = line[begin] == '"';
        begin += quoted ? 1 : 0;
        // A quoted value ends at the next quote and a bare one, such as nc=00000001, at the comma.
        // Without either the value runs to the end of the line.
        const std::size_t end = line.find(quoted ? "\"" : ",", begin);
        return line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    };
    // The hashes are joined as lower-case hex text, not as raw bytes, because Digest hashes that
    // text again.
    auto md5 = [](const std::string& text) {
        return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5).toHex().toStdString();
    };
    // The realm is fixed to "device" and must match the one digestStep sends in its challenge, or
    // a right password would fail.
    const std::string ha1 = md5(user + ":device:" + password);
    const std::string ha2 = md5("POST:" + field("uri"));
    // The nonce is the server's own, while nc and cnonce come from the client's header. An answer
    // computed for another nonce therefore gives a different hash.
    const std::string expected = md5(ha1 + ":" + nonce + ":" + field("nc") + ":" + field("cnonce") + ":auth:" + ha2);
    // The single fields are compared as well as the hash: the uri in ha2 is the client's own
    // claim, so a matching hash alone would not show that the request's path was signed.
    return field("username") == user && field("nonce") == nonce && field("uri") == "/onvif/device_service"
        && field("response") == expected;
}

// The step decides by the request and not by its place in the script: a request without
// Authorization, or with a wrong one, gets the challenge, a matching one gets the body.
ScriptedServer::Step digestStep(const std::string& nonce, const std::string& password)
{
    return [nonce, password](int fd, const Received& request) {
        if (digestMatches(request.head, "admin", password, nonce)) {
            sendText(fd, okAnswer("<in/>"));
        } else {
            sendText(fd, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"device\", qop=\"auth\", nonce=\""
                             + nonce + "\", algorithm=MD5\r\nContent-Length: 0\r\n\r\n");
        }
        // Kept open in both cases, so that the client can answer the challenge on the connection
        // it came on.
        return true;
    };
}

TEST(LoopHttpConnection, DigestChallengeIsAnsweredOnce)
{
    struct Case {
        const char* name;
        const char* password;           // the client's; the server's is "secret"
        bool login;                      // the request carries Digest credentials
        long status;
        // For the wrong password this is the point of the test: two requests mean that the client
        // answered the challenge once and then passed the 401 on, without looping.
        std::size_t requests;
    } cases[] = {
        {"right password", "secret", true, 200, 2},
        {"wrong password", "wrong", true, 401, 2},
        {"no credentials", "", false, 401, 1},
    };
    for (const auto& c : cases) {
        // Two steps also serve the case with one request. A third request on the kept connection
        // would still be recorded, and the count would fail.
        ScriptedServer server({digestStep("n0nce1", "secret"), digestStep("n0nce1", "secret")});
        auto connection = newConnection();
        // A local that outlives the request, because postAndWait returns only after the answer or
        // its own long wait.
        devicelibs::HttpDigestLogin login{"admin", c.password};
        const Result result = postAndWait(connection, server.url(), 3000, c.login ? &login : nullptr);
        EXPECT_EQ(result.status, c.status) << c.name;
        const auto received = server.received();
        ASSERT_EQ(received.size(), c.requests) << c.name;
        // The connection is new and has not seen a challenge, so the first request has nothing to
        // build an Authorization from.
        EXPECT_EQ(received[0].head.find("Authorization"), std::string::npos) << c.name;
        // Only then does element 1 exist.
        if (c.requests == 2) {
            EXPECT_EQ(received[1].connection, 1) << c.name;   // on the same kept connection
            EXPECT_EQ(received[1].body, "<body/>") << c.name;
            EXPECT_EQ(received[1].head.find(c.password), std::string::npos) << "password in clear";
        }
        connection->close();
    }
}

// A device whose challenge came with an earlier 401 on this connection gets the
// answer at once; a stale nonce is answered once more with the fresh one.
TEST(LoopHttpConnection, EarlierChallengeIsAnsweredAtOnceAndAStaleOneRenewed)
{
    // Request one has no login and gets the challenge with "first". Request two answers it, but
    // its step already wants "second" and refuses with the new nonce. Request three answers that
    // one and gets the 200.
    ScriptedServer server({digestStep("first", "secret"), digestStep("second", "secret"), digestStep("second", "secret")});
    auto connection = newConnection();
    EXPECT_EQ(postAndWait(connection, server.url()).status, 401);   // no credentials: the challenge is kept
    devicelibs::HttpDigestLogin login{"admin", "secret"};
    auto promise = std::make_shared<std::promise<long>>();
    connection->post(server.url(), "<body/>", "application/soap+xml", 1000, 3000, &login,
                     [promise](long status, std::string) { promise->set_value(status); });
    auto future = promise->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), 200);
    const auto received = server.received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_TRUE(digestMatches(received[1].head, "admin", "secret", "first"));    // at once, with the kept challenge
    EXPECT_TRUE(digestMatches(received[2].head, "admin", "secret", "second"));   // the fresh one
    connection->close();
}

} // namespace

namespace {

// A loop's plain connections beyond its limit wait, and each slot given back
// passes to the next waiting one (on the loop), never lost or doubled.
TEST(LoopHttpConnection, SlotsBeyondTheLimitWaitAndPassOn)
{
    // The instance is shared with the other tests in the process. The count below works out only
    // when no slot is still held, and this test has to return every slot it ends up with.
    LoopHttp& http = LoopHttp::instance();
    const int limit = LoopHttp::plainConnectionLimit();
    ASSERT_GE(limit, 32);
    ASSERT_LE(limit, LoopHttp::kMaxPlainConnections);
    int taken = 0;
    // Stops at limit + 1 at the latest, so a limit that did not hold would show as a wrong count
    // and not as an endless loop.
    while (taken < limit + 1 && http.takeConnectionSlot())
        ++taken;
    ASSERT_EQ(taken, limit);
    // Atomic because the waiting callbacks raise it on the loop while this thread reads it.
    std::atomic<int> ran{0};
    std::promise<bool> onLoop;
    http.waitForConnectionSlot([&] {
        // Set before ran is raised, so the future below can be ready while the count is still 0;
        // the short sleep after it covers that gap.
        onLoop.set_value(http.loop().inLoop());
        ++ran;
    });
    http.waitForConnectionSlot([&] { ++ran; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ran.load(), 0);
    http.giveConnectionSlot();   // to the first waiting
    EXPECT_TRUE(onLoop.get_future().get());
    // Also gives a second waiter, wrongly woken by the same slot, the time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ran.load(), 1);
    EXPECT_FALSE(http.takeConnectionSlot());   // the slot went on, not back
    http.giveConnectionSlot();   // to the second
    // Waits up to 100 times 5 ms and stops as soon as the second callback has run.
    for (int i = 0; i < 100 && ran.load() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ran.load(), 2);
    // The count is still the full limit. With 32 slots, 32 were taken, 2 were given back and both
    // went to the waiting callbacks, so 32 are out.
    for (int i = 0; i < limit; ++i)
        http.giveConnectionSlot();
    EXPECT_TRUE(http.takeConnectionSlot());
    http.giveConnectionSlot();
}

} // namespace

namespace {

// ---- the connection against the simulated devices ------------------------------

class LoopHttpOnSimulator : public ::testing::Test {
protected:
    // Starts the simulator once for all tests of this class. They therefore share its devices and
    // its log, which is why each test clears the log of its device before it counts requests.
    static void SetUpTestSuite()
    {
        sim = new testutil::LibSim(3);
        ASSERT_TRUE(sim->start());
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    static std::string serviceUrl(const std::string& ip)
    {
        return "http://" + ip + ":8080" + onvif::kDeviceServicePath;
    }
    // "path:status:note#request number on its connection" of the ONVIF requests the device received.
    static std::vector<std::string> calls(const std::string& ip)
    {
        // Keeps only the entries of the ONVIF service, in the order of the log. An entry reads
        // like "GetDeviceInformation:401:digest required#1".
        std::vector<std::string> out;
        for (const auto& r : sim->sim().received(ip))
            if (r["service"].asString() == "onvif")
                out.push_back(r["path"].asString() + ":" + std::to_string(r["httpStatus"].asInt()) + ":"
                              + r["note"].asString() + "#" + std::to_string(r["onConnection"].asInt()));
        return out;
    }
    // Static because the suite's set-up and tear-down run without a test object.
    static testutil::LibSim* sim;
};

testutil::LibSim* LoopHttpOnSimulator::sim = nullptr;

// The clock request's connection carries the next request, as the session start uses it.
TEST_F(LoopHttpOnSimulator, TwoRequestsOnOneKeptConnection)
{
    const std::string ip = sim->address(0);
    sim->sim().clearLog(ip);
    auto connection = newConnection();
    const std::string url = serviceUrl(ip);
    const std::string clock = onvif::plainRequest("<tds:GetSystemDateAndTime/>");
    auto promise = std::make_shared<std::promise<std::vector<Result>>>();
    auto results = std::make_shared<std::vector<Result>>();
    // The lambdas copy the shared pointers, the URL and the request, so nothing on this stack is
    // used from the loop. The results are read here only after the promise has handed over a copy.
    connection->post(url, clock, "application/soap+xml; charset=utf-8", 1000, 5000, nullptr,
                     [=](long status, std::string body) {
                         results->push_back(Result{status, body, std::this_thread::get_id()});
                         connection->post(url, clock, "application/soap+xml; charset=utf-8", 1000, 5000, nullptr,
                                          [=](long status2, std::string body2) {
                                              results->push_back(Result{status2, body2, std::this_thread::get_id()});
                                              promise->set_value(*results);
                                          });
                     });
    auto future = promise->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto answers = future.get();
    ASSERT_EQ(answers.size(), 2u);
    for (const Result& r : answers) {
        EXPECT_EQ(r.status, 200);
        onvif::SoapDocument doc;
        std::int64_t seconds = 0;
        // A status of 200 alone would not show that the body arrived whole; parsing it and reading
        // the clock from it does.
        ASSERT_TRUE(doc.parse(r.body)) << r.body;
        EXPECT_TRUE(onvif::readDeviceClock(doc, &seconds));
    }
    connection->close();
    // The number after # counts the requests on one connection, so #1 followed by #2 shows that
    // the second did not open a new one.
    EXPECT_EQ(calls(ip), (std::vector<std::string>{"GetSystemDateAndTime:200:#1", "GetSystemDateAndTime:200:#2"}));
}

// The device's own Digest (RFC 7616 on its side) accepts what the client
// answers to its challenge, and refuses a wrong password.
TEST_F(LoopHttpOnSimulator, DigestOnlyDeviceTakesTheAnsweredChallenge)
{
    const std::string ip = sim->address(1);
    // The setting stays on the simulated device after this test. It is made on the device at
    // address(1), so the clock test, which uses address(0), does not meet it.
    ASSERT_TRUE(sim->sim().patch(ip, std::string(R"({"lib":{"onvifDigestOnly":true}})")));
    struct Case {
        const char* password;
        long status;
        std::vector<std::string> calls;
    } cases[] = {
        {"admin123", 200, {"GetDeviceInformation:401:digest required#1", "GetDeviceInformation:200:#2"}},
        {"wrong", 401, {"GetDeviceInformation:401:digest required#1", "GetDeviceInformation:401:wrong digest#2"}},
    };
    for (const auto& c : cases) {
        sim->sim().clearLog(ip);
        // A new connection for each case, so that the challenge from the case before is not known
        // and the first request goes out unsigned again.
        auto connection = newConnection();
        devicelibs::HttpDigestLogin login{"admin", c.password};
        auto promise = std::make_shared<std::promise<long>>();
        // Posted directly because postAndWait sends a fixed body, while the simulated device needs
        // a real SOAP request.
        connection->post(serviceUrl(ip), onvif::plainRequest("<tds:GetDeviceInformation/>"),
                         "application/soap+xml; charset=utf-8", 1000, 5000, &login,
                         [promise](long status, std::string) { promise->set_value(status); });
        auto future = promise->get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(future.get(), c.status) << c.password;
        connection->close();
        EXPECT_EQ(calls(ip), c.calls) << c.password;
    }
}

} // namespace
