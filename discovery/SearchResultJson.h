#pragma once
// Conversion between the JSON search texts of the wrapper library and the
// 632-byte search record, and the request and block values every search
// shares. Pure functions: callable on library threads, never throw.
#include "discovery/SearchDevRsp.h"

#include <QStringList>

#include <cstdint>
#include <string>

// Net-mode word of a result ("static", "dhcp", ...) to its SearchNetMode code;
// any other word, in any other case, gives NetModeOther.
std::int32_t netModeFromWord(const std::string& word);

// Fills *record (zeroed first) from one multi-search result. *devLimit gets the
// compact text of a "dev_limit" object, else stays empty (may be null).
// False, with the record untouched, when the text is not a JSON object.
// Members convert as jsoncpp converts them (a number asked for as text gives
// its decimal text); a member jsoncpp cannot convert reads as missing.
bool parseMultiSearchResult(const char* json, SearchDevRsp* record, std::string* devLimit);
// The same for one result of the address-range search.
bool parseExtranetResult(const char* json, SearchDevRsp* record);

// Maker codes an edition's multi-search asks for; empty: no filter.
QStringList makerCodes(int edition);
// The multi-search request; the maker filter only when asked and the edition has codes.
std::string buildMultiSearchRequest(int edition, bool withMakerFilter);
// Product-family filter byte of the device-library searches.
std::uint8_t deviceKindByte(int edition);
