/*
 * Keeps a copy of the log records that reach its observer between construction and destruction.
 * The observer appends to a list, and the queries search that list under the same mutex, so a test
 * may ask while other threads log. Some queries want the exact message, others a part of it.
 */
#pragma once
// Log records seen while alive (tests of log lines, including lines handed off by callbacks).
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/log.h"

namespace corvanta::testing {

namespace fw = corvanta::fw;

class LogCapture {
public:
    LogCapture() {
        // Registered in the constructor body, when the mutex and list already exist, so a record
        // may arrive at once.
        id_ = fw::log::add_observer([this](const fw::log::Record& r) {
            std::lock_guard<std::mutex> l(m_);
            records_.push_back(r);
        });
    }
    // The observer holds this object's address, so it is removed before the members go.
    ~LogCapture() { fw::log::remove_observer(id_); }
    bool has(fw::log::Level level, const std::string& target, const std::string& message) {
        std::lock_guard<std::mutex> l(m_);
        for (auto& r : records_)
            if (r.level == level && r.target == target && r.message == message) return true;
        return false;
    }
    // Waits for a record that a callback handed off to another thread.
    bool eventually_has(fw::log::Level level, const std::string& target, const std::string& message) {
        // Up to 500 tries 10 ms apart, about 5 seconds; has() takes the lock anew each time, so
        // records can arrive in between.
        for (int i = 0; i < 500; ++i) {
            if (has(level, target, message)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    size_t size() {
        std::lock_guard<std::mutex> l(m_);
        return records_.size();
    }
    size_t count_containing(const std::string& part) {
        std::lock_guard<std::mutex> l(m_);
        size_t n = 0;
        // Adds one per matching record, however often the part occurs in it.
        for (auto& r : records_) n += r.message.find(part) != std::string::npos;
        return n;
    }
    std::vector<std::string> messages_containing(const std::string& part) {
        std::lock_guard<std::mutex> l(m_);
        std::vector<std::string> out;
        for (auto& r : records_)
            if (r.message.find(part) != std::string::npos) out.push_back(r.message);
        return out;
    }
    size_t count(const std::string& message) {
        std::lock_guard<std::mutex> l(m_);
        size_t n = 0;
        for (auto& r : records_) n += r.message == message;
        return n;
    }

private:
    int id_;
    std::mutex m_;
    std::vector<fw::log::Record> records_;
};

}  // namespace corvanta::testing
