/* What the app test does to the X display besides clicks and key presses:
 *   x_window close <window id>  asks the window to close the way a window
 *                               manager's close button does (WM_DELETE_WINDOW),
 *                               which the app may refuse;
 *   x_window clipboard          prints the CLIPBOARD selection as UTF-8 text. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int closeWindow(Display* display, Window window) {
  XEvent event = {0};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  return 0;
}

static int printClipboard(Display* display) {
  Window self = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom property = XInternAtom(display, "TARN_TEST_CLIPBOARD", False);
  XConvertSelection(display, clipboard, utf8, property, self, CurrentTime);
  time_t deadline = time(NULL) + 10;
  while (time(NULL) < deadline) {
    if (!XPending(display)) {
      struct timespec pause = {0, 20 * 1000 * 1000};
      nanosleep(&pause, NULL);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != SelectionNotify) continue;
    if (event.xselection.property == None) return 1;  // nobody owns the clipboard
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = NULL;
    XGetWindowProperty(display, self, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                       &data);
    if (data) {
      fwrite(data, 1, count, stdout);
      XFree(data);
    }
    return 0;
  }
  return 1;
}

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "cannot open display\n");
    return 1;
  }
  int status = 2;
  if (argc == 3 && strcmp(argv[1], "close") == 0) {
    status = closeWindow(display, (Window)strtoul(argv[2], NULL, 0));
  } else if (argc == 2 && strcmp(argv[1], "clipboard") == 0) {
    status = printClipboard(display);
  } else {
    fprintf(stderr, "usage: x_window close <window id> | x_window clipboard\n");
  }
  XCloseDisplay(display);
  return status;
}
