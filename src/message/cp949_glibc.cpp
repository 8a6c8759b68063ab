// The CP949 converter's system part on glibc: iconv.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "cp949_backend.h"

namespace vpos::cp949 {
namespace {

// One iconv descriptor per direction and thread: iconv_t is not thread-safe.
class Converter {
  public:
    Converter(const char *to, const char *from) : cd_(iconv_open(to, from))
    {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    // Converts as much as it can; false with `in` at the offending byte.
    bool Run(const char *&in, size_t &inLeft, std::string &out)
    {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char buffer[4096];
        while (inLeft > 0) {
            char *outPtr = buffer;
            size_t outLeft = sizeof buffer;
            const size_t rc = iconv(cd_, const_cast<char **>(&in), &inLeft, &outPtr, &outLeft);
            out.append(buffer, size_t(outPtr - buffer));
            if (rc != size_t(-1)) continue;
            if (errno == E2BIG) continue;
            return false;  // EILSEQ or EINVAL
        }
        return true;
    }

    // One two-byte character to one UTF-16 unit outside the surrogates;
    // false unless it converts cleanly to exactly that.
    bool Pair(const char *pair, char16_t *unit)
    {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char *in = const_cast<char *>(pair);
        size_t inLeft = 2;
        char out[8];
        char *outPtr = out;
        size_t outLeft = sizeof out;
        if (iconv(cd_, &in, &inLeft, &outPtr, &outLeft) == size_t(-1) || inLeft != 0) return false;
        if (iconv(cd_, nullptr, nullptr, &outPtr, &outLeft) == size_t(-1)) return false;
        if (outPtr - out != 2) return false;
        *unit =
            char16_t(static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8);
        return *unit < 0xD800 || *unit > 0xDFFF;
    }

  private:
    iconv_t cd_;
};

}  // namespace

bool DecodePair(const char *pair, char16_t *unit)
{
    thread_local Converter decoder("UTF-16LE", "CP949");
    return decoder.Pair(pair, unit);
}

std::string Encode(std::string_view utf8)
{
    thread_local Converter encoder("CP949", "UTF-8");
    std::string out;
    out.reserve(utf8.size());
    const char *in = utf8.data();
    size_t inLeft = utf8.size();
    while (!encoder.Run(in, inLeft, out)) {
        out += '?';
        const size_t skip = std::min(Utf8SequenceLength(static_cast<unsigned char>(*in)), inLeft);
        in += skip;
        inLeft -= skip;
    }
    return out;
}

}  // namespace vpos::cp949
