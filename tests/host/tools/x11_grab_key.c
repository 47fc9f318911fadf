/* Another X client holding a key: grabs one key on the root window with any modifiers, as a program that
 * owns a system-wide shortcut does, says "held" on stdout and keeps the grab until it is killed.
 * Usage: x11-grab-key KEYSYM (hexadecimal, e.g. ffc5 for F8). */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s KEYSYM-HEX\n", argv[0]);
    return 2;
  }
  xcb_keysym_t keysym = (xcb_keysym_t)strtoul(argv[1], NULL, 16);
  xcb_connection_t* c = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(c)) {
    fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
  if (!codes || codes[0] == XCB_NO_SYMBOL) {
    fprintf(stderr, "no key for keysym %s\n", argv[1]);
    return 1;
  }
  xcb_generic_error_t* error = xcb_request_check(
      c, xcb_grab_key_checked(c, 0, root, XCB_MOD_MASK_ANY, codes[0], XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  if (error) {
    fprintf(stderr, "the grab was refused (error %d)\n", error->error_code);
    return 1;
  }
  printf("held\n");
  fflush(stdout);
  for (;;) pause();
}
