#!/usr/bin/python3
"""Doubles of the desktop's D-Bus services for the window tests, and a reader of what the shell
shows on the bus.

    desktop_bus.py watcher RECORD     a status-notifier watcher; each registration is one JSON
                                      line in RECORD ({"sender", "path"})
    desktop_bus.py watcher-flap RECORD COUNT
                                      the same watcher, which first comes and goes COUNT times
                                      (on the bus for 20 ms, then off it for 20 ms), then stays;
                                      RECORD.done is made once it stays
    desktop_bus.py layout SENDER PATH the tray item's menu and label, as JSON
    desktop_bus.py tray-click SENDER PATH LABEL
    desktop_bus.py gtk-menus NAME PATH      the lines of an exported GMenu, as JSON
    desktop_bus.py gtk-activate NAME PATH ACTION
    desktop_bus.py notify-calls       the notification daemon double's Notify and CloseNotification calls
    desktop_bus.py notify-click ID KEY
    desktop_bus.py notify-storm ROUNDS ID...  ActionInvoked "default" for each id in turn, ROUNDS times
    desktop_bus.py notify-storm-tokens ROUNDS ID...
                                      the same, each click after an ActivationToken for it, as
                                      GNOME's server sends them; the last token, as JSON
    desktop_bus.py ping NAME          a round trip to NAME's connection, which its bus thread
                                      answers: what was sent to it before is in its queue
    desktop_bus.py main-sync NAME PATH
                                      a call that NAME's main loop answers (org.gtk.Actions.List):
                                      what was sent to it before has been handled
    desktop_bus.py badge-listener RECORD   each launcher-entry Update signal as one JSON line
    desktop_bus.py startup-listener RECORD each startup-notification message the X display's
                                      clients broadcast (a window handed an activation token says
                                      "remove: ID=..."), as one JSON line {"message"} in RECORD
    desktop_bus.py portal SCHEME [read-only]
                                      the settings portal with org.freedesktop.appearance
                                      color-scheme SCHEME (1 dark, 2 light); "read-only" serves
                                      only Read, as portals before version 2 do
    desktop_bus.py portal-set SCHEME  the portal double changes its scheme and tells it
    desktop_bus.py portal-flap COUNT SCHEME
                                      the portal double tells COUNT changes, the two schemes in
                                      turn, as fast as it can, the last one SCHEME
    desktop_bus.py has-item NAME PATH whether NAME serves a status-notifier item at PATH
    desktop_bus.py atspi APP          the accessible tree of the application named APP, as JSON
    desktop_bus.py stalling-notifications RECORD
                                      a notification server that holds every Notify answer until
                                      the file RECORD.release exists; each call and each answer
                                      is one JSON line in RECORD
"""

import os

import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"
APPEARANCE = "org.freedesktop.appearance"
NOTIFICATIONS = "org.freedesktop.Notifications"
MOCK = "org.freedesktop.DBus.Mock"


def plain(value):
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Struct):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64, dbus.Byte)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    return value


class Watcher(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.record = record
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = service if service.startswith("/") else "/StatusNotifierItem"
        self.items.append(f"{sender}{path}")
        with open(self.record, "a", encoding="utf-8") as out:
            out.write(json.dumps({"sender": str(sender), "path": str(path)}) + "\n")
        self.StatusNotifierItemRegistered(f"{sender}{path}")

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }


def watcher(record):
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    served = Watcher(bus, record)
    name = dbus.service.BusName(WATCHER, bus)
    served.StatusNotifierHostRegistered()
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name


