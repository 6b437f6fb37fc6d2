#include "framework/gtk/window_gtk.h"

#include "framework/bridge.h"

namespace corvanta::fw::gtk {

std::shared_ptr<GtkWin> WindowList::find(const std::string& label) {
    std::lock_guard<std::mutex> l(m_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<GtkWin> WindowList::find_by_channel(std::string_view channel) {
    std::lock_guard<std::mutex> l(m_);
    std::shared_ptr<GtkWin> found;
    for (auto& [label, w] : windows_)
        if (same_secret(w->channel_, channel) && w->view_ && !channel.empty()) found = w;
    return found;
}

std::vector<std::string> WindowList::labels() {
    std::lock_guard<std::mutex> l(m_);
    std::vector<std::string> v;
    for (auto& [k, w] : windows_) v.push_back(k);
    return v;
}

void WindowList::add(std::shared_ptr<GtkWin> w) {
    std::lock_guard<std::mutex> l(m_);
    windows_[w->label()] = std::move(w);
}

std::shared_ptr<GtkWin> WindowList::take(const std::string& label) {
    std::lock_guard<std::mutex> l(m_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return nullptr;
    auto w = std::move(it->second);
    windows_.erase(it);
    return w;
}

void WindowList::destroy_all() {
    std::vector<std::shared_ptr<GtkWin>> open;
    {
        std::lock_guard<std::mutex> l(m_);
        for (auto& [label, w] : windows_) open.push_back(w);
    }
    for (auto& w : open)
        if (w->win_) gtk_widget_destroy(GTK_WIDGET(w->win_));
}

}  // namespace corvanta::fw::gtk
