#pragma once
// Media permission answers of a web view.
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace corvanta::fw::gtk {

// Turns on media capture in `view` and answers its permission requests: the microphone for the
// local pages of the window "main" only, everything else refused.
void answer_permission_requests(WebKitWebView* view, const std::string& window_label);

}  // namespace corvanta::fw::gtk
