/*
 * Supplies the decisions for a view whose page process ended: whether to give up, which address to
 * load again, and the page to show instead.
 */
#include "framework/recovery.h"

namespace corvanta::fw {

namespace {
constexpr const char* kErrorPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>Page stopped</title>
<style>body{font:15px sans-serif;margin:3em;color:#222;background:#fff}button{font:inherit;padding:.4em 1.2em}</style>
</head><body><h1>The page stopped working</h1>
<p>Its process ended several times in a row, so it is not started again on its own.</p>
<p><button onclick="location.href=document.body.dataset.home">Reload</button></p></body></html>)HTML";
}  // namespace

bool PageRecovery::ended(std::chrono::steady_clock::time_point now) {
    ends_.push_back(now);
    while (!ends_.empty() && now - ends_.front() > kWindow) ends_.pop_front();
    // The end just noted counts too: ends at 0, 10, 20 and 30 s make four, so the last returns
    // true. Had the fourth come at 61 s, the first would have expired.
    return ends_.size() > kMaxEnds;
}

std::string reload_address(const std::string& home, const std::string& last) {
    const auto page = [](const std::string& u) { return u.substr(0, u.find('#')); };
    return page(last) == page(home) ? last : home;
}

std::string error_page(const std::string& home) {
    std::string html = kErrorPage;
    // The offset 5 lands just before the ">" of the tag, so the template must keep a plain <body>.
    html.insert(html.find("<body>") + 5, " data-home=\"" + home + "\"");
    return html;
}

}  // namespace corvanta::fw
