// Recording a real agent: every exchange the upstream agent ended becomes
// part of a scenario file that replays it byte for byte, one rule per
// distinct request (with "times" when its answers changed in turn). The
// file is replaced whole after each exchange, off the serving loop, so it
// is always one `--check` accepts, whenever the agent stops.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scenario.h"

namespace vagent {

struct RecordOptions {
    std::string path;
    // Request field ids a rule matches on (txcode always); empty: every
    // field but those the console fills from the clock.
    std::vector<std::string> match;
    bool timing = false;  // each reply keeps the delay observed
};

// "txcode,terminal,amount" as ids some kind's request has; false with *error.
bool ParseRecordMatch(std::string_view list, std::vector<std::string> *ids, std::string *error);

// What is kept of one forwarded exchange: copies, taken on the loop.
struct RecordedExchange {
    std::string arrived;  // "2024-05-17 09:30:15.123456"
    std::string body;
    Fault fault = Fault::None;  // what the client was answered with
    std::string frame;          // the upstream's answer, when it answered
    std::string ended;          // how the upstream exchange ended, in words
    int ms = 0;
};

// The rules recorded so far; no threads, no files.
class RecordBook {
  public:
    explicit RecordBook(RecordOptions options);
    ~RecordBook();
    RecordBook(RecordBook &&) noexcept;

    // Adds one exchange; *notes gets a line for what could not be kept as it came.
    void Add(const RecordedExchange &exchange, std::vector<std::string> *notes);
    // The scenario file, in the grammar `--check` reads.
    std::string Text() const;
    std::size_t rules() const { return rules_; }
    std::size_t exchanges() const { return exchanges_; }

  private:
    struct Group;
    RecordOptions options_;
    std::vector<Group> groups_;
    std::unordered_map<std::string, std::size_t> byRequest_;  // the group of each distinct request
    std::size_t rules_ = 0;
    std::size_t bytes_ = 0;  // the file's size, near enough: it must stay one a scenario may be
    bool full_ = false;
    std::size_t exchanges_ = 0;
};

class Recorder {
  public:
    using Clock = std::chrono::steady_clock;

    // Writes an empty rule list at once, so a file that cannot be written
    // is known at start; nullptr with *error. note takes the lines the log
    // should show (from the writer's thread).
    static std::unique_ptr<Recorder> Open(RecordOptions options,
                                          std::function<void(const std::string &)> note,
                                          std::string *error);
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // On the loop: hands the exchange over, never waiting on the disk.
    void Add(RecordedExchange exchange);
    // Writes what is left and ends the writer, waiting until the deadline
    // at most; a line saying what the file holds.
    std::string Stop(Clock::time_point deadline);

  private:
    struct Shared;
    explicit Recorder(std::shared_ptr<Shared> shared);
    std::shared_ptr<Shared> shared_;
};

}  // namespace vagent
