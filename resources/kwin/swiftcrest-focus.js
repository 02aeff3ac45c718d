// Tells swiftcrest-agent which application is in front. The agent loads this script through
// KWin's scripting interface, with @SERVICE@, @PATH@ and @INTERFACE@ replaced by where it
// listens, and unloads it when it ends.

// KWin 5 hands names over as byte arrays, KWin 6 as strings.
function text(value) {
    if (value === undefined || value === null) return "";
    if (typeof value === "string") return value;
    if (value instanceof ArrayBuffer) {
        var bytes = new Uint8Array(value);
        var result = "";
        for (var i = 0; i < bytes.length; ++i) result += String.fromCharCode(bytes[i]);
        return result;
    }
    return String(value);
}

function report(window) {
    var resourceClass = window ? text(window.resourceClass) : "";
    var resourceName = window ? text(window.resourceName) : "";
    callDBus("@SERVICE@", "@PATH@", "@INTERFACE@", "WindowActivated", resourceClass, resourceName);
}

// KWin 6 names the signal windowActivated, KWin 5 clientActivated.
var activated = workspace.windowActivated || workspace.clientActivated;
activated.connect(report);
report(workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient);
