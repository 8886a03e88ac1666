pragma Singleton
import QtQml

// What a flashing page is about: the downloaded update image or the
// factory image carried in the resources.
QtObject {
    id: _self

    enum UpdateAction {
        ActionUpgrade = 0,
        ActionReset = 1
    }
}
