#pragma once
// One plain-HTTP/1.1 connection to a device on a library event loop, for a
// flow's POSTs one after the other (the ONVIF session start: the clock
// request's connection carries the login). Non-blocking sockets watched by the
// loop, no thread waits; answers read strictly by HttpResponseReader; a 401
// Digest challenge is answered once (DigestChallenge). It speaks only
// http://a.b.c.d[:port]/path: https and everything else stay with libcurl
// (httpPostOnLoop), which costs the loop more CPU per request.

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/devicelibs/HttpPost.h"
#include "platform/devicelibs/HttpResponseReader.h"

namespace devicelibs {

class LibEventLoop;
class LoopHttp;

class LoopHttpConnection final : public std::enable_shared_from_this<LoopHttpConnection> {
public:
    // Opens on `http`'s loop, within its connection slots. Hold it in a shared_ptr.
    explicit LoopHttpConnection(LoopHttp& http);
    ~LoopHttpConnection();
    LoopHttpConnection(const LoopHttpConnection&) = delete;
    LoopHttpConnection& operator=(const LoopHttpConnection&) = delete;

    // The addresses this client speaks: http, a dotted-quad host, a plain path.
    static bool speaks(const std::string& url);

    // One POST. `done` gets the status (0 without a whole, well-formed answer
    // within the time limits; timeouts of 0 or less are none) and the body,
    // once, on the loop's thread. Any thread (the request starts on the loop),
    // one request at a time: the next after the previous `done` (from it, on
    // the loop, it goes out at once). A kept connection that the device closed
    // meanwhile is opened again for the request, once.
    void post(const std::string& url, std::string body, const char* contentType, long connectTimeoutMs,
              long totalTimeoutMs, const HttpDigestLogin* digest, HttpPostDone done);
    // Any thread (from another, it runs on the loop soon after): closes the
    // connection; a request in flight gets no `done`.
    void close();

private:
    struct Request;
    void start(std::shared_ptr<Request> request);
    void startClock();
    void open();
    bool openNow();
    void watchAndArm();
    void sendRequest();
    // Sends the request on the connection already open; false when that failed (reported).
    bool sendOnOpenConnection();
    bool flush();
    void armTimer();
    void onTimer(std::uint64_t sequence);
    void onEvent(std::uint32_t events);
    void readAvailable();
    void complete();
    void fail(bool mayRetry);
    void finish(long status, std::string body);
    void closeSocket();

    LoopHttp& m_http;
    LibEventLoop& m_loop;
    int m_fd = -1;
    std::uint64_t m_watch = 0;
    bool m_slot = false;                 // holds one of the loop's connection slots
    bool m_connecting = false;
    bool m_reused = false;               // the request went out on a connection that answered before
    int m_answers = 0;                   // answers on this connection
    in_addr m_address{};
    int m_port = 0;
    std::string m_out;
    std::size_t m_outSent = 0;
    HttpResponseReader m_reader;
    std::shared_ptr<Request> m_request;
    std::uint64_t m_sequence = 0;        // bumps with each request, so a stale timer does nothing
    std::string m_challenge;             // the last Digest challenge this device sent
};

} // namespace devicelibs
