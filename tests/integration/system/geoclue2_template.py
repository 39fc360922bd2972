"""A GeoClue 2 double for the location tests: the manager, one client and the
locations it reports. Parameters: "level" (AvailableAccuracyLevel, default 8) and "deny" (Start
refuses with AccessDenied; the mock interface's SetDeny(deny) changes it, as a person
changing the setting). The mock interface's SetLocation(latitude, longitude, accuracy)
makes a new location and reports it to every started client."""

import dbus

from dbusmock import MOCK_IFACE, mockobject

BUS_NAME = "org.freedesktop.GeoClue2"
MAIN_OBJ = "/org/freedesktop/GeoClue2/Manager"
MAIN_IFACE = "org.freedesktop.GeoClue2.Manager"
SYSTEM_BUS = True

CLIENT_IFACE = "org.freedesktop.GeoClue2.Client"
LOCATION_IFACE = "org.freedesktop.GeoClue2.Location"

START = """
if self.Get("org.freedesktop.GeoClue2.Client", "DesktopId") == "":
    raise dbus.exceptions.DBusException("no desktop id", name="org.freedesktop.DBus.Error.AccessDenied")
if objects["/org/freedesktop/GeoClue2/Manager"].geo_deny:
    raise dbus.exceptions.DBusException("refused", name="org.freedesktop.DBus.Error.AccessDenied")
self.Set("org.freedesktop.GeoClue2.Client", "Active", True)
"""


def load(mock, parameters):
    mock.geo_clients = {}
    mock.geo_count = 0
    mock.geo_deny = bool(parameters.get("deny", False))
    mock.AddProperties(MAIN_IFACE, {
        "InUse": False,
        "AvailableAccuracyLevel": dbus.UInt32(parameters.get("level", 8)),
    })


@dbus.service.method(MAIN_IFACE, in_signature="", out_signature="o")
def GetClient(self):
    # One caller per test: every call gets the same client.
    if "caller" in self.geo_clients:
        return dbus.ObjectPath(self.geo_clients["caller"])
    path = f"/org/freedesktop/GeoClue2/Client/{len(self.geo_clients) + 1}"
    self.AddObject(path, CLIENT_IFACE, {
        "Location": dbus.ObjectPath("/"),
        "DistanceThreshold": dbus.UInt32(0),
        "TimeThreshold": dbus.UInt32(0),
        "DesktopId": "",
        "RequestedAccuracyLevel": dbus.UInt32(0),
        "Active": False,
    }, [
        ("Start", "", "", START),
        ("Stop", "", "", 'self.Set("org.freedesktop.GeoClue2.Client", "Active", False)'),
    ])
    self.geo_clients["caller"] = path
    return dbus.ObjectPath(path)


@dbus.service.method(MOCK_IFACE, in_signature="b", out_signature="")
def SetDeny(self, deny):
    self.geo_deny = bool(deny)


@dbus.service.method(MOCK_IFACE, in_signature="ddd", out_signature="")
def SetLocation(self, latitude, longitude, accuracy):
    self.geo_count += 1
    path = f"/org/freedesktop/GeoClue2/Location/{self.geo_count}"
    self.AddObject(path, LOCATION_IFACE, {
        "Latitude": dbus.Double(latitude),
        "Longitude": dbus.Double(longitude),
        "Accuracy": dbus.Double(accuracy),
        "Altitude": dbus.Double(0),
        "Speed": dbus.Double(-1),
        "Heading": dbus.Double(-1),
        "Description": "",
        "Timestamp": dbus.Struct((dbus.UInt64(1794301200), dbus.UInt64(250000)), signature="tt"),
    }, [])
    for client_path in self.geo_clients.values():
        client = mockobject.objects[client_path]
        if not client.Get(CLIENT_IFACE, "Active"):
            continue
        old = client.Get(CLIENT_IFACE, "Location")
        client.Set(CLIENT_IFACE, "Location", dbus.ObjectPath(path))
        client.EmitSignal(CLIENT_IFACE, "LocationUpdated", "oo", [dbus.ObjectPath(old), dbus.ObjectPath(path)])
