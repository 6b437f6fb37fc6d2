/*
 * Keeps a JSON object in memory for each file and writes the whole file again after a change.
 * StoreRegistry hands out one Store per path, so its users share the same data and lock. Reads are
 * answered from memory; the file is read once, on opening.
 */
#include "framework/store.h"

#include <fstream>
#include <sstream>

namespace corvanta::fw {

// Opening does not report failure: a file that is missing, malformed, too deep or not an object
// leaves the store with its initial data.
std::shared_ptr<Store> Store::open(const std::filesystem::path& path) {
    auto s = std::shared_ptr<Store>(new Store);
    s->path_ = path;
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::stringstream ss;
        ss << in.rdbuf();
        // As deep as a page may send and no deeper: a deeper file is unreadable, since keeping it
        // would copy and write it recursively. Deeper levels are dropped as they are read.
        bool too_deep = false;
        // The outermost container opens at depth 0, so a depth equal to kMaxArgDepth is already
        // one level too many.
        auto bounded = [&](int depth, Json::parse_event_t event, Json&) {
            const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
            if (opens && static_cast<size_t>(depth) >= kMaxArgDepth) too_deep = true;
            return !too_deep;
        };
        // The final false turns exceptions off; a syntax error shows up as a discarded value.
        auto j = Json::parse(ss.str(), bounded, false);
        if (!too_deep && !j.is_discarded() && j.is_object()) s->data_ = std::move(j);
    }
    return s;
}

// Returns a copy made under the lock. A stored JSON null is a value, distinct from nullopt for a
// missing key.
std::optional<Json> Store::get(const std::string& key) const {
    std::lock_guard<std::mutex> l(m_);
    auto it = data_.find(key);
    if (it == data_.end()) return std::nullopt;
    return *it;
}

std::vector<std::string> Store::keys() const {
    std::lock_guard<std::mutex> l(m_);
    std::vector<std::string> k;
    for (auto it = data_.begin(); it != data_.end(); ++it) k.push_back(it.key());
    return k;
}

Result<void> Store::set(const std::string& key, Json value) {
    std::lock_guard<std::mutex> l(m_);
    auto it = data_.find(key);
    // An equal value costs no disk write.
    if (it != data_.end() && *it == value) return Ok();
    // Memory changes before the save, so after a write error get() still returns the new value.
    data_[key] = std::move(value);
    return save();
}

Result<void> Store::remove(const std::string& key) {
    std::lock_guard<std::mutex> l(m_);
    if (!data_.contains(key)) return Ok();
    data_.erase(key);
    return save();
}

// Callers must already hold m_; locking it again here would deadlock.
Result<void> Store::save() {
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    // The temporary file sits beside the target, so the rename stays in one folder and replaces
    // the old file in one step.
    auto tmp = path_;
    tmp += ".tmp";
    {
        // The inner scope closes the stream, flushing what is buffered, before the rename.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return Error("cannot write " + tmp.string());
        out << dump_pretty(data_);
        if (!out) return Error("cannot write " + tmp.string());
    }
    std::filesystem::rename(tmp, path_, ec);
    if (ec) return Error("cannot replace " + path_.string() + ": " + ec.message());
    return Ok();
}

// The lock is held while the file is read, so two simultaneous calls for one path get the same
// Store.
std::shared_ptr<Store> StoreRegistry::open(const std::filesystem::path& path) {
    std::lock_guard<std::mutex> l(m_);
    auto& s = stores_[path];
    if (!s) s = Store::open(path);
    return s;
}

// Does not open anything: a path not yet opened here gives null.
std::shared_ptr<Store> StoreRegistry::find(const std::filesystem::path& path) const {
    std::lock_guard<std::mutex> l(m_);
    auto it = stores_.find(path);
    return it == stores_.end() ? nullptr : it->second;
}

}  // namespace corvanta::fw
