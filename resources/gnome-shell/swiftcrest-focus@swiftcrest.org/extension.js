/* Tells swiftcrest-agent which application is in front. GNOME Shell keeps the focused window
 * to itself, so this extension publishes it on the session bus: the name
 * org.swiftcrest.FocusReporter, the object /org/swiftcrest/FocusReporter with GetFocused() and
 * the signal FocusChanged, each giving the window's WM class and its application's id. */
const { Gio, GLib, Shell } = imports.gi;

const BUS_NAME = 'org.swiftcrest.FocusReporter';
const OBJECT_PATH = '/org/swiftcrest/FocusReporter';
const INTERFACE = `
<node>
  <interface name="org.swiftcrest.FocusReporter">
    <method name="GetFocused">
      <arg type="s" direction="out" name="wmClass"/>
      <arg type="s" direction="out" name="appId"/>
    </method>
    <signal name="FocusChanged">
      <arg type="s" name="wmClass"/>
      <arg type="s" name="appId"/>
    </signal>
  </interface>
</node>`;

class FocusReporter {
    enable() {
        this._object = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        this._object.export(Gio.DBus.session, OBJECT_PATH);
        this._nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME,
            Gio.BusNameOwnerFlags.NONE, null, null);
        this._focusId = global.display.connect('notify::focus-window', () => this._changed());
    }

    disable() {
        global.display.disconnect(this._focusId);
        Gio.bus_unown_name(this._nameId);
        this._object.unexport();
        this._object = null;
    }

    // The WM class, and the application's id without ".desktop" (both empty when nothing has
    // the focus).
    _focused() {
        const window = global.display.focus_window;
        if (!window)
            return ['', ''];
        const app = Shell.WindowTracker.get_default().get_window_app(window);
        const id = app && app.get_id() ? app.get_id().replace(/\.desktop$/, '') : '';
        return [window.get_wm_class() || '', id];
    }

    GetFocused() {
        return this._focused();
    }

    _changed() {
        this._object.emit_signal('FocusChanged', new GLib.Variant('(ss)', this._focused()));
    }
}

function init() {
    return new FocusReporter();
}
