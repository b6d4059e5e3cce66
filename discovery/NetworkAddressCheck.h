#pragma once
// Checks of the modify-network panel's inputs and the addresses counted for a
// batch of devices. Widget-free.
#include <QString>
#include <QStringList>

namespace NetworkAddressCheck {

// A unicast host address: four decimal parts of 1 to 3 digits without a
// leading zero, first part 1..223 but not 127, last part neither 0 nor 255.
bool isValidIp(const QString& text);
// A mask from 255.0.0.0 to 255.255.255.252 whose one-bits are contiguous.
bool isValidMask(const QString& text);
// The address one above (carrying into the upper octets); empty when the
// text is not a strict dotted quad or the first octet would pass 255.
QString nextAddress(const QString& address);

enum class CountResult { Ok, BadStart, LeavesSubnet };
// count addresses from first upwards. Every one must lie in the subnet of
// gateway and mask and be neither its network nor its broadcast address;
// otherwise nothing is returned and the batch is refused.
CountResult countAddresses(const QString& first, int count, const QString& mask,
                           const QString& gateway, QStringList* out);

} // namespace NetworkAddressCheck
