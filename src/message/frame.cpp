/*
 * Length-prefixed frames: four ASCII decimal digits convert to and from a body length. Reader
 * gathers the header byte by byte, then the body from pieces of any size.
 */
#include "frame.h"

#include <algorithm>

namespace vpos::frame {

int ParseLength(std::string_view field)
{
    if (field.size() != kHeaderSize) return -1;
    int value = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool EncodeLength(std::size_t length, char *out)
{
    if (length > kMaxEncodable) return false;
    for (int i = static_cast<int>(kHeaderSize) - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + length % 10);
        length /= 10;
    }
    return true;
}

Reader::Status Reader::Feed(std::string_view data, std::size_t *consumed)
{
    std::size_t used = 0;
    // Once the frame is complete or bad, nothing more is consumed, so a caller keeps the bytes
    // past *consumed for the next frame; a Reader holds one frame.
    while (status_ == Status::NeedMore && used < data.size()) {
        if (headerHave_ < kHeaderSize) {
            header_[headerHave_++] = data[used++];
            if (headerHave_ == kHeaderSize) {
                const int length = ParseLength(header());
                // A length of zero, as in "0000", counts as bad.
                if (length < 1 || static_cast<std::size_t>(length) > maxBody_) {
                    status_ = Status::BadLength;
                    break;
                }
                expected_ = static_cast<std::size_t>(length);
                body_.reserve(expected_);
            }
            continue;
        }
        // Header "0005" then pieces "AB" and "CDEFG": this takes 2, then 3, completing with "FG"
        // unconsumed.
        const std::size_t take = std::min(expected_ - body_.size(), data.size() - used);
        body_.append(data.substr(used, take));
        used += take;
        if (body_.size() == expected_) status_ = Status::Complete;
    }
    if (consumed) *consumed = used;
    return status_;
}

}  // namespace vpos::frame
