/* For the focus tests: GNOME Shell lets no other program move the focus, so this extension, run
 * only by the tests, activates the window of a given title when asked on the session bus
 * (org.swiftcrest.FocusTest, /org/swiftcrest/FocusTest, Activate(title) -> found). */
const { Gio } = imports.gi;
const Main = imports.ui.main;

const INTERFACE = `
<node>
  <interface name="org.swiftcrest.FocusTest">
    <method name="Activate">
      <arg type="s" direction="in" name="title"/>
      <arg type="b" direction="out" name="found"/>
    </method>
  </interface>
</node>`;

class FocusTestHelper {
    enable() {
        this._object = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this);
        this._object.export(Gio.DBus.session, '/org/swiftcrest/FocusTest');
        this._nameId = Gio.bus_own_name_on_connection(Gio.DBus.session, 'org.swiftcrest.FocusTest',
            Gio.BusNameOwnerFlags.NONE, null, null);
    }

    disable() {
        Gio.bus_unown_name(this._nameId);
        this._object.unexport();
        this._object = null;
    }

    Activate(title) {
        // The shell starts in the overview, where no window has the focus.
        Main.overview.hide();
        for (const actor of global.get_window_actors()) {
            const window = actor.get_meta_window();
            if (window.get_title() === title) {
                Main.activateWindow(window);
                return true;
            }
        }
        return false;
    }
}

function init() {
    return new FocusTestHelper();
}
