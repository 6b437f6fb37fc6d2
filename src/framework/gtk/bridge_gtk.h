#pragma once
// The page's bridge on the GTK side: each view's script messages and their replies, and the
// loopback endpoint that carries large calls and answers with byte arrays.
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>

#include "framework/bridge.h"
#include "framework/gtk/window_gtk.h"

namespace corvanta::fw::gtk {

class Bridge {
public:
    explicit Bridge(WindowList& windows) : windows_(windows) {}
    // Before any view: calls go to `app`, large ones over the endpoint when it starts.
    void start(App& app);
    void stop();
    // The content manager of the view of `w`: its messages reach the app, its local pages get
    // the bridge script. The caller owns the reference.
    WebKitUserContentManager* content_manager(const std::shared_ptr<GtkWin>& w);

private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply, gpointer p);
    std::optional<LoopbackServer::Answer> admit(const LoopbackServer::Head& h);
    void on_bulk(LoopbackServer::Request req, LoopbackServer::Respond respond);

    WindowList& windows_;
    App* app_ = nullptr;
    ParkedAnswers parked_;
    RunningCalls running_;
    std::unique_ptr<LoopbackServer> bulk_;
};

}  // namespace corvanta::fw::gtk
