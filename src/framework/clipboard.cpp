/*
 * Gives worker threads blocking reads and writes over a clipboard that answers through callbacks.
 * Each call fetches the platform's clipboard, sends one request through ask and waits up to the
 * given time. A platform without a clipboard, a timeout and a callback dropped unanswered all end
 * as kHeld.
 */
#include "framework/clipboard.h"

#include <future>
#include <memory>

#include "framework/platform.h"

namespace corvanta::fw::clipboard {
namespace {

// Sends one request and waits for its answer. The promise lives in the callback, so a callback
// released uncalled breaks it and ends the wait at once; a late answer finds nobody waiting.
template <class T, class Send>
std::optional<T> ask(Send send, std::chrono::milliseconds wait) {
    auto promise = std::make_shared<std::promise<T>>();
    auto answer = promise->get_future();
    send([promise](T value) {
        try {
            promise->set_value(std::move(value));
        } catch (const std::future_error&) {
            // answered twice: the first answer stands
        }
    });
    // Leaves the callback as the promise's only owner. With this copy alive, a callback dropped
    // uncalled would not break the promise and the wait would run its full time.
    promise.reset();
    if (answer.wait_for(wait) != std::future_status::ready) return std::nullopt;
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return std::nullopt;
    }
}

}  // namespace

std::string image_too_large(uint64_t width, uint64_t height) {
    return kImageTooLarge + std::to_string(width) + " x " + std::to_string(height);
}

Result<std::string> read_text(Platform& platform, std::chrono::milliseconds wait) {
    auto* access = platform.clipboard();
    if (!access) return Error(kHeld);
    auto text = ask<std::optional<std::string>>([&](auto done) { access->read_text(std::move(done)); }, wait);
    if (!text) return Error(kHeld);
    if (!*text) return Error(kNotThere);
    return std::move(**text);
}

Result<ClipboardAccess::Image> read_image(Platform& platform, std::chrono::milliseconds wait) {
    auto* access = platform.clipboard();
    if (!access) return Error(kHeld);
    auto image = ask<Result<std::optional<ClipboardAccess::Image>>>(
        [&](auto done) { access->read_image(std::move(done)); }, wait);
    if (!image) return Error(kHeld);
    // Three layers are peeled in order: no answer at all, an error about an image that is there,
    // then an answer that there is no image.
    if (!*image) return std::move(*image).take_error();
    if (!**image) return Error(kNotThere);
    return std::move(***image);
}

Result<void> write_text(Platform& platform, std::string text, std::chrono::milliseconds wait) {
    auto* access = platform.clipboard();
    if (!access) return Error(kHeld);
    // Capturing text by reference works because ask runs this lambda before it returns.
    auto taken = ask<bool>([&](auto done) { access->write_text(std::move(text), std::move(done)); }, wait);
    if (!taken) return Error(kHeld);
    if (!*taken) return Error(kNotPlaced);
    return Ok();
}

}  // namespace corvanta::fw::clipboard
