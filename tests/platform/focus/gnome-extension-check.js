// Runs the GNOME Shell extension against a stand-in of the Shell's imports and display, and
// checks what it publishes on the session bus. Exits non-zero on the first difference.
const assert = require('assert');
const fs = require('fs');
const vm = require('vm');

const source = fs.readFileSync(process.argv[2], 'utf8');
const bus = { exported: null, signals: [], owned: null };
const display = {
    focus_window: null,
    handlers: new Map(),
    next: 1,
    connect(signal, handler) { const id = this.next++; this.handlers.set(id, { signal, handler }); return id; },
    disconnect(id) { this.handlers.delete(id); },
    focus(window) { this.focus_window = window; for (const { signal, handler } of this.handlers.values()) if (signal === 'notify::focus-window') handler(); },
};
const gi = {
    Gio: {
        DBus: { session: 'session' },
        BusNameOwnerFlags: { NONE: 0 },
        DBusExportedObject: {
            wrapJSObject(xml, object) {
                assert.match(xml, /interface name="org.swiftcrest.FocusReporter"/);
                return {
                    export(connection, path) { bus.exported = { connection, path, object }; },
                    unexport() { bus.exported = null; },
                    emit_signal(name, variant) { bus.signals.push([name, variant.signature, variant.value]); },
                };
            },
        },
        bus_own_name_on_connection(connection, name) { bus.owned = name; return 7; },
        bus_unown_name(id) { assert.strictEqual(id, 7); bus.owned = null; },
    },
    GLib: { Variant: class { constructor(signature, value) { this.signature = signature; this.value = value; } } },
    Shell: { WindowTracker: { get_default: () => ({ get_window_app: (window) => window.app }) } },
};
// Values made inside the extension's context carry that context's Array: compared as data.
const plain = (value) => JSON.parse(JSON.stringify(value));
const window = (wmClass, appId) => ({ get_wm_class: () => wmClass, app: appId === null ? null : { get_id: () => appId } });

const context = { imports: { gi }, global: { display } };
vm.runInNewContext(source + '\nthis.extension = init();', context);
const extension = context.extension;

extension.enable();
assert.strictEqual(bus.owned, 'org.swiftcrest.FocusReporter');
assert.strictEqual(bus.exported.path, '/org/swiftcrest/FocusReporter');
assert.deepStrictEqual(plain(bus.exported.object.GetFocused()), ['', '']);

display.focus(window('firefox', 'firefox.desktop'));
display.focus(window('steam_app_42', null));
display.focus(null);
assert.deepStrictEqual(plain(bus.signals), [
    ['FocusChanged', '(ss)', ['firefox', 'firefox']],
    ['FocusChanged', '(ss)', ['steam_app_42', '']],
    ['FocusChanged', '(ss)', ['', '']],
]);

extension.disable();
assert.strictEqual(bus.owned, null);
assert.strictEqual(bus.exported, null);
assert.strictEqual(display.handlers.size, 0);
