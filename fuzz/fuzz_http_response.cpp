// Device HTTP answers as the library loops' own client reads them: the whole
// answer at once and in two reads must end the same (state, status, body),
// never past the body cap, with or without the peer's close after it.
#include "FuzzInput.h"

#include <cstdlib>

#include "platform/devicelibs/HttpResponseReader.h"

using devicelibs::HttpResponseReader;

namespace {

struct Outcome {
    HttpResponseReader::State state;
    int status;
    std::string body;
};

Outcome read(const std::string& text, std::size_t split, bool closes)
{
    HttpResponseReader reader;
    HttpResponseReader::State state = reader.feed(text.data(), split);
    if (state == HttpResponseReader::State::Reading)
        state = reader.feed(text.data() + split, text.size() - split);
    if (state == HttpResponseReader::State::Reading && closes)
        state = reader.closed();
    Outcome outcome{state, reader.status(), reader.takeBody()};
    if (outcome.body.size() > HttpResponseReader::kMaxBodyBytes)
        std::abort();
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte: where the answer is split, and whether the peer closes after it.
    const bool closes = (data[0] & 1) != 0;
    const std::string text = fuzzinput::text(data + 1, size - 1);
    const std::size_t split = text.empty() ? 0 : (std::size_t(data[0]) * 131u) % (text.size() + 1);
    const Outcome whole = read(text, 0, closes);
    const Outcome parts = read(text, split, closes);
    if (whole.state != parts.state)
        std::abort();
    if (whole.state == HttpResponseReader::State::Done && (whole.status != parts.status || whole.body != parts.body))
        std::abort();
    return 0;
}
