/*
 * Changes a device's network settings over its open ONVIF session by editing a fixed-size
 * parameter block and sending it back. The block is first filled from the device when onvifReady
 * is set, then the pending address, mask, gateway, port and mode are laid over it. The result of
 * the write decides the rest: an applied write is copied into the search record, a write that
 * waits for a restart sets its own status and leaves the record alone, and a failure sets status 6
 * and logs out.
 */
#include "operations/OnvifNetworkTask.h"

#include "app/VdAppSetting.h"
#include "device/DeviceInfo.h"
#include "device/IPv4Text.h"
#include "operations/DeviceTaskBodies.h"
#include "platform/devicelibs/KtOnvifs.h"

#include <cstring>

namespace {

constexpr std::uint32_t kBlockSize = 460;
constexpr std::uint32_t kCommand = 0x1ff;

// Four octets of text into block[offset..offset+4) when it is a dotted quad.
void putAddress(std::uint8_t* block, int offset, const QString& text)
{
    // Empty or unparsable text leaves the four bytes as they are, so a field with no valid new
    // value keeps what the block already holds.
    if (text.isEmpty())
        return;
    std::uint32_t octets = 0;
    if (parseIPv4(text.toLatin1().constData(), &octets) == 1)
        std::memcpy(block + offset, &octets, 4);
}

template <std::size_t N>
void putText(char (&field)[N], const QString& text)
{
    // An empty text keeps the record's old value. The cut at 16 bytes loses nothing of a dotted
    // quad, which has at most 15 characters.
    if (!text.isEmpty())
        SearchDevRsp::setField(field, text.toLatin1().left(16));
}

} // namespace

void OnvifNetworkTask::modifyOnvifNetwork(DeviceInfo* device)
{
    std::uint8_t block[kBlockSize] = {};
    // The block opens with its own size, so the addresses start at offset 4.
    std::memcpy(block, &kBlockSize, 4);
    OnvifParamRequest request;
    request.command = kCommand;
    request.subCommand = 0;
    request.block = block;
    request.blockSize = kBlockSize;
    const KtOnvifHandle handle = KtOnvifHandle(device->sessionHandle.load());
    const VdAppSetting* settings = VdAppSetting::GetInstance();

    if (settings->onvifReady && KtOnvifQueryParamEx(handle, &request) != 1) {
        device->setStatus(6);
        device->logoutDevice(__LINE__);
        return;
    }
    putAddress(block, 4, device->newIp);
    putAddress(block, 8, device->newNetmask);
    putAddress(block, 12, device->newGateway);

    const int edition = settings->edition;
    // For editions 34 and 11 on the search page the device's origin decides; otherwise the
    // protocol does. Edition 34 with origin 0 writes newWebPort there, while edition 12 with
    // protocol 2 writes httpWebPort.
    const bool libraryPort = ((edition == 34 || edition == 11) && settings->searchPageCurrent)
        ? device->origin == 0
        : settings->protocol == 1;
    const std::uint32_t port = libraryPort ? std::uint32_t(device->newWebPort.load())
                                           : std::uint32_t(device->httpWebPort);
    // Port 0 means no port to set, and the block's bytes 20 to 23 stay untouched.
    if (port != 0)
        std::memcpy(block + 20, &port, 4);
    // Must agree with the mode recorded below: 2 goes with NetModeStatic and 0 with NetModeDhcp.
    block[24] = device->newNetMode != 0 ? 2 : 0;

    OnvifParamWrite write;
    write.command = kCommand;
    write.block = block;
    const int written = KtOnvifSetParam(handle, &write);
    if (written == kOnvifSetRestarting || written == kOnvifSetNeedsRestart) {
        // The device holds its old settings until it restarts: the row keeps
        // them, and the next search finds the device where it is.
        device->setStatus(written == kOnvifSetRestarting ? kStatusRestartingToApply : kStatusAppliedAfterRestart);
        return;
    }
    if (written != 1) {
        device->setStatus(6);
        device->logoutDevice(__LINE__);
        return;
    }
    const std::uint32_t shownPort = settings->protocol == 1 ? std::uint32_t(device->newWebPort.load())
                                                            : std::uint32_t(device->httpWebPort);
    // Copied to locals first, so the update callback works on these values alone and does not
    // reach back into the device.
    const QString ip = device->newIp, gateway = device->newGateway, mask = device->newNetmask;
    const int mode = device->newNetMode != 0 ? NetModeStatic : NetModeDhcp;
    device->record.update([&](SearchDevRsp& r) {
        putText(r.ip, ip);
        putText(r.gateway, gateway);
        putText(r.netmask, mask);
        if (shownPort != 0)
            r.webPort = std::int32_t(shownPort);
        r.netMode = mode;
    });
    device->setStatus(5);
}

void OnvifNetworkTask::install()
{
    DeviceTaskBodies::install(DeviceStep::ModifyOnvifNetwork, &OnvifNetworkTask::modifyOnvifNetwork);
}
