# A stand-in for the desktop's notification service
# (org.freedesktop.Notifications on the session bus): each notification is
# written to LOG as one JSON line (application, summary, body, actions,
# hints' names, timeout) and answered at once as a user would: ANSWER
# "close" dismisses it, any other ANSWER invokes that action and then closes
# it, as services do. READY is created once the name is owned.
# Usage: notification_service.py LOG READY ANSWER
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

LOG, READY, ANSWER = sys.argv[1], sys.argv[2], sys.argv[3]
INTERFACE = "org.freedesktop.Notifications"


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.last_id = 0

    @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, icon, summary, body, actions, hints, timeout):
        self.last_id += 1
        with open(LOG, "a") as log:
            log.write(json.dumps({"application": str(app_name), "summary": str(summary), "body": str(body),
                                  "actions": [str(a) for a in actions], "hints": sorted(str(h) for h in hints),
                                  "timeout": int(timeout)}) + "\n")
        GLib.idle_add(self.answer, dbus.UInt32(self.last_id))
        return self.last_id

    def answer(self, id):
        if ANSWER != "close":
            self.ActionInvoked(id, ANSWER)
        self.NotificationClosed(id, dbus.UInt32(2))
        return False

    @dbus.service.method(INTERFACE, out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(INTERFACE, out_signature="ssss")
    def GetServerInformation(self):
        return ["stand-in", "quillet tests", "1", "1.2"]

    @dbus.service.signal(INTERFACE, signature="uu")
    def NotificationClosed(self, id, reason):
        pass

    @dbus.service.signal(INTERFACE, signature="us")
    def ActionInvoked(self, id, action_key):
        pass


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName(INTERFACE, bus)
service = Notifications(bus)
open(READY, "w").close()
GLib.MainLoop().run()
