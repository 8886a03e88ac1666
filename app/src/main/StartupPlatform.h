#pragma once

class QQmlApplicationEngine;

// The program's own platform start-up, around the framework's.

// Before the application object exists: choices Qt reads when it starts.
// (StartupProcess.cpp: the command line links it without Qt Quick.)
void vfuInitializeProcess();

// After the application object and the environment, before the main
// document loads: the camera backend held back until the main window has
// shown its first page.
void vfuInitializeDocuments(QQmlApplicationEngine *engine);
