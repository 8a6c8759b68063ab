// Length-prefixed frames: four ASCII digits, then that many bytes.
// Pure byte handling, shared by the library and the agent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "layout.h"

namespace vpos::frame {

inline constexpr std::size_t kHeaderSize = 4;
inline constexpr std::size_t kMaxEncodable = 9999;
inline constexpr std::size_t kMaxResponseBody = kResponseBytes;
// A request buffer of 1024 characters is at most 2048 CP949 bytes.
inline constexpr std::size_t kMaxRequestBody = 2048;

// Value of a four-digit length field, or -1 when it is not four digits.
int ParseLength(std::string_view field);

// Writes the zero-filled length into out[0..3]; false when it needs more digits.
bool EncodeLength(std::size_t length, char *out);

// Accumulates one frame from arbitrary pieces.
class Reader {
  public:
    enum class Status { NeedMore, Complete, BadLength };

    // Lengths outside 1..maxBody make the frame bad.
    explicit Reader(std::size_t maxBody) : maxBody_(maxBody) {}

    // Consumes bytes up to the end of the frame; *consumed says how many.
    Status Feed(std::string_view data, std::size_t *consumed = nullptr);

    Status status() const { return status_; }
    bool started() const { return headerHave_ > 0; }
    std::string_view header() const { return {header_, headerHave_}; }
    std::string_view body() const { return body_; }
    std::size_t expected() const { return expected_; }

  private:
    std::size_t maxBody_;
    char header_[kHeaderSize] = {};
    std::size_t headerHave_ = 0;
    std::size_t expected_ = 0;
    std::string body_;
    Status status_ = Status::NeedMore;
};

}  // namespace vpos::frame
