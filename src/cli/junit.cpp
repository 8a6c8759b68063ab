#include "cli/junit.h"

#include <pugixml.hpp>

#include "transactions/text.h"

namespace vpos::cli {
namespace {

// The Char production of XML 1.0: tab, line feed, carriage return and the listed ranges;
// surrogates, U+FFFE, U+FFFF and the other C0 controls fall outside it.
bool IsXmlCharacter(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

std::string XmlText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const char32_t c = NextCodePoint(text, &at);
        if (IsXmlCharacter(c)) {
            AppendUtf8(c, &out);
            continue;
        }
        const std::string code{char(c >> 8), char(c & 0xFF)};
        out += "\\u" + Hex(code);
    }
    return out;
}

std::string Seconds(double seconds)
{
    return Fixed(seconds, 3);
}

class StringWriter final : public pugi::xml_writer {
  public:
    void write(const void *data, size_t size) override
    {
        text.append(static_cast<const char *>(data), size);
    }
    std::string text;
};

void Attribute(pugi::xml_node node, const char *name, std::string_view value)
{
    node.append_attribute(name).set_value(XmlText(value).c_str());
}

}  // namespace

std::string JunitXml(const JunitSuite &suite)
{
    pugi::xml_document document;
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version").set_value("1.0");
    declaration.append_attribute("encoding").set_value("UTF-8");
    pugi::xml_node xmlSuite = document.append_child("testsuites").append_child("testsuite");
    int failures = 0;
    // Only failures are counted; the errors attribute below is always 0.
    for (const JunitCase &c : suite.cases) failures += c.failed ? 1 : 0;
    Attribute(xmlSuite, "name", suite.name);
    Attribute(xmlSuite, "tests", std::to_string(suite.cases.size()));
    Attribute(xmlSuite, "failures", std::to_string(failures));
    Attribute(xmlSuite, "errors", "0");
    Attribute(xmlSuite, "time", Seconds(suite.seconds));
    for (const JunitCase &c : suite.cases) {
        pugi::xml_node testcase = xmlSuite.append_child("testcase");
        Attribute(testcase, "classname", c.classname);
        Attribute(testcase, "name", c.name);
        if (!c.file.empty()) Attribute(testcase, "file", c.file);
        if (c.line) Attribute(testcase, "line", std::to_string(*c.line));
        Attribute(testcase, "time", Seconds(c.seconds));
        if (!c.failed) continue;
        pugi::xml_node failure = testcase.append_child("failure");
        Attribute(failure, "message", c.message);
        failure.append_child(pugi::node_pcdata).set_value(XmlText(c.text).c_str());
    }
    StringWriter writer;
    // Four-space indentation with the UTF-8 declaration appended above.
    document.save(writer, "    ", pugi::format_default, pugi::encoding_utf8);
    return writer.text;
}

bool JunitReport::Open(const std::string &path, std::string *error)
{
    open_ = file_.Open(path, error);
    return open_;
}

bool JunitReport::Commit(const JunitSuite &suite, std::string *error)
{
    // Cleared before writing, so IsOpen is false after any Commit, whether the write succeeds or
    // not.
    open_ = false;
    return file_.Commit(JunitXml(suite), error);
}

}  // namespace vpos::cli
