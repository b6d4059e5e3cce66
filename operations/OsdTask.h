#pragma once
// Operations 17 (write) and 18 (read) of the OSD page: channel 1's name text
// and the name and date positions. The page works on its own scale (x 0..486,
// y 0..551); the web road converts to and from the device's range, leaving
// room for the text's width; the device-library road passes values as they are.
#include <QString>
#include <json/json.h>

class DeviceInfo;

namespace OsdTask {

enum Status : int {
    Written = 5,
    WriteFailed = 6,
    Queried = 24,
    QueryFailed = 25,
};

constexpr int PageMaxX = 486;
constexpr int PageMaxY = 551;

// Room left for the text on the device's scale; 0 or less when the text is
// wider than the picture.
struct OsdExtents
{
    int name = 0;
    int date = 0;
    int text = 0;
};
OsdExtents extents(int maxX, int maxY, int nameLength);

// Page scale to the device's, and back. A zero or negative extent leaves no
// room: the position is 0 (never a division by it).
int toDevice(int pageValue, int extent, int pageMax);
int toPageX(int deviceValue, int extent);
int toPageY(int deviceValue, int extent);

// The device value to write for a page value on one axis. The page scale is
// coarser than most devices' (486 steps across 1,870 device steps, say), so a
// position read and written back unchanged would move: a page value that
// is the one the device's own value read as, on the same extent, goes back
// as that very value; any other is converted.
enum class Axis { X, Y };
int toDeviceKeeping(int pageValue, int extent, Axis axis, int readValue, int readExtent);

void setOsdConfig(DeviceInfo* device);
void queryOsdConfig(DeviceInfo* device);

void install();

} // namespace OsdTask
