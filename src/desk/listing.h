// The information screen (kel_reqi.ans until Enter) and the request listing (the first 100
// lines of kel_req.req, twenty to a page, between a title bar and a prompt bar).
#pragma once

namespace desk {

// More requests follow the page shown.
extern bool listing_more;
// Program start: no listing shown.
void init_listing();

// The sub-screens are kept out of the menu's frame (not inlined into it): their locals would
// otherwise stay in the stack a node holds while it waits at the menu.
[[gnu::noinline]] void show_info_screen();
[[gnu::noinline]] void list_requests();

}  // namespace desk
