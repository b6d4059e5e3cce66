/*
 * Turns a session copy into a web client target and a device kind, and sorts failed requests into
 * replies. The session's own webRoad flag decides how deviceBlock is read, while libraryRoad asks
 * the current application settings. The time limit is one process-wide atomic that webTarget
 * copies, so a change reaches only targets built afterwards.
 */
#include "pages/login/VdSession.h"

#include "app/VdAppSetting.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace {
std::atomic<int> g_requestTimeoutMs{15000};
}

TaskWebTarget VdSession::webTarget() const
{
    TaskWebTarget t;
    t.ip = ip.toLatin1().toStdString();
    t.port = port;
    t.https = https;
    t.cookie = cookie;
    t.token = token;
    t.totalTimeoutMs = SessionRoad::requestTimeoutMs();
    return t;
}

std::uint8_t VdSession::blockByte(int i) const
{
    return i >= 0 && i < deviceBlock.size() ? std::uint8_t(deviceBlock.at(i)) : 0;
}

// Without webRoad the kind is the low half of byte 5, since 40 / 8 = 5: 0x34 gives 4.
int VdSession::deviceKind() const
{
    if (webRoad) {
        std::int32_t type = 0;
        // A block under four bytes leaves the type at 0.
        if (deviceBlock.size() >= 4)
            std::memcpy(&type, deviceBlock.constData(), 4);
        return int(type);
    }
    // Bits 40..43 of the block's first little-endian 64-bit word.
    return blockByte(5) & 0x0f;
}

bool SessionRoad::libraryRoad()
{
    const VdAppSetting* s = VdAppSetting::GetInstance();
    return s->edition != 43 && s->edition != 44 && s->protocol != 0;
}

int SessionRoad::requestTimeoutMs()
{
    return g_requestTimeoutMs.load();
}

void SessionRoad::setRequestTimeoutMs(int ms)
{
    g_requestTimeoutMs.store(ms);
}

SessionReply SessionRoad::libraryFailure(const VdSession& session)
{
    // The block only receives the probe's data; its content is dropped and the return value
    // decides.
    std::vector<char> block(DeviceBlockSize, 0);
    return KtNetGetDevInfo(session.netHandle, block.data(), DeviceBlockSize) != 0 ? SessionReply::Failed
                                                                                 : SessionReply::NoAnswer;
}

SessionReply SessionRoad::webFailure(int httpStatus)
{
    if (httpStatus == 0)
        return SessionReply::NoAnswer;
    // A device that restarted or logged the session out answers every request of it with 401.
    return httpStatus == 401 ? SessionReply::SessionGone : SessionReply::Failed;
}

SessionReply SessionRoad::webFailure(const TaskWebClient& client)
{
    return webFailure(client.lastHttpStatus());
}
