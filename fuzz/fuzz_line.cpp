// Protocol lines: the framing (cut at 0x11 0x12, trailing 0x11/0x12 removed)
// gives the same lines however the stream is chunked and never lets a line
// past its limit; the "host|request|payload" grammar joins back to the line;
// a protected line comes back as it was sent, and junk never decrypts to
// anything the service would act on by accident of the framing.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "protocol/Protocol.h"

using namespace zentrav::protocol;
using zentrav::fuzz::Show;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    const std::size_t limit = provider.ConsumeIntegralInRange<std::size_t>(1, 64);
    const std::string stream = provider.ConsumeRandomLengthString(4096);

    // Whole stream at once versus random chunks.
    LineSplitter whole(limit);
    std::vector<std::string> wholeLines;
    const bool wholeOk = whole.Feed(stream, wholeLines);

    LineSplitter chunked(limit);
    std::vector<std::string> chunkLines;
    bool chunkOk = true;
    std::size_t pos = 0;
    while (pos < stream.size() && chunkOk) {
        const std::size_t n = provider.ConsumeIntegralInRange<std::size_t>(1, 16);
        chunkOk = chunked.Feed(std::string_view(stream).substr(pos, n), chunkLines);
        pos += n;
    }
    FUZZ_CHECK(wholeOk == chunkOk, "limit verdict depends on chunking: " + Show(stream));
    if (wholeOk) {
        FUZZ_CHECK(wholeLines == chunkLines, "lines depend on chunking: " + Show(stream));
        FUZZ_CHECK(whole.Pending() <= limit + LineEnd.size(), "pending past the limit");
    }
    for (const auto& line : wholeLines) {
        FUZZ_CHECK(line.size() <= limit, "line past the limit: " + Show(line));
        FUZZ_CHECK(line.empty() || (line.back() != '\x11' && line.back() != '\x12'), "line end left");
    }

    // Grammar: a line with two bars joins back to itself.
    const std::string text = provider.ConsumeRemainingBytesAsString();
    const Line line = SplitLine(text);
    const std::size_t bars = std::count(text.begin(), text.end(), '|');
    if (bars >= 2) {
        FUZZ_CHECK(JoinLine(line.hostName, line.request, line.payload) == text, Show(text));
        FUZZ_CHECK(
            line.hostName.find('|') == std::string::npos && line.request.find('|') == std::string::npos,
            Show(text));
    } else if (bars == 1) {
        FUZZ_CHECK(JoinLine(line.hostName, line.request) == text && line.payload == line.request, Show(text));
    } else {
        FUZZ_CHECK(line.hostName.empty() && line.request == text && line.payload == text, Show(text));
    }

    // Protection: what is sent is one line that comes back unchanged.
    if (!text.empty()) {
        const std::string sent = ProtectLine(text);
        LineSplitter receiver;
        std::vector<std::string> received;
        FUZZ_CHECK(receiver.Feed(sent, received) && received.size() == 1, "protected line framing");
        FUZZ_CHECK(LooksProtected(received[0]), "protected line alphabet");
        FUZZ_CHECK(UnprotectLine(received[0]) == text, Show(text));
    }
    // Junk as a received line: never fails, and undecryptable text is empty.
    const std::string junk = UnprotectLine(text);
    if (!LooksProtected(text) && text != GreetingZentrav && text != GreetingOskavel) {
        FUZZ_CHECK(junk.empty(), Show(text));
    }
    (void)AcceptedVersion(text);
    (void)FromWindowsRecord(text);
    (void)ToWindowsMsgCell(text);
    return 0;
}
