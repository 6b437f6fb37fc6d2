/*
 * Turns on media capture for a web view and answers its permission requests on the spot. The
 * signal handler sorts a request into a kind, then passes the window's label, the view's current
 * address and the kind to grant_media_request, whose answer allows or denies it.
 */
#include "framework/gtk/permissions_gtk.h"

#include <webkit2/webkit2.h>

#include <string>

#include "framework/context.h"
#include "framework/gtk/gtk_thread.h"

namespace corvanta::fw::gtk {

// Media capture is on in every view; whether a request is granted is decided per request by
// the window and the page that asks.
void answer_permission_requests(WebKitWebView* view, const std::string& label) {
    webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(view), TRUE);
    connect_owned(view, "permission-request", G_CALLBACK(+[](WebKitWebView* v, WebKitPermissionRequest* r,
                                                             gpointer p) -> gboolean {
        MediaRequest kind = MediaRequest::Other;
        if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(r)) {
            auto* m = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(r);
            bool audio = webkit_user_media_permission_is_for_audio_device(m);
            bool video = webkit_user_media_permission_is_for_video_device(m);
            // One request can ask for several devices, so the order decides: display, then camera,
            // then microphone. Asking for audio and video together counts as Camera.
            if (webkit_user_media_permission_is_for_display_device(m)) kind = MediaRequest::Display;
            else if (video) kind = MediaRequest::Camera;
            else if (audio) kind = MediaRequest::Microphone;
        }
        const char* uri = webkit_web_view_get_uri(v);
        if (grant_media_request(*static_cast<std::string*>(p), uri ? uri : "", kind))
            webkit_permission_request_allow(r);
        else
            webkit_permission_request_deny(r);
        // TRUE tells WebKit the request is handled, so its default handler does not run.
        return TRUE;
    }), new std::string(label));
}

}  // namespace corvanta::fw::gtk
