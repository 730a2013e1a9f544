// Collects Android log lines during a test: while a LogCapture lives, every line written through
// the log library goes to it instead of standard error.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavi::test {

struct LogLine {
    int prio;
    std::string tag;
    std::string text;
};

class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<LogLine> lines() const;
    bool contains(std::string_view text) const;  // any line's text holds `text`
    size_t count(std::string_view text) const;   // lines whose text holds `text`
    void clear();
    std::string dump() const;  // all lines, for failure messages

  private:
    static void sink(int prio, const char *tag, const char *text, void *context);
    mutable std::mutex lock_;
    std::vector<LogLine> lines_;
};

}  // namespace tavi::test