def watcher_flap(record, count):
    import time

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    served = Watcher(bus, record)
    loop = GLib.MainLoop()
    context = loop.get_context()

    def spin(seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if not context.iteration(False):
                time.sleep(0.002)

    for _ in range(int(count)):
        bus.request_name(WATCHER)
        served.StatusNotifierHostRegistered()
        spin(0.02)
        bus.release_name(WATCHER)
        spin(0.02)
    name = dbus.service.BusName(WATCHER, bus)
    served.StatusNotifierHostRegistered()
    with open(record + ".done", "w", encoding="utf-8") as done:
        done.write("staying\n")
    loop.run()
    del name


def menu_of(bus, sender, path):
    item = bus.get_object(sender, path)
    menu_path = item.Get("org.kde.StatusNotifierItem", "Menu", dbus_interface=dbus.PROPERTIES_IFACE)
    return item, bus.get_object(sender, menu_path)


def layout(sender, path):
    bus = dbus.SessionBus()
    item, menu = menu_of(bus, sender, path)
    revision, (_, _, children) = menu.GetLayout(0, -1, ["label", "enabled", "type", "visible"],
                                                dbus_interface="com.canonical.dbusmenu")
    lines = []
    for child in children:
        cid, props, _ = child
        props = plain(props)
        if not props.get("visible", True):
            continue
        if props.get("type") == "separator":
            lines.append({"separator": True})
        else:
            lines.append({"id": int(cid), "label": props.get("label", ""), "enabled": props.get("enabled", True)})
    properties = plain(item.GetAll("org.kde.StatusNotifierItem", dbus_interface=dbus.PROPERTIES_IFACE))
    print(json.dumps({"revision": int(revision), "lines": lines, "label": properties.get("XAyatanaLabel", ""),
                      "id": properties.get("Id", ""), "title": properties.get("Title", ""),
                      "icon": properties.get("IconName", ""), "icon_path": properties.get("IconThemePath", "")}))


def tray_click(sender, path, label):
    bus = dbus.SessionBus()
    _, menu = menu_of(bus, sender, path)
    _, (_, _, children) = menu.GetLayout(0, -1, ["label"], dbus_interface="com.canonical.dbusmenu")
    for cid, props, _ in children:
        if plain(props).get("label") == label:
            menu.Event(cid, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                       dbus_interface="com.canonical.dbusmenu")
            print(json.dumps({"clicked": int(cid)}))
            return
    print(json.dumps({"clicked": None}))


def gtk_menus(name, path):
    bus = dbus.SessionBus()
    menus = bus.get_object(name, path)
    groups = {}
    wanted = list(range(0, 64))
    for group, menu, items in menus.Start(dbus.Array(wanted, signature="u"), dbus_interface="org.gtk.Menus"):
        groups[(int(group), int(menu))] = [plain(i) for i in items]
    menus.End(dbus.Array(wanted, signature="u"), dbus_interface="org.gtk.Menus")

    def expand(key):
        out = []
        for item in groups.get(key, []):
            if ":section" in item:
                out.append({"section": expand(tuple(item[":section"]))})
            elif ":submenu" in item:
                out.append({"label": item.get("label", ""), "submenu": expand(tuple(item[":submenu"]))})
            else:
                out.append({k: v for k, v in item.items()})
        return out

    print(json.dumps(expand((0, 0))))


def gtk_activate(name, path, action):
    bus = dbus.SessionBus()
    bus.get_object(name, path).Activate(action, dbus.Array([], signature="v"), dbus.Dictionary({}, signature="sv"),
                                        dbus_interface="org.gtk.Actions")
    print(json.dumps({"activated": action}))


def notify_calls():
    bus = dbus.SessionBus()
    mock = bus.get_object(NOTIFICATIONS, "/org/freedesktop/Notifications")
    calls = []
    for _, method, args in mock.GetCalls(dbus_interface=MOCK):
        if method in ("Notify", "CloseNotification"):
            calls.append({"method": str(method), "args": plain(args)})
    print(json.dumps(calls))


def notify_click(nid, key):
    bus = dbus.SessionBus()
    mock = bus.get_object(NOTIFICATIONS, "/org/freedesktop/Notifications")
    mock.EmitSignal(NOTIFICATIONS, "ActionInvoked", "us", [dbus.UInt32(int(nid)), key], dbus_interface=MOCK)
    print(json.dumps({"clicked": int(nid)}))


def notify_storm(rounds, *ids):
    bus = dbus.SessionBus()
    mock = bus.get_object(NOTIFICATIONS, "/org/freedesktop/Notifications")
    sent = 0
    for _ in range(int(rounds)):
        for nid in ids:
            mock.EmitSignal(NOTIFICATIONS, "ActionInvoked", "us", [dbus.UInt32(int(nid)), "default"],
                            dbus_interface=MOCK)
            sent += 1
    print(json.dumps({"sent": sent}))


def notify_storm_tokens(rounds, *ids):
    bus = dbus.SessionBus()
    mock = bus.get_object(NOTIFICATIONS, "/org/freedesktop/Notifications")
    sent, token = 0, ""
    for _ in range(int(rounds)):
        for nid in ids:
            sent += 1
            # The form GNOME's shell gives on X11: a startup id whose end tells the click's time.
            token = f"gnome-shell/se.quellmark.tovraapp/{os.getpid()}-{sent}-test_TIME{sent}"
            mock.EmitSignal(NOTIFICATIONS, "ActivationToken", "us", [dbus.UInt32(int(nid)), token], dbus_interface=MOCK)
            mock.EmitSignal(NOTIFICATIONS, "ActionInvoked", "us", [dbus.UInt32(int(nid)), "default"],
                            dbus_interface=MOCK)
    print(json.dumps({"sent": sent, "last": token}))


def ping(name):
    bus = dbus.SessionBus()
    bus.get_object(name, "/").Ping(dbus_interface="org.freedesktop.DBus.Peer", timeout=120)
    print(json.dumps({"pinged": name}))


def main_sync(name, path):
    bus = dbus.SessionBus()
    actions = bus.get_object(name, path).List(dbus_interface="org.gtk.Actions", timeout=600)
    print(json.dumps({"actions": len(actions)}))


def badge_listener(record):
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()

    def heard(uri, properties):
        with open(record, "a", encoding="utf-8") as out:
            out.write(json.dumps({"uri": str(uri), "properties": plain(properties)}) + "\n")

    bus.add_signal_receiver(heard, signal_name="Update", dbus_interface="com.canonical.Unity.LauncherEntry")
    # Tells the test that the match rule is in place.
    bus.request_name("se.quellmark.test.BadgeListener")
    GLib.MainLoop().run()


def startup_listener(record):
    """Listens on the X display's root window, where startup-notification messages are broadcast
    in 20-byte pieces: a _NET_STARTUP_INFO_BEGIN piece, then _NET_STARTUP_INFO pieces, up to a NUL,
    each message from a window of its own."""
    import ctypes
    import select

    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x11.XPending.argtypes = [ctypes.c_void_p]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]  # a union, aligned as its longs

    class Event(ctypes.Union):
        _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = x11.XOpenDisplay(None)
    if not display:
        raise SystemExit("no X display")
    begin = x11.XInternAtom(display, b"_NET_STARTUP_INFO_BEGIN", 0)
    more = x11.XInternAtom(display, b"_NET_STARTUP_INFO", 0)
    x11.XSelectInput(display, x11.XDefaultRootWindow(display), 1 << 22)  # PropertyChangeMask
    x11.XFlush(display)
    print("ready", flush=True)
    pieces = {}
    event = Event()
    client_message = 33
    while True:
        while x11.XPending(display):
            x11.XNextEvent(display, ctypes.byref(event))
            if event.client.type != client_message or event.client.message_type not in (begin, more):
                continue
            data = bytes(event.client.data)[:20]
            window = event.client.window
            if event.client.message_type == begin:
                pieces[window] = b""
            if window not in pieces:
                continue
            pieces[window] += data
            if b"\0" in pieces[window]:
                message = pieces.pop(window).split(b"\0", 1)[0].decode("utf-8", "replace")
                with open(record, "a", encoding="utf-8") as out:
                    out.write(json.dumps({"message": message}) + "\n")
        select.select([x11.XConnectionNumber(display)], [], [], 1.0)


