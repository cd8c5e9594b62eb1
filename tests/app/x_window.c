/* What the app test does to the X display besides clicks and key presses:
 *   x_window close <window id>  asks the window to close the way a window
 *                               manager's close button does (WM_DELETE_WINDOW),
 *                               which the app may refuse, then waits for its
 *                               answer: prints "open" or "closed";
 *   x_window clipboard          prints the CLIPBOARD selection as UTF-8 text.
 * Each waits for its answer at most WAIT_SECONDS. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { WAIT_SECONDS = 30 };

static time_t deadline;

/* The next event, or 0 once the deadline has passed. */
static int nextEvent(Display* display, XEvent* event) {
  while (!XPending(display)) {
    time_t left = deadline - time(NULL);
    if (left <= 0) return 0;
    struct pollfd connection = {ConnectionNumber(display), POLLIN, 0};
    poll(&connection, 1, (int)left * 1000);
  }
  XNextEvent(display, event);
  return 1;
}

static int ignoreErrors(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0;
}

static void sendProtocol(Display* display, Window window, Atom protocol) {
  XEvent event = {0};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)protocol;
  event.xclient.data.l[1] = CurrentTime;
  event.xclient.data.l[2] = (long)window;
  XSendEvent(display, window, False, NoEventMask, &event);
}

/* The close request, then a ping (_NET_WM_PING). A client reads its events
 * in order, so once the ping comes back the close request has been handled;
 * a window that went away first was closed. */
static int closeWindow(Display* display, Window window) {
  XSetErrorHandler(ignoreErrors);  // the window may be gone before we ask
  Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);  // where the answer goes
  XSelectInput(display, window, StructureNotifyMask);
  sendProtocol(display, window, XInternAtom(display, "WM_DELETE_WINDOW", False));
  sendProtocol(display, window, ping);
  XFlush(display);
  XEvent event;
  while (nextEvent(display, &event)) {
    if (event.type == DestroyNotify && event.xdestroywindow.window == window) {
      puts("closed");
      return 0;
    }
    if (event.type == ClientMessage && event.xclient.window == DefaultRootWindow(display) &&
        (Atom)event.xclient.data.l[0] == ping && (Window)event.xclient.data.l[2] == window) {
      puts("open");
      return 0;
    }
  }
  fprintf(stderr, "no answer to the close request\n");
  return 1;
}

static int printClipboard(Display* display) {
  Window self = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom property = XInternAtom(display, "TARN_TEST_CLIPBOARD", False);
  XConvertSelection(display, clipboard, utf8, property, self, CurrentTime);
  XEvent event;
  while (nextEvent(display, &event)) {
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
  deadline = time(NULL) + WAIT_SECONDS;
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
