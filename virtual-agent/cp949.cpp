/*
 * Converts between UTF-8 and CP949 through iconv, and cuts CP949 byte strings at character
 * boundaries. Each conversion keeps a thread-local Converter for its direction, which resets
 * iconv's state, converts through a fixed 512-byte buffer and appends the output chunk by chunk.
 * UTF-8 to CP949 runs leniently and puts '?' in place of each byte it skips, while CP949 to UTF-8
 * gives nullopt for the whole input on the first bad sequence. FitCp949 builds on Cp949Prefix and
 * pads the kept prefix with spaces.
 */
#include "cp949.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace vagent {
namespace {

// iconv_open is costly and a descriptor is not thread-safe: one per thread
// and direction.
class Converter {
  public:
    Converter(const char *to, const char *from) : cd_(::iconv_open(to, from))
    {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    }
    ~Converter() { ::iconv_close(cd_); }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    // Returns false on an invalid or incomplete sequence unless lenient.
    bool Convert(std::string_view in, std::string *out, bool lenient)
    {
        ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        out->clear();
        char *src = const_cast<char *>(in.data());
        std::size_t srcLeft = in.size();
        char buf[512];
        while (srcLeft > 0) {
            char *dst = buf;
            std::size_t dstLeft = sizeof buf;
            // iconv moves src and dst forward as it works. What it wrote is appended before the
            // error is checked, so output made before a bad byte is kept.
            const std::size_t r = ::iconv(cd_, &src, &srcLeft, &dst, &dstLeft);
            out->append(buf, static_cast<std::size_t>(dst - buf));
            if (r != static_cast<std::size_t>(-1)) continue;
            // E2BIG only means the 512-byte buffer is full: the loop starts again with an empty
            // buffer.
            if (errno == E2BIG) continue;
            // An invalid or incomplete sequence. A strict caller gets false here, and the output
            // converted so far stays in out.
            if (!lenient || srcLeft == 0) return false;
            // Skip one input byte; a UTF-8 tail left behind is skipped the same way.
            out->push_back('?');
            ++src;
            --srcLeft;
        }
        // A last call with no input lets iconv write any closing bytes it still holds.
        char *dst = buf;
        std::size_t dstLeft = sizeof buf;
        ::iconv(cd_, nullptr, nullptr, &dst, &dstLeft);
        out->append(buf, static_cast<std::size_t>(dst - buf));
        return true;
    }

  private:
    iconv_t cd_;
};

}  // namespace

std::string Utf8ToCp949(std::string_view utf8)
{
    thread_local Converter conv("CP949", "UTF-8");
    std::string out;
    conv.Convert(utf8, &out, true);
    return out;
}

std::optional<std::string> Cp949ToUtf8(std::string_view cp949)
{
    thread_local Converter conv("UTF-8", "CP949");
    std::string out;
    if (!conv.Convert(cp949, &out, false)) return std::nullopt;
    return out;
}

// Example: for bytes 41 B0 A1 42 and width 2, 0x41 takes one byte (i=1), then the lead 0xB0 needs
// i=3, which is more than 2, so the result is 1. A lone lead byte at the end of the input is also
// left out.
std::size_t Cp949Prefix(std::string_view cp949, std::size_t width)
{
    std::size_t i = 0;
    while (i < cp949.size()) {
        // Lead bytes 0x81..0xFE start a two-byte character.
        const auto b = static_cast<unsigned char>(cp949[i]);
        const std::size_t step = (b >= 0x81 && b <= 0xFE) ? 2 : 1;
        if (i + step > width || i + step > cp949.size()) break;
        i += step;
    }
    return i;
}

std::string FitCp949(std::string_view cp949, std::size_t width)
{
    std::string out(cp949.substr(0, Cp949Prefix(cp949, width)));
    // The prefix is never longer than width, so resize only pads with spaces, up to exactly width
    // bytes.
    out.resize(width, ' ');
    return out;
}

}  // namespace vagent
