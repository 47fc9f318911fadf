/* x11-close WINDOW-ID: asks a window to close the way a window manager does (WM_DELETE_WINDOW), for tests
   that run under Xvfb with no window manager. It waits for the server to take the request before it goes:
   a client that sends and disconnects at once can lose its request on a busy server, and the window then
   never hears that it should close. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xcb/xcb.h>

static xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
  xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
  free(r);
  return a;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: x11-close WINDOW-ID\n");
    return 2;
  }
  xcb_connection_t* c = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(c)) {
    fprintf(stderr, "x11-close: cannot open the display\n");
    return 1;
  }
  xcb_window_t window = (xcb_window_t)strtoul(argv[1], NULL, 0);
  xcb_client_message_event_t ev;
  memset(&ev, 0, sizeof ev);
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = window;
  ev.type = atom(c, "WM_PROTOCOLS");
  ev.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
  ev.data.data32[1] = XCB_CURRENT_TIME;
  xcb_generic_error_t* error =
      xcb_request_check(c, xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT, (const char*)&ev));
  int code = 0;
  if (error) {
    fprintf(stderr, "x11-close: the server refused the request (X error %d)\n", error->error_code);
    free(error);
    code = 1;
  }
  xcb_disconnect(c);
  return code;
}
