// Runs the KWin script as KWin (5 or 6, the second argument) would, against a stand-in of its
// scripting API, and checks what it calls over D-Bus. Exits non-zero on the first difference.
const assert = require('assert');
const fs = require('fs');
const vm = require('vm');

const script = fs.readFileSync(process.argv[2], 'utf8');
const kwin = process.argv[3];
const bytes = (text) => new TextEncoder().encode(text).buffer;
// KWin 5 hands names over as byte arrays, KWin 6 as strings.
const window = (resourceClass, resourceName) =>
    kwin === '5' ? { resourceClass: bytes(resourceClass), resourceName: bytes(resourceName) }
                 : { resourceClass, resourceName };
const activated = { handlers: [], connect(f) { this.handlers.push(f); }, emit(w) { this.handlers.forEach((h) => h(w)); } };
const workspace = {};
if (kwin === '5') {
    workspace.clientActivated = activated;
    workspace.activeClient = window('konsole', 'konsole');
} else {
    workspace.windowActivated = activated;
    workspace.activeWindow = window('org.kde.konsole', 'konsole');
}
const calls = [];
vm.runInNewContext(script, { workspace, ArrayBuffer, callDBus: (...args) => calls.push(args) });
activated.emit(window('steam_app_42', 'Steam'));
activated.emit(null);

const call = (resourceClass, resourceName) =>
    [':1.42', '/org/swiftcrest/Focus', 'org.swiftcrest.Focus', 'WindowActivated', resourceClass, resourceName];
assert.deepStrictEqual(calls, [
    call(kwin === '5' ? 'konsole' : 'org.kde.konsole', 'konsole'),
    call('steam_app_42', 'Steam'),
    call('', ''),
]);
