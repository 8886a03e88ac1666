#pragma once

// Publishes the program's classes to the QML documents. Called once, after
// the QML engine exists and before the main document loads.
void registerQmlTypes();
