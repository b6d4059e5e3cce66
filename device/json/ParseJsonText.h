#pragma once
// The one parse function for device replies, SDK wrapper texts and JSON files.
#include <json/json.h>

#include <string>

// Parses the whole text into *root; false when it is not JSON (then *root must
// not be used). Error messages go to *errors when it is not null. Never throws.
bool ParseJsonText(Json::CharReaderBuilder& builder, const std::string& text, Json::Value* root,
                   std::string* errors);
