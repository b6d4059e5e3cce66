#pragma once
// What a request of the configuration window needs of the login page's
// session, copied on the GUI thread when the request starts, so the worker
// that runs it never touches the session object. The generation names the
// session: an answer whose generation is no longer the session's is dropped.
#include "operations/frame/TaskWebClient.h"
#include "platform/devicelibs/KtNet.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>

struct VdSession
{
    quint64 generation = 0;
    bool webRoad = false;
    int edition = 0;
    int status = 3;
    QString ip;
    int port = 0;
    QString user;
    QString password;
    std::string cookie;
    std::string token;
    bool https = false;
    KtNetHandle netHandle = 0;
    QByteArray deviceBlock; // 1232 bytes of KtNetGetDevInfo, or the wrapper device type in its first 8

    // The web road's target: scheme, address, port and the web session.
    TaskWebTarget webTarget() const;
    // The device kind the Default page shows the network pair for (4).
    int deviceKind() const;
    // Byte i of the device block (0 beyond its end).
    std::uint8_t blockByte(int i) const;
};

// The outcome of one request of the configuration window.
enum class SessionReply {
    Succeeded,
    Failed,  // the device answered and refused, or its answer was unusable
    NoAnswer,   // the device did not answer at all: the session is over
    SessionGone // the device answered that it no longer knows the session (it restarted)
};

namespace SessionRoad {

constexpr int DeviceBlockSize = 1232;

// The device-library road: edition neither 43 nor 44 and the current protocol not 0.
bool libraryRoad();

// Time limit of one web request of the configuration window (15 s; tests lower it).
int requestTimeoutMs();
void setRequestTimeoutMs(int ms);

// After a device-library call failed: Failed when the session still answers
// (a device-information read), NoAnswer when it does not.
SessionReply libraryFailure(const VdSession& session);
// After a web step failed: NoAnswer when the client got no HTTP answer at all,
// SessionGone when the device refused the session (HTTP 401), else Failed.
SessionReply webFailure(int httpStatus);
SessionReply webFailure(const TaskWebClient& client);

} // namespace SessionRoad
