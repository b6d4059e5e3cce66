// The simulator's address index follows network changes: a moved device is
// found at its new address only, and an address two devices share goes back
// to the one still there when the other moves on.
#include "simdevice/SimRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using sim::SimDeviceState;
using sim::SimRegistry;

constexpr uint32_t kFirst = 0x7F000102; // 127.0.1.2

sim::SimOptions options(int count)
{
    sim::SimOptions o;
    o.count = count;
    o.firstAddress = kFirst;
    return o;
}

void move(SimRegistry& r, size_t i, uint32_t address)
{
    SimDeviceState& d = r.at(i);
    std::lock_guard<std::mutex> lock(d.mutex);
    r.moveDevice(d, address);
}

TEST(SimRegistry, MovedDeviceIsFoundAtItsNewAddressOnly)
{
    SimRegistry r(options(3));
    const uint32_t old = r.at(1).address;
    move(r, 1, 0x7F00C807); // 127.0.200.7
    EXPECT_EQ(r.find(0x7F00C807), &r.at(1));
    EXPECT_EQ(r.find(std::string("127.0.200.7")), &r.at(1));
    EXPECT_EQ(r.find(old), nullptr);
    EXPECT_EQ(r.at(1).ip, "127.0.200.7");
    EXPECT_EQ(r.at(1).address, 0x7F00C807u);
    EXPECT_EQ(r.find(r.at(0).address), &r.at(0));

    // Moving back restores the first state; moving onto itself changes nothing.
    move(r, 1, old);
    move(r, 1, old);
    EXPECT_EQ(r.find(old), &r.at(1));
    EXPECT_EQ(r.find(0x7F00C807), nullptr);
}

TEST(SimRegistry, SharedAddressGoesBackToTheDeviceStillThere)
{
    SimRegistry r(options(3));
    const uint32_t a0 = r.at(0).address, a2 = r.at(2).address;
    move(r, 0, a2);
    EXPECT_EQ(r.find(a2), &r.at(0)); // the last to move there answers
    EXPECT_EQ(r.find(a0), nullptr);

    move(r, 0, 0x7F00C901);
    EXPECT_EQ(r.find(a2), &r.at(2));
    EXPECT_EQ(r.find(0x7F00C901), &r.at(0));

    // The one that stayed leaves: the address is free.
    move(r, 2, 0x7F00C902);
    EXPECT_EQ(r.find(a2), nullptr);
}

TEST(SimRegistry, LookupsWhileDevicesMove)
{
    SimRegistry r(options(50));
    const uint32_t home = r.at(7).address, away = 0x7F00CA07;
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!done) {
            SimDeviceState* d = r.find(home);
            SimDeviceState* e = r.find(away);
            if ((d && d != &r.at(7)) || (e && e != &r.at(7)) || r.find(r.at(3).address) != &r.at(3))
                ++wrong;
        }
    });
    for (int i = 0; i < 2000; ++i)
        move(r, 7, i % 2 ? home : away);
    done = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(r.find(home), &r.at(7));
}

// Only addresses a device can still be reached at (and moved back from) are
// taken; a refused move changes nothing.
TEST(SimRegistry, MovesOnlyToAddressesItCanServe)
{
    SimRegistry r(options(2));
    struct Case
    {
        uint32_t address;
        bool served;
    };
    const Case cases[] = {
        {0x7F00C807, true},   // 127.0.200.7
        {0x7F050101, true},   // 127.5.1.1
        {0xC0A80132, false},  // 192.168.1.50
        {0x0A000005, false},  // 10.0.0.5
        {0x7F000001, false},  // 127.0.0.1, the client side
        {0x7F000101, true},   // 127.0.1.1
        {0x7F0002FF, true},   // 127.0.2.255, a host address in a /16
        {0x7F000000, false},  // 127.0.0.0
        {0x7FFFFFFF, false},  // 127.255.255.255
        {0x7F000001, false},  // the search group of 127.0.x.x is 127.0.0.1 too
    };
    for (const Case& c : cases) {
        EXPECT_EQ(r.canServe(c.address), c.served) << std::hex << c.address;
        SimDeviceState& d = r.at(1);
        const uint32_t home = d.address;
        bool moved = false;
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            moved = r.moveDevice(d, c.address);
        }
        EXPECT_EQ(moved, c.served) << std::hex << c.address;
        EXPECT_EQ(r.find(c.address), c.served ? &d : nullptr) << std::hex << c.address;
        move(r, 1, home);
        EXPECT_EQ(r.find(home), &d);
    }
    // Another block's group address is its .0.1.
    sim::SimOptions other = options(1);
    other.firstAddress = 0x7F2A0102; // 127.42.1.2
    SimRegistry r2(other);
    EXPECT_FALSE(r2.canServe(0x7F2A0001));
    EXPECT_TRUE(r2.canServe(0x7F2A0002));
}

} // namespace
