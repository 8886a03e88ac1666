import QtQuick
import QtTest
import SvCameraUpdateContext 1.0
import SvMediaDevices 1.0
import VFUTestSupport 1.0

// The program's five QML types as the documents see them.
Item {
    id: _root

    TestCase {
        name: "Registration"

        function create(source) {
            try {
                return Qt.createQmlObject(source, _root, "registration");
            } catch (error) {
                return null;
            }
        }

        function test_singletonsAreTheProgramsObjects() {
            verify(TestSupport.isProgramContext(SvCameraUpdateContext));
            verify(TestSupport.isProgramCameraList(SvMediaDevices));
            // Another document sees the same objects.
            const other = create("import QtQml; import SvMediaDevices 1.0; import SvCameraUpdateContext 1.0; "
                                 + "QtObject { property var list: SvMediaDevices; property var context: SvCameraUpdateContext }");
            verify(other);
            verify(other.list === SvMediaDevices);
            verify(other.context === SvCameraUpdateContext);
            other.destroy();
        }

        function test_imports_data() {
            return [
                { tag: "flashing tool", source: "import SvCameraFirmwareUpdateTool 1.0; SvCameraFirmwareUpdateTool {}", ok: true },
                { tag: "update object", source: "import SvCameraFirmwareOTAUpdate 1.0; SvCameraFirmwareOTAUpdate {}", ok: true },
                { tag: "shape item", source: "import SvCameraUpdate.Controls 1.0; VFURectShape {}", ok: true },
                { tag: "shape item, unversioned import", source: "import SvCameraUpdate.Controls; VFURectShape { topLeftRadius: 4 }", ok: true },
                { tag: "context cannot be made", source: "import SvCameraUpdateContext 1.0; SvCameraUpdateContext {}", ok: false },
                { tag: "camera list cannot be made", source: "import SvMediaDevices 1.0; SvMediaDevices {}", ok: false },
                { tag: "flashing tool 2.0", source: "import SvCameraFirmwareUpdateTool 2.0; SvCameraFirmwareUpdateTool {}", ok: false },
                { tag: "update object 2.0", source: "import SvCameraFirmwareOTAUpdate 2.0; SvCameraFirmwareOTAUpdate {}", ok: false },
                { tag: "shape item 2.0", source: "import SvCameraUpdate.Controls 2.0; VFURectShape {}", ok: false },
                { tag: "context 0.9", source: "import QtQml; import SvCameraUpdateContext 0.9; QtObject {}", ok: false },
                { tag: "camera list 2.0", source: "import QtQml; import SvMediaDevices 2.0; QtObject {}", ok: false },
            ];
        }

        function test_imports(data) {
            const object = create(data.source);
            compare(!!object, data.ok);
            if (object)
                object.destroy();
        }

        function test_enumerationsReachTheDocuments() {
            const tool = create("import SvCameraFirmwareUpdateTool 1.0; SvCameraFirmwareUpdateTool {}");
            const update = create("import SvCameraFirmwareOTAUpdate 1.0; SvCameraFirmwareOTAUpdate {}");
            verify(tool && update);
            // The tool's own enumerations, and the update base's names through the derived type.
            const names = create("import QtQml; import SvCameraFirmwareUpdateTool 1.0; import SvCameraFirmwareOTAUpdate 1.0; QtObject { "
                                 + "property var values: [SvCameraFirmwareUpdateTool.ErrorDevieseMissing, SvCameraFirmwareUpdateTool.TypeUpdate, "
                                 + "SvCameraFirmwareOTAUpdate.DownloadErrorAborted, SvCameraFirmwareOTAUpdate.StatusNewVersionDownloaded, "
                                 + "SvCameraFirmwareOTAUpdate.StatusNetworkError, SvCameraFirmwareOTAUpdate.StatusOtherError] }");
            verify(names);
            compare(names.values, [3, 1, -901, 3, 4, 6]);
            names.destroy();
            tool.destroy();
            update.destroy();
        }
    }
}