class StallingServer(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.record = record
        self.held = []
        self.next_id = 41
        GLib.timeout_add(50, self.release_when_told)

    def note(self, entry):
        with open(self.record, "a", encoding="utf-8") as out:
            out.write(json.dumps(entry) + "\n")

    @dbus.service.method(NOTIFICATIONS, in_signature="susssasa{sv}i", out_signature="u",
                         async_callbacks=("answer", "fail"))
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout, answer=None, fail=None):
        self.note({"method": "Notify", "replaces": int(replaces), "summary": str(summary)})
        self.held.append((answer, int(replaces)))
        self.release_when_told()

    @dbus.service.method(NOTIFICATIONS, in_signature="u")
    def CloseNotification(self, nid):
        self.note({"method": "CloseNotification", "id": int(nid)})

    @dbus.service.method(NOTIFICATIONS, out_signature="as")
    def GetCapabilities(self):
        return ["body", "actions"]

    @dbus.service.method(NOTIFICATIONS, out_signature="ssss")
    def GetServerInformation(self):
        return ("stalling", "test", "1", "1.2")

    def release_when_told(self):
        if os.path.exists(self.record + ".release"):
            for answer, replaces in self.held:
                nid = replaces or self.next_id
                if not replaces:
                    self.next_id += 1
                self.note({"answered": nid})
                answer(dbus.UInt32(nid))
            self.held = []
        return True


