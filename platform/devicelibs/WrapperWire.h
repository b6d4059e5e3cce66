#pragma once
// The KtSDKWrapper road's UDP wire format (version 1), port 9011: one JSON
// object per datagram, {"ver":1, "op":..., "seq":...}. Shared by the client
// library and the simulated device; see WIRE.md.

#include <json/json.h>

#include <string>

namespace wrapperwire {

constexpr int kVersion = 1;

// Compact one-line text of a value.
std::string compact(const Json::Value& value);
// Parses one datagram; false for anything that is not an object of version 1.
bool parseDatagram(const char* data, std::size_t size, Json::Value* root);
// Any JSON text; false (never an exception) for one that does not parse or
// nests deeper than 64 levels.
bool parseText(const std::string& text, Json::Value* root);

} // namespace wrapperwire
