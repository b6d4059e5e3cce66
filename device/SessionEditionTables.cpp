/*
 * Two constant tables turn an edition number into a device kind byte and a maker code. Each lookup
 * scans its table from the front and falls back to a default for an unlisted edition.
 */
#include "device/SessionEditionTables.h"

#include <algorithm>
#include <iterator>

namespace {

struct EditionByte
{
    int edition;
    std::uint8_t kind;
};
// Editions may share a kind: 9 and 21 both give 4.
constexpr EditionByte kDeviceKinds[] = {
    {24, 1}, {8, 2}, {9, 4}, {21, 4}, {25, 5}, {11, 6}, {20, 7}, {42, 7}, {28, 8}, {53, 15},
};

struct EditionMaker
{
    int edition;
    const char* code;
};
// Maker codes of the editions whose devices expect their own "oem type".
constexpr EditionMaker kMakerCodes[] = {
    {43, "KTV"}, {44, "KTV"}, {8, "KTA"}, {11, "KTB"}, {42, "KTC"}, {53, "KTD"}, {28, "KTE"},
};

} // namespace

std::uint8_t deviceKindFor(int edition)
{
    const auto it = std::find_if(std::begin(kDeviceKinds), std::end(kDeviceKinds),
                                 [edition](const EditionByte& e) { return e.edition == edition; });
    return it != std::end(kDeviceKinds) ? it->kind : 0;
}

// Returns a string literal, so there is nothing to free: 43 gives "KTV", 9 gives "default".
const char* makerCodeFor(int edition)
{
    const auto it = std::find_if(std::begin(kMakerCodes), std::end(kMakerCodes),
                                 [edition](const EditionMaker& e) { return e.edition == edition; });
    return it != std::end(kMakerCodes) ? it->code : "default";
}
