.pragma library

// Depth-first search through visual children for the first visible item
// that satisfies `predicate`.
function findItem(item, predicate) {
    if (!item)
        return null;
    if (item.visible !== false && predicate(item))
        return item;
    const children = item.children || [];
    for (let i = 0; i < children.length; ++i) {
        const found = findItem(children[i], predicate);
        if (found)
            return found;
    }
    // Controls keep their parts (content item, popup, delegates) as children
    // of the control too, so the search above already reaches them.
    return null;
}

// The first visible item with the object name `name`.
function findNamed(root, name) {
    return findItem(root, (item) => item.objectName === name);
}

// A plain text item (not a button) showing exactly `text`.
function findText(root, text) {
    return findItem(root, (item) => item.text === text && item.clicked === undefined);
}

// A button whose text is exactly `text`.
function findButton(root, text) {
    return findItem(root, (item) => item.text === text && item.clicked !== undefined && item.checkable !== undefined);
}

// The object named `name` in the object tree below `root` (the documents
// export none of their parts for the tests); fails the test without one.
function part(testCase, root, name) {
    const found = testCase.findChild(root, name);
    testCase.verify(found, "no " + name + " below " + root);
    return found;
}

function pageUrl(file) {
    return "qrc:///qml/VistrelFWUpdate/page/" + file;
}

// Indices of the simulated cameras whose node is present, from the
// simulator's `status` text.
function pluggedCameras(statusText) {
    const plugged = [];
    const pattern = /camera (\d+): (plugged in|re-enumerating)/g;
    let match;
    while ((match = pattern.exec(statusText)) !== null)
        plugged.push(Number(match[1]));
    return plugged;
}

// Brings the simulator to cameras 0..n-1 plugged in (each plugged with
// `plugArguments`) and waits until the camera list shows n. Decided from
// the simulator's own state: the camera list may lag behind it.
function setCameras(testCase, support, mediaDevices, n, plugArguments) {
    testCase.tryVerify(() => !support.cameraStatus().includes("re-enumerating"), 10000, "camera settled");
    const plugged = pluggedCameras(support.cameraStatus());
    for (let k = 0; k < Math.max(n, 4); ++k) {
        const isPlugged = plugged.includes(k);
        if (k < n && !isPlugged)
            testCase.compare(support.camera(["--camera", String(k), "plug"].concat(plugArguments || [])), 0, "plug " + k);
        else if (k >= n && isPlugged)
            testCase.compare(support.camera(["--camera", String(k), "unplug"]), 0, "unplug " + k);
    }
    testCase.tryVerify(() => mediaDevices.filteredVideoInputs.length === n, 10000, "cameras listed: " + n);
}
