#include "message/cp949.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace vpos {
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

    // Converts as much as it can; returns false with `in` at the offending byte.
    bool Run(const char *&in, size_t &inLeft, QByteArray &out)
    {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char buffer[4096];
        while (inLeft > 0) {
            char *outPtr = buffer;
            size_t outLeft = sizeof buffer;
            const size_t rc = iconv(cd_, const_cast<char **>(&in), &inLeft, &outPtr, &outLeft);
            out.append(buffer, outPtr - buffer);
            if (rc != static_cast<size_t>(-1)) continue;
            if (errno == E2BIG) continue;
            return false;  // EILSEQ or EINVAL
        }
        return true;
    }

    // One two-byte CP949 character to one UTF-16 unit; false unless it
    // converts cleanly to exactly one.
    bool Pair(const char *pair, char16_t *unit)
    {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char *in = const_cast<char *>(pair);
        size_t inLeft = 2;
        char out[8];
        char *outPtr = out;
        size_t outLeft = sizeof out;
        if (iconv(cd_, &in, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0)
            return false;
        if (iconv(cd_, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1))
            return false;
        if (outPtr - out != 2) return false;
        *unit =
            char16_t(static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8);
        return true;
    }

  private:
    iconv_t cd_;
};

int Utf8SequenceLength(unsigned char lead)
{
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

}  // namespace

QByteArray ToCp949(QStringView text)
{
    thread_local Converter encoder("CP949", "UTF-8");
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    const char *in = utf8.constData();
    size_t inLeft = static_cast<size_t>(utf8.size());
    while (!encoder.Run(in, inLeft, out)) {
        out.append('?');
        const size_t skip =
            std::min<size_t>(Utf8SequenceLength(static_cast<unsigned char>(*in)), inLeft);
        in += skip;
        inLeft -= skip;
    }
    return out;
}

QString FromCp949(QByteArrayView bytes)
{
    // Character by character: a failing pair must cost exactly its first
    // byte. On whole buffers glibc swallows some undefined pairs (A2 E8) and
    // reports the error a byte later, which would shift every later field.
    thread_local Converter decoder("UTF-16LE", "CP949");
    QString text;
    text.reserve(bytes.size());
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size;) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            text += QChar(byte);
            ++i;
            continue;
        }
        char16_t unit = 0;
        if (byte <= 0xFE && byte != 0x80 && i + 1 < size && decoder.Pair(bytes.data() + i, &unit)) {
            text += QChar(unit);
            i += 2;
            continue;
        }
        text += QChar(0xFFFD);  // this byte alone; the next one starts afresh
        ++i;
    }
    return text;
}

}  // namespace vpos
