#pragma once
// A scripted clipboard: answers at once from what the test put in it, or never.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/clipboard.h"

namespace corvanta::testing {

class FakeClipboard : public fw::ClipboardAccess {
public:
    void read_text(TextRead done) override {
        std::unique_lock<std::mutex> l(m);
        ++requests;
        if (hold(done)) return;
        auto t = text;
        l.unlock();
        done(std::move(t));
    }
    void read_image(ImageRead done) override {
        std::unique_lock<std::mutex> l(m);
        ++requests;
        if (hold(done)) return;
        fw::Result<std::optional<Image>> i = image;
        if (image_error) i = fw::Error(*image_error);
        l.unlock();
        done(std::move(i));
    }
    void write_text(std::string t, Written done) override {
        std::unique_lock<std::mutex> l(m);
        ++requests;
        if (hold(done)) return;
        const bool taken = !refuse_writes;
        if (taken) {
            text = std::move(t);
            image.reset();
        }
        l.unlock();
        done(taken);
    }

    // Decodes any file as the scripted image.
    fw::Result<std::optional<Image>> decode_image(const std::string&) const override {
        std::lock_guard<std::mutex> l(m);
        if (image_error) return fw::Error(*image_error);
        return image;
    }

    mutable std::mutex m;
    std::optional<std::string> text;
    std::optional<Image> image;
    std::optional<std::string> image_error;  // an image there that cannot be read
    bool refuse_writes = false;
    bool silent = false;  // keeps every request unanswered (until the clipboard goes)
    int requests = 0;

private:
    template <class F>
    bool hold(F& done) {
        if (!silent) return false;
        held_.push_back(std::make_shared<F>(std::move(done)));
        return true;
    }
    std::vector<std::shared_ptr<void>> held_;
};

}  // namespace corvanta::testing
