"""Closes an X window as a window manager's close button does: a
WM_DELETE_WINDOW message to the client that owns it. Argument: the window's
id, as xdotool prints it. Used where the test's X server runs no window
manager."""
import sys

from Xlib import X, display, protocol

screen = display.Display()
window = screen.create_resource_object("window", int(sys.argv[1]))
message = protocol.event.ClientMessage(
    window=window, client_type=screen.intern_atom("WM_PROTOCOLS"),
    data=(32, [screen.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
window.send_event(message, event_mask=0)
screen.flush()
