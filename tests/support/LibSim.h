#pragma once
// A simulator for the device-library tests: its devices on an address block of
// this process's own (parallel test processes do not meet), and every search
// road of this process pointed at the block's group address.
//
//   testutil::LibSim lib(20);
//   ASSERT_TRUE(lib.start());
//   KtNetSearchDev(...);   // probes go to lib.group() only

#include <QStringList>

#include <memory>
#include <string>

#include "SimDevice.h"
#include "discovery/SearchDevRsp.h"
#include "platform/devicelibs/KtOnvifs.h"

#include <vector>

namespace testutil {

class LibSim final {
public:
    explicit LibSim(int count, QStringList extraArgs = {});
    LibSim(const LibSim&) = delete;
    LibSim& operator=(const LibSim&) = delete;

    bool start();
    void stop();
    SimDevice& sim() { return *sim_; }
    const SimDevice& sim() const { return *sim_; }
    std::string group() const { return group_; }
    std::string address(std::size_t i) const { return sim_->address(i); }
    std::size_t count() const { return std::size_t(count_); }

    // The block's second octet (127.<block>.x.y), chosen by start().
    int addressBlock() const { return block_; }

    // After a network change moved the device with this MAC from oldIp to
    // newIp (and its plain-http web port to webPort, 0: unchanged): what is
    // still wrong about where its web interface (a TransKey request) and the
    // control channel find it; empty when all is right.
    std::string movedProblems(const std::string& mac, const std::string& oldIp, const std::string& newIp,
                              int webPort = 0) const;

    // Waits until something accepts TCP connections at ip:port (a moved
    // listener follows within a moment); false after timeoutMs.
    static bool waitListening(const std::string& ip, int port, int timeoutMs = 5000);

    // A TCP port nothing on 127.0.0.1 listens on right now.
    static int freePort();

private:
    int count_;
    QStringList extra_;
    int block_ = 0;
    std::string group_;
    std::unique_ptr<SimDevice> sim_;
};

// Starts the libraries as the tool does at start-up, for every search road:
// KtNet with encryption, ONVIF with its 2 s search (the settings' ONVIF flag
// set). False when the ONVIF search time-out was refused.
bool startSearchLibraries();

// One KtNet search round (KtNetInit done): every record that answered,
// ordered by address; empty when the round did not end in time.
std::vector<SearchDevRsp> searchKtNetRecords();

// One ONVIF discovery round (KtOnvifInit done): every record in the order it
// came; empty when the round did not end in time. A round that does not end
// with one end marker, or a stop that leaves the handle set, fails the test.
std::vector<SearchDevRsp> searchOnvifRecords();

// The network block an open ONVIF session reads; *result: KtOnvifQueryParamEx's.
OnvifNetworkBlock readNetwork(KtOnvifHandle handle, int* result);

} // namespace testutil
