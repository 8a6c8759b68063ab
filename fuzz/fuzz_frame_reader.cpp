// Frame reading from a stream cut into arbitrary pieces, against a plain
// model of the format: four digits, then that many bytes.
//
// Input: byte 0 = how many piece sizes follow (mod 8), then the piece sizes
// (used in turn; none means one piece), then the stream itself.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "check.h"
#include "frame.h"

namespace {

using vpos::frame::Reader;

// What the reader must conclude about the frame at the start of `stream`.
struct Expected {
    Reader::Status status;
    std::size_t consumed;
    std::size_t length;  // declared, when valid
};

Expected Model(std::string_view stream, std::size_t maxBody)
{
    using vpos::frame::kHeaderSize;
    if (stream.size() < kHeaderSize) return {Reader::Status::NeedMore, stream.size(), 0};
    std::size_t length = 0;
    for (std::size_t i = 0; i < kHeaderSize; ++i) {
        const char c = stream[i];
        if (c < '0' || c > '9') return {Reader::Status::BadLength, kHeaderSize, 0};
        length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    if (length < 1 || length > maxBody) return {Reader::Status::BadLength, kHeaderSize, 0};
    if (stream.size() < kHeaderSize + length)
        return {Reader::Status::NeedMore, stream.size(), length};
    return {Reader::Status::Complete, kHeaderSize + length, length};
}

// Reads one frame from the front of `stream`; returns the bytes used.
std::size_t ReadOne(std::string_view stream, std::string_view sizes, std::size_t maxBody)
{
    Reader reader(maxBody);
    FUZZ_CHECK(!reader.started());
    std::size_t used = 0;
    std::size_t turn = 0;
    std::size_t idle = 0;  // empty pieces in a row
    for (;;) {
        std::size_t piece = stream.size() - used;
        // Empty pieces are fed too, but a cycle of nothing but them ends in the rest.
        if (!sizes.empty() && idle < sizes.size())
            piece =
                std::min<std::size_t>(piece, static_cast<uint8_t>(sizes[turn++ % sizes.size()]));
        idle = piece == 0 ? idle + 1 : 0;
        // An exact-size heap copy, so any read past the piece is caught.
        std::unique_ptr<char[]> copy(new char[piece]);
        if (piece) std::memcpy(copy.get(), stream.data() + used, piece);
        std::size_t consumed = 12345;
        const auto status = reader.Feed({copy.get(), piece}, &consumed);
        FUZZ_CHECK(status == reader.status());
        FUZZ_CHECK(consumed <= piece);
        if (status == Reader::Status::NeedMore) FUZZ_CHECK(consumed == piece);
        used += consumed;
        if (status != Reader::Status::NeedMore || used == stream.size()) break;
    }

    const Expected expected = Model(stream, maxBody);
    FUZZ_CHECK(reader.status() == expected.status);
    FUZZ_CHECK(used == expected.consumed);
    FUZZ_CHECK(reader.started() == (used > 0));
    FUZZ_CHECK(reader.header() == stream.substr(0, std::min(used, vpos::frame::kHeaderSize)));
    switch (expected.status) {
        case Reader::Status::Complete:
            FUZZ_CHECK(reader.expected() == expected.length);
            FUZZ_CHECK(reader.body().size() == expected.length);
            FUZZ_CHECK(reader.body().size() >= 1 && reader.body().size() <= maxBody);
            FUZZ_CHECK(vpos::frame::ParseLength(reader.header()) ==
                       static_cast<int>(reader.body().size()));
            FUZZ_CHECK(reader.body() == stream.substr(vpos::frame::kHeaderSize, expected.length));
            break;
        case Reader::Status::BadLength: {
            FUZZ_CHECK(reader.body().empty());
            const int length = vpos::frame::ParseLength(reader.header());
            FUZZ_CHECK(length < 1 || static_cast<std::size_t>(length) > maxBody);
            break;
        }
        case Reader::Status::NeedMore:
            FUZZ_CHECK(reader.body() == stream.substr(std::min(used, vpos::frame::kHeaderSize)));
            break;
    }
    // A finished reader takes nothing more and stays as it was.
    if (reader.status() != Reader::Status::NeedMore) {
        std::size_t consumed = 1;
        FUZZ_CHECK(reader.Feed("0001x", &consumed) == expected.status && consumed == 0);
    }
    return expected.status == Reader::Status::Complete ? used : stream.size();
}

void CheckLengthField(std::string_view stream)
{
    using vpos::frame::kHeaderSize;
    // Any four bytes: a value only when all are digits, and it writes back the same.
    const std::string_view field = stream.substr(0, kHeaderSize);
    const int value = vpos::frame::ParseLength(field);
    const bool digits =
        field.size() == kHeaderSize &&
        std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
    FUZZ_CHECK(digits == (value >= 0));
    if (digits) {
        FUZZ_CHECK(value <= static_cast<int>(vpos::frame::kMaxEncodable));
        char out[kHeaderSize + 1] = {};
        FUZZ_CHECK(vpos::frame::EncodeLength(static_cast<std::size_t>(value), out));
        FUZZ_CHECK(std::string_view(out, kHeaderSize) == field);
    }
    // Lengths from the stream itself, wide enough to need a fifth digit.
    if (stream.size() >= 2) {
        const std::size_t length =
            static_cast<uint8_t>(stream[0]) * 64u + static_cast<uint8_t>(stream[1]) % 64u;
        char out[kHeaderSize] = {};
        const bool fits = vpos::frame::EncodeLength(length, out);
        FUZZ_CHECK(fits == (length <= vpos::frame::kMaxEncodable));
        if (fits)
            FUZZ_CHECK(vpos::frame::ParseLength({out, kHeaderSize}) == static_cast<int>(length));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::size_t sizeCount = std::min<std::size_t>(input[0] % 8, size - 1);
    const std::string_view sizes = input.substr(1, sizeCount);
    std::string_view stream = input.substr(1 + sizeCount);

    CheckLengthField(stream);
    // The library reads responses, the agent requests; frames back to back.
    for (const std::size_t maxBody :
         {vpos::frame::kMaxResponseBody, vpos::frame::kMaxRequestBody}) {
        std::string_view rest = stream;
        do {
            const std::size_t used = ReadOne(rest, sizes, maxBody);
            FUZZ_CHECK(used <= rest.size());
            rest.remove_prefix(used);
        } while (!rest.empty());
    }
    return 0;
}
