#include "selftest_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The text on one line, control characters as spaces, at most 300 bytes.
std::string oneLine(const std::string &text)
{
    std::string line;
    for (char c : text) {
        if (line.size() >= 300)
            break;
        line += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
    return line;
}

class CaseLines : public testing::EmptyTestEventListener {
public:
    explicit CaseLines(const char *path) : path_(path) {}

    void OnTestEnd(const testing::TestInfo &info) override
    {
        const testing::TestResult &result = *info.result();
        std::string line;
        const std::string name = std::string(info.test_suite_name()) + "." + info.name();
        if (result.Skipped())
            line = "not-run " + name + ": " + firstMessage(result, true);
        else if (result.Failed())
            line = "failed " + name + ": " + firstMessage(result, false);
        else
            line = "passed " + name;
        std::FILE *file = std::fopen(path_.c_str(), "ab");
        if (file == nullptr)
            return;
        std::fputs((line + "\n").c_str(), file);
        std::fclose(file);
    }

private:
    static std::string firstMessage(const testing::TestResult &result, bool skipped)
    {
        for (int i = 0; i < result.total_part_count(); ++i) {
            const testing::TestPartResult &part = result.GetTestPartResult(i);
            if (skipped ? part.skipped() : part.failed()) {
                std::string where = part.file_name() == nullptr ? ""
                                                                : std::string(part.file_name()) + ":" +
                                                                      std::to_string(part.line_number()) + ": ";
                return oneLine((skipped ? "" : where) + part.message());
            }
        }
        return skipped ? "skipped" : "failed";
    }

    std::string path_;
};

} // namespace

void reportCasesForSelfTest()
{
    const char *path = std::getenv(SELF_TEST_RESULTS_VARIABLE);
    if (path == nullptr || *path == '\0')
        return;
    testing::UnitTest::GetInstance()->listeners().Append(new CaseLines(path));
}
