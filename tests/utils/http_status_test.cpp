#include <gtest/gtest.h>

#include "utils/http_status.h"

namespace corvanta {
namespace {

TEST(HttpStatus, ReasonPhrases) {
    const std::pair<long, const char*> cases[] = {
        {404, "Not Found"},
        {413, "Content Too Large"},  // the client's errors and the endpoint's status line say the same
        {431, "Request Header Fields Too Large"},
        {503, "Service Unavailable"},
        {599, "<unknown status code>"},
    };
    for (const auto& [status, phrase] : cases) EXPECT_EQ(http::reason_phrase(status), phrase) << status;
}

}  // namespace
}  // namespace corvanta
