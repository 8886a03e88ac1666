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

// A plain text item (not a button) showing exactly `text`.
function findText(root, text) {
    return findItem(root, (item) => item.text === text && item.clicked === undefined);
}

// A button whose text is exactly `text`.
function findButton(root, text) {
    return findItem(root, (item) => item.text === text && item.clicked !== undefined && item.checkable !== undefined);
}

// The first progress bar (has value and visualPosition).
function findProgressBar(root) {
    return findItem(root, (item) => item.visualPosition !== undefined && item.value !== undefined
                                    && item.from !== undefined && item.stepSize === undefined);
}

function pageUrl(file) {
    return "qrc:///qml/VistrelFWUpdate/page/" + file;
}
