// The JUnit XML report both vpos-send's batches and --load write: one
// writer, one escaping.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "files.h"

namespace vpos::cli {

struct JunitCase {
    std::string classname;
    std::string name;
    std::string file;         // left out when empty
    std::optional<int> line;  // left out when unset
    double seconds = 0;
    bool failed = false;
    std::string message;  // the failure's reason, on one line
    std::string text;     // the failure's detail
};

struct JunitSuite {
    std::string name;
    double seconds = 0;
    std::vector<JunitCase> cases;
};

// The report, opened before anything is sent so that one that cannot be
// written stops the run first, and written whole at the end.
class JunitReport {
  public:
    bool Open(const std::string &path, std::string *error);
    bool IsOpen() const { return open_; }
    bool Commit(const JunitSuite &suite, std::string *error);

  private:
    platform::AtomicFile file_;
    bool open_ = false;
};

// The report's text. Characters XML 1.0 cannot carry even as a reference
// (U+FFFE, U+FFFF, most C0 controls) are written as \uXXXX, so the report
// is always well-formed; texts are escaped for XML once, here.
std::string JunitXml(const JunitSuite &suite);

}  // namespace vpos::cli
