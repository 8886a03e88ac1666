import QtQuick
import SvCameraUpdateContext 1.0

// A stand-in main window for the process tests. What it does is chosen by
// the environment option "test.mode" (set through VISTRELFWUPDATE_ENV):
//   "close"   - closes itself shortly after start, as the system close
//               button would, so a second start has to show it again;
//   "restart" - on its first run stores a setting and restarts; the new
//               process logs that it runs (with the platform, the layout
//               direction and its arguments, which Qt takes some of) and
//               quits. A process still there soon after asking for the
//               restart says so and quits.
Window {
    id: _self

    width: 480
    height: 404
    visible: true
    title: "VistrelFWUpdate"

    readonly property string mode: String(SvCameraUpdateContext.env("test.mode") || "")

    onVisibilityChanged: console.warn("[TEST] visibility " + _self.visibility)

    Timer {
        interval: 200
        running: _self.mode === "close"
        onTriggered: {
            console.warn("[TEST] closing")
            _self.close()
        }
    }

    Timer {
        interval: 100
        running: _self.mode === "restart"
        onTriggered: {
            if (SvCameraUpdateContext.setting("test.restarted", "") === "") {
                SvCameraUpdateContext.setSetting("test.restarted", "yes")
                console.warn("[TEST] restarting")
                SvCameraUpdateContext.restartApplication()
                _stayed.start()
            } else {
                console.warn("[TEST] restarted platform=" + Qt.platform.pluginName
                             + " direction=" + Qt.application.layoutDirection
                             + " args=" + Qt.application.arguments.slice(1).join(" "))
                Qt.quit()
            }
        }
    }

    Timer {
        id: _stayed
        interval: 1500
        onTriggered: {
            console.warn("[TEST] stayed")
            Qt.quit()
        }
    }
}
