// The JSON results of the multi-search and the extranet search.
#include "FuzzInput.h"

#include "discovery/SearchResultJson.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string json = fuzzinput::text(data, size);
    SearchDevRsp record;
    std::string devLimit;
    parseMultiSearchResult(json.c_str(), &record, &devLimit);
    parseExtranetResult(json.c_str(), &record);
    netModeFromWord(json);
    return 0;
}