def stalling_notifications(record):
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    served = StallingServer(bus, record)
    name = dbus.service.BusName(NOTIFICATIONS, bus)
    GLib.MainLoop().run()
    del name, served


class Portal(dbus.service.Object):
    """The settings portal, as far as the app reads it; SetScheme is the test's own."""

    def __init__(self, bus, scheme, read_one):
        super().__init__(bus, PORTAL_PATH)
        self.scheme = scheme
        self.read_one = read_one

    def value(self):
        return dbus.UInt32(self.scheme, variant_level=1)

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        if (namespace, key) != (APPEARANCE, "color-scheme"):
            raise dbus.exceptions.DBusException("no such setting", name="org.freedesktop.portal.Error.NotFound")
        # Read wraps the value in a second variant.
        return dbus.UInt32(self.scheme, variant_level=2)

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def ReadOne(self, namespace, key):
        if not self.read_one:
            raise dbus.exceptions.DBusException("No such method", name="org.freedesktop.DBus.Error.UnknownMethod")
        if (namespace, key) != (APPEARANCE, "color-scheme"):
            raise dbus.exceptions.DBusException("no such setting", name="org.freedesktop.portal.Error.NotFound")
        return self.value()

    @dbus.service.signal(SETTINGS, signature="ssv")
    def SettingChanged(self, namespace, key, value):
        pass

    @dbus.service.method("se.quellmark.test.Portal", in_signature="u")
    def SetScheme(self, scheme):
        self.scheme = int(scheme)
        self.SettingChanged(APPEARANCE, "color-scheme", self.value())

    @dbus.service.method("se.quellmark.test.Portal", in_signature="uu")
    def Flap(self, count, last):
        other = 1 if int(last) == 2 else 2
        for n in range(int(count)):
            self.scheme = int(last) if (int(count) - n) % 2 == 1 else other
            self.SettingChanged(APPEARANCE, "color-scheme", self.value())


def portal(scheme, mode=""):
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    served = Portal(bus, int(scheme), mode != "read-only")
    name = dbus.service.BusName(PORTAL, bus)
    GLib.MainLoop().run()
    del name, served


def portal_set(scheme):
    bus = dbus.SessionBus()
    bus.get_object(PORTAL, PORTAL_PATH).SetScheme(dbus.UInt32(int(scheme)), dbus_interface="se.quellmark.test.Portal")
    print(json.dumps({"scheme": int(scheme)}))


def portal_flap(count, scheme):
    bus = dbus.SessionBus()
    bus.get_object(PORTAL, PORTAL_PATH).Flap(dbus.UInt32(int(count)), dbus.UInt32(int(scheme)),
                                             dbus_interface="se.quellmark.test.Portal", timeout=600)
    print(json.dumps({"flapped": int(count)}))


def has_item(name, path):
    bus = dbus.SessionBus()
    try:
        xml = bus.get_object(name, path).Introspect(dbus_interface="org.freedesktop.DBus.Introspectable")
    except dbus.exceptions.DBusException:
        xml = ""
    print(json.dumps({"item": "org.kde.StatusNotifierItem" in str(xml)}))


def atspi(app_name):
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    def node(accessible, depth):
        states = accessible.get_state_set()
        entry = {"role": accessible.get_role_name(), "name": accessible.get_name() or ""}
        if states.contains(Atspi.StateType.SHOWING):
            entry["showing"] = True
        if depth < 40:
            children = [accessible.get_child_at_index(i) for i in range(accessible.get_child_count())]
            entry["children"] = [node(child, depth + 1) for child in children if child is not None]
        return entry

    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == app_name:
            print(json.dumps(node(app, 0)))
            return
    print(json.dumps(None))


def main():
    command, args = sys.argv[1], sys.argv[2:]
    handlers = {"watcher": watcher, "watcher-flap": watcher_flap, "layout": layout, "tray-click": tray_click, "gtk-menus": gtk_menus,
                "gtk-activate": gtk_activate, "notify-calls": notify_calls, "notify-click": notify_click,
                "notify-storm": notify_storm, "notify-storm-tokens": notify_storm_tokens, "ping": ping,
                "main-sync": main_sync, "portal-flap": portal_flap,
                "badge-listener": badge_listener, "startup-listener": startup_listener, "stalling-notifications": stalling_notifications,
                "portal": portal, "portal-set": portal_set, "has-item": has_item, "atspi": atspi}
    handlers[command](*args)


if __name__ == "__main__":
    main()
